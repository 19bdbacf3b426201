// Random (version 4) UUIDs in canonical lowercase text, used as request identifiers.
#pragma once

#include <QString>

namespace talvenor {

QString new_uuid4();
bool is_uuid4_text(const QString& text);

}  // namespace talvenor

// Theme identifiers and their normalisation, shared by the preferences record
// (which has no widgets) and the styling code.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace talvenor {

// "paper", "graphite", "midnight", in this order.
const QStringList& theme_identifiers();
// A valid identifier, "paper" for anything else (including non-strings).
QString normalize_theme(const QVariant& value);

}  // namespace talvenor

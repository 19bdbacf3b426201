// The identifier pattern shared by the pixel, music and audio documents: one
// ASCII letter or digit followed by up to 63 ASCII letters, digits, "_", "." or "-".
#pragma once

#include <string_view>

namespace talvenor {

bool is_document_identifier(std::string_view id);

}  // namespace talvenor

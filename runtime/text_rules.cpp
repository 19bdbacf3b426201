/*
 * Decodes UTF-8 one character at a time and stops at the first code point that falls into a
 * refused range.
 */
#include "text_rules.h"

namespace talvenor::core {

namespace {

bool forbidden(char32_t c) {
    if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
    if (c >= 0x7F && c <= 0x9F) return true;
    if (c >= 0xFDD0 && c <= 0xFDEF) return true;
    // Clearing the lowest bit folds a plane's last two code points into one test: 0x1FFFF & 0xFFFE
    // is 0xFFFE.
    return (c & 0xFFFE) == 0xFFFE;
}

}  // namespace

bool has_forbidden_characters(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x06 ? 2
                                   : (lead >> 4) == 0x0E ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 1;
        // For length 3 the mask is 0x0F, the lead byte's payload bits.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (forbidden(c)) return true;
        i += length;
    }
    return false;
}

}  // namespace talvenor::core

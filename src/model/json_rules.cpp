/*
 * Strict checks on JSON values and text, written so that odd input yields false or a repaired
 * copy. The two text functions share decode, which walks UTF-8 one code point at a time: the name
 * check stops at its first failure, while the repair substitutes and goes on.
 */
#include "model/json_rules.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace talvenor::rules {

bool has_keys(const Json& v, std::initializer_list<std::string_view> required,
              std::initializer_list<std::string_view> optional) {
    if (!v.is_object()) return false;
    std::size_t found = 0;
    for (auto key : required)
        if (v.contains(key)) ++found;
    if (found != required.size()) return false;
    for (auto key : optional)
        if (v.contains(key)) ++found;
    // Any key not listed leaves the count short: two required and one optional key found in an
    // object of four gives 3, not 4. A name must not stand in both lists, or it counts twice.
    return found == v.size();
}

namespace {

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length and code
// point, or 0 when the bytes there are not well-formed (surrogates included).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
        cp = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
        cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        // Refuses overlong forms, such as E0 80 80 for zero, along with surrogates.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        cp = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
             (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

bool is_display_name(std::string_view s, std::size_t max_utf16) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = decode(s, i, cp);
        if (n == 0) return false;
        if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return false;
        // Code points from U+10000 take a surrogate pair in UTF-16, so an emoji such as U+1F600
        // uses two of the allowed units.
        units += cp >= 0x10000 ? 2 : 1;
        if (units > max_utf16) return false;
        i += n;
    }
    return true;
}

bool is_display_name_json(const Json& v, std::size_t max_utf16) {
    return v.is_string() &&
           is_display_name(std::string_view(v.get_ref<const std::string&>()), max_utf16);
}

std::string to_well_formed_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = decode(s, i, cp);
        if (n == 0) {
            // One mark stands for the whole broken run: the encoded surrogate ED A0 80 becomes a
            // single U+FFFD, not three.
            out += "\xEF\xBF\xBD";
            // Skip the rest of a broken sequence: its continuation bytes, at most three.
            std::size_t skip = 1;
            while (skip < 4 && i + skip < s.size() &&
                   (static_cast<unsigned char>(s[i + skip]) & 0xC0) == 0x80)
                ++skip;
            i += skip;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool depth_within(const Json& v, int max_depth) {
    // The outermost container counts as depth 1 and scalars are not counted, so [[1]] has depth 2.
    std::vector<std::pair<const Json*, int>> stack{{&v, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_structured()) continue;
        if (depth > max_depth) return false;
        for (const auto& child : *node) stack.emplace_back(&child, depth + 1);
    }
    return true;
}

}  // namespace talvenor::rules

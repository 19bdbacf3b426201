// Small strict readers shared by the document contracts: exact key sets,
// integers that are integers proper, display names, and a nesting guard that
// keeps hostile values from being copied or compared recursively.
#pragma once

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace talvenor {
// The largest integer a JSON number carries exactly to every reader (2^53 - 1).
inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991LL;
}  // namespace talvenor

namespace talvenor::rules {

// Integer value of v when it is a JSON integer proper that fits in int64.
// Inline: it runs for every number of every record.
inline std::optional<std::int64_t> integer(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get_ref<const Json::number_unsigned_t&>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get_ref<const Json::number_integer_t&>();
    return std::nullopt;
}
// Same, and also within [lo, hi].
inline std::optional<std::int64_t> integer_in(const Json& v, std::int64_t lo, std::int64_t hi) {
    auto i = integer(v);
    if (!i || *i < lo || *i > hi) return std::nullopt;
    return i;
}

// True when v is an object whose keys are exactly `required` plus any subset
// of `optional`.
bool has_keys(const Json& v, std::initializer_list<std::string_view> required,
              std::initializer_list<std::string_view> optional = {});

// A display name: well-formed UTF-8 (no surrogate code points), at most
// max_utf16 UTF-16 code units, and free of the C0 controls other than tab,
// line feed and carriage return.
bool is_display_name(std::string_view utf8, std::size_t max_utf16 = 160);
bool is_display_name_json(const Json& v, std::size_t max_utf16 = 160);

// Replaces every byte sequence that is not well-formed UTF-8 (including
// encoded surrogates) by U+FFFD.
std::string to_well_formed_utf8(std::string_view bytes);

// True when v nests no deeper than max_depth arrays/objects. Iterative, so it
// is safe on any value; callers use it before copying or comparing values
// that came from outside.
bool depth_within(const Json& v, int max_depth);

// Depth limit for values that operations copy into a working document. Every
// record of the formats is far shallower.
inline constexpr int kMaxCopiedDepth = 16;

}  // namespace talvenor::rules

// JSON at the program's boundaries: strict parsing (optionally refusing repeated
// keys), strict integer/boolean checks and text-length measures that the file
// formats count in code points or UTF-16 units.
#pragma once

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvenor {

using Json = nlohmann::ordered_json;

struct JsonParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class DuplicateKeys { Allow, Refuse };

// The deepest nesting of arrays and objects any reader accepts. Every format
// we read nests a handful of levels; code that walks, copies or prints a value
// recurses once per level, so a hostile text nested tens of thousands deep
// would overflow the stack long after it parsed.
inline constexpr int kMaxJsonDepth = 128;

// Parses one JSON text. Throws JsonParseError on malformed text, on trailing
// data, on nesting deeper than kMaxJsonDepth, and (with DuplicateKeys::Refuse)
// on an object that repeats a key. Invalid UTF-8 is refused as well.
Json parse_json(std::string_view text, DuplicateKeys keys = DuplicateKeys::Allow);
Json parse_json(const QByteArray& text, DuplicateKeys keys = DuplicateKeys::Allow);

// A JSON integer proper: never a boolean and never a number written with a
// fraction or exponent that a parser turned into a float.
bool is_strict_integer(const Json& v);
// Integer value of a strict integer that fits in int64, else nullopt.
std::optional<std::int64_t> strict_int64(const Json& v);
bool is_strict_bool(const Json& v);
bool is_strict_string(const Json& v);

// Length of UTF-8 text in Unicode code points and in UTF-16 code units.
std::size_t code_point_length(std::string_view utf8);
std::size_t utf16_length(std::string_view utf8);

// Returns the member of an object, or nullptr when v is not an object or lacks it.
const Json* member(const Json& v, std::string_view key);

QString to_qstring(const Json& stringValue);
std::string to_std(const QString& s);

// Compact and pretty serialisations. ensure_ascii escapes every non-ASCII
// character as \uXXXX (surrogate pairs above the BMP).
std::string dump_compact(const Json& v, bool ensureAscii = false);
std::string dump_pretty(const Json& v, int indent = 2, bool ensureAscii = false);

}  // namespace talvenor

/*
 * Parses JSON text strictly and offers checked accessors, length counts and serialisers for the
 * values. Both parse_json overloads lead to parse_impl, which scans the raw bytes for depth, lets
 * nlohmann parse, and turns the library's exceptions into JsonParseError. The accessors answer a
 * wrong type with nullptr, nullopt or an empty string, whereas the serialisers throw the library's
 * own exception on invalid UTF-8.
 */
#include "base/json.h"

#include <set>
#include <vector>

namespace talvenor {

namespace {

// True when arrays and objects open more than `limit` levels deep. Brackets
// inside strings do not count; malformed text is left to the parser.
bool nested_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // In "a\"[" the escaped quote does not end the string, so the bracket after it is not
            // counted. Bytes of multi-byte UTF-8 characters are 0x80 or above and cannot be taken
            // for a quote or bracket.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                // A stray closer can take this below zero, but the parser then rejects the text at
                // that closer.
                --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

Json parse_impl(std::string_view text, DuplicateKeys keys) {
    if (nested_deeper_than(text, kMaxJsonDepth)) throw JsonParseError("JSON nested too deeply");
    // One set of seen keys per open object; the callback sees keys in order.
    std::vector<std::set<std::string>> seen;
    bool duplicate = false;
    auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
            case Json::parse_event_t::object_start:
                seen.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!seen.empty()) seen.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
                    duplicate = true;
                break;
            default:
                break;
        }
        return true;
    };
    try {
        Json result;
        if (keys == DuplicateKeys::Refuse)
            result = Json::parse(text.begin(), text.end(), callback, true, false);
        else
            result = Json::parse(text.begin(), text.end(), nullptr, true, false);
        // This is not a Json::exception, so the catch below lets it through unchanged.
        if (duplicate) throw JsonParseError("repeated key in JSON object");
        return result;
    } catch (const Json::exception& e) {
        throw JsonParseError(e.what());
    }
}

}  // namespace

Json parse_json(std::string_view text, DuplicateKeys keys) {
    return parse_impl(text, keys);
}

Json parse_json(const QByteArray& text, DuplicateKeys keys) {
    return parse_impl(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                      keys);
}

bool is_strict_integer(const Json& v) {
    return v.is_number_integer();  // nlohmann keeps 1.0 as float and true as boolean
}

std::optional<std::int64_t> strict_int64(const Json& v) {
    // Must come first: is_number_integer() is true for unsigned values as well, and reading
    // 9223372036854775808 as int64 would wrap instead of giving nullopt.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

bool is_strict_bool(const Json& v) {
    return v.is_boolean();
}
bool is_strict_string(const Json& v) {
    return v.is_string();
}

std::size_t code_point_length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::size_t utf16_length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue;
        // A lead byte of 0xF0 or more starts a four-byte character, which needs a surrogate pair.
        // "a€😀" gives 1 + 1 + 2 = 4 here and 3 in code_point_length.
        n += (c >= 0xF0) ? 2 : 1;
    }
    return n;
}

const Json* member(const Json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(std::string(key));
    // The result points into v, so it is valid only while v lives unchanged.
    return it == v.end() ? nullptr : &*it;
}

QString to_qstring(const Json& v) {
    if (!v.is_string()) return {};
    const auto& s = v.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string to_std(const QString& s) {
    return s.toStdString();
}

std::string dump_compact(const Json& v, bool ensureAscii) {
    return v.dump(-1, ' ', ensureAscii, Json::error_handler_t::strict);
}

std::string dump_pretty(const Json& v, int indent, bool ensureAscii) {
    return v.dump(indent, ' ', ensureAscii, Json::error_handler_t::strict);
}

}  // namespace talvenor

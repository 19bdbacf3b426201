// Shared parts of the fuzz targets: turning the fuzzer's bytes into a JSON
// value, the two target shapes (validate one value; preview [document,
// operations]) and aborting loudly when a checked property does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "base/json.h"

namespace talvenor::fuzz {

// The input as JSON, or nullopt when it is not JSON at all (that is the
// parser's business, not the models').
inline std::optional<Json> parse(const std::uint8_t* data, std::size_t size) {
    try {
        return parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const JsonParseError&) {
        return std::nullopt;
    }
}

inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// Validation either refuses with the contract's error or returns a document
// that survives serialisation unchanged; the input is never changed.
template <class Error, class Validate>
int validate_target(const std::uint8_t* data, std::size_t size, Validate validate) {
    auto value = parse(data, size);
    if (!value) return 0;
    const Json before = *value;
    try {
        auto doc = validate(*value);
        Json written = to_json(doc);
        require(validate(written) == doc, "round trip gives the same document");
        require(to_json(validate(written)) == written, "serialisation is stable");
    } catch (const Error&) {
    }
    require(*value == before, "input unchanged");
    return 0;
}

// The input is [document, operations]; a document that does not validate is
// replaced by `fallback`, and any other input is taken as operations on it.
// The preview either refuses with the contract's error or returns a result
// that `check` accepts; the document passed in is never changed.
template <class Error, class Doc, class Validate, class Check>
int preview_target(const std::uint8_t* data, std::size_t size, const Doc& fallback,
                   Validate validate, Check check) {
    auto value = parse(data, size);
    if (!value) return 0;
    Doc doc = fallback;
    Json ops = *value;
    if (value->is_array() && value->size() == 2) {
        try {
            doc = validate((*value)[0]);
        } catch (const Error&) {
        }
        ops = (*value)[1];
    }
    const Doc before = doc;
    try {
        check(apply_preview(doc, ops));
    } catch (const Error&) {
    }
    require(doc == before, "input unchanged");
    return 0;
}

}  // namespace talvenor::fuzz

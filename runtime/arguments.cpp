/*
 * Reads single arguments out of a tool call's JSON object and turns bad input into a ToolError.
 * The readers share one pattern: member finds the value, absence and JSON null both count as not
 * given, and then type and bounds are checked before the value is returned. int_argument adds only
 * a default to integer_argument, while the two text readers do their own checks.
 */
#include "arguments.h"

#include "text_rules.h"
#include "tool_error.h"

namespace talvenor::core {

std::optional<std::int64_t> integer_argument(const Json& args, const char* name, std::int64_t lo,
                                             std::int64_t hi) {
    const Json* v = member(args, name);
    if (!v || v->is_null()) return std::nullopt;
    const auto n = strict_int64(*v);
    if (!n || *n < lo || *n > hi)
        throw ToolError("invalid_arguments", std::string(name) + " must be an integer from " +
                                                 std::to_string(lo) + " to " + std::to_string(hi) +
                                                 ".");
    return *n;
}

std::int64_t int_argument(const Json& args, const char* name, std::int64_t lo, std::int64_t hi,
                          std::int64_t fallback) {
    // The fallback is returned as it is, without a range check, so a caller may pass one outside
    // [lo, hi] to mark an argument not given.
    return integer_argument(args, name, lo, hi).value_or(fallback);
}

std::string string_argument(const Json& args, const char* name, std::size_t maxCodePoints,
                            std::string fallback) {
    const Json* v = member(args, name);
    if (!v || v->is_null()) return fallback;
    // The type test has to come first: get_ref to a string throws a JSON type error on another
    // type, which would escape as something other than invalid_arguments.
    if (!v->is_string() || code_point_length(v->get_ref<const std::string&>()) > maxCodePoints)
        throw ToolError("invalid_arguments", std::string(name) + " must be text of at most " +
                                                 std::to_string(maxCodePoints) + " characters.");
    if (has_forbidden_characters(v->get_ref<const std::string&>()))
        throw ToolError("invalid_arguments",
                        std::string(name) +
                            " must not contain control characters or noncharacters (such as "
                            "U+FFFF).");
    return v->get<std::string>();
}

std::string title_argument(const Json& args) {
    // An absent title and an empty one both give an empty string, so callers cannot tell them
    // apart.
    const Json* v = member(args, "title");
    if (!v || v->is_null()) return {};
    if (!v->is_string() || code_point_length(v->get_ref<const std::string&>()) > 200 ||
        has_forbidden_characters(v->get_ref<const std::string&>()))
        throw ToolError("invalid_arguments",
                        "title must be text of at most 200 characters without control "
                        "characters or noncharacters (such as U+FFFF).");
    return v->get<std::string>();
}

}  // namespace talvenor::core

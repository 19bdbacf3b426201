// Readers for the arguments of a tool call, shared by the writer and the
// kinds: each refuses a value of the wrong type or out of its bounds with
// invalid_arguments and a message naming the argument and its bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace talvenor::core {

// An integer argument in [lo, hi]; nullopt when absent or null.
std::optional<std::int64_t> integer_argument(const Json& args, const char* name, std::int64_t lo,
                                             std::int64_t hi);
// The same, with a fallback for an absent argument.
std::int64_t int_argument(const Json& args, const char* name, std::int64_t lo, std::int64_t hi,
                          std::int64_t fallback);
// Every free-text argument passes here: bounded, and free of control
// characters other than tab, line feed and carriage return.
std::string string_argument(const Json& args, const char* name, std::size_t maxCodePoints,
                            std::string fallback = {});
// A title argument: at most 200 characters without control characters.
std::string title_argument(const Json& args);

}  // namespace talvenor::core

// The tools the writer offers, with their descriptions and input schemas, as
// listed to MCP clients and printed by "tools manifest".
#pragma once

#include "base/json.h"

namespace talvenor::core {

inline constexpr const char* kProtocolVersion = "2025-03-26";
inline constexpr const char* kServerVersion = "0.1.0";

// The tools array of tools/list. invocationNames is folded into the doc
// tool's description so AI clients learn the names people use for the product.
Json tool_list(const Json& invocationNames);
Json tools_manifest(const Json& invocationNames);

}  // namespace talvenor::core

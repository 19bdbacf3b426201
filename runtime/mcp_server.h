// The MCP server on standard input and output: JSON-RPC 2.0, one message per
// line, the initialize handshake (which refuses a busy project), ping,
// tools/list and tools/call, with every tool result as one JSON text item.
#pragma once

#include <mutex>
#include <optional>

#include "base/json.h"
#include "tool_error.h"
#include "writer.h"

namespace talvenor::core {

// The initialize capability (under "experimental") by which the desktop app
// states that a person drives this connection: {"role": "human"}.
inline constexpr const char* kHumanCapability = "talvenor.actor";

// True when a line nests arrays and objects deeper than any message needs.
bool nests_too_deep(const std::string& line);

class McpServer {
  public:
    // startupError, when set, answers the handshake and every later request.
    McpServer(Writer& writer, std::optional<ToolError> startupError, Json invocationNames)
        : writer_(writer),
          startup_error_(std::move(startupError)),
          names_(std::move(invocationNames)) {}

    // Answers one line; returns the response line (empty for notifications).
    std::string handle_line(const std::string& line);
    // Reads standard input until it ends; every message is handled while
    // work_mutex is held so a signal can wait for the change in progress.
    void run(int inFd, int outFd, std::mutex& workMutex);

  private:
    Json handle(const Json& message);
    Json dispatch(const std::string& method, const Json& params);
    Json tool_call(const Json& params);

    Writer& writer_;
    std::optional<ToolError> startup_error_;
    Json names_;
};

}  // namespace talvenor::core

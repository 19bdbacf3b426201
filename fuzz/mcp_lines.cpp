// Any bytes as lines from an MCP client to a writer that owns a fresh
// project: every line is answered with JSON-RPC (or nothing, for a
// notification), nothing escapes as a crash, and the project stays usable.
// A line's "@edit" string stands for the edit context of that moment, so that
// kept inputs reach past the revision check to the changes themselves.
#include <optional>

#include "mcp_server.h"
#include "writer_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talvenor;
    fuzz::gui_app("fuzz_mcp_lines");
    // A fresh project per input keeps a crash reproducible from its input alone.
    fuzz::OwnedProject project("mcp");
    core::McpServer server(*project.writer, std::nullopt, Json::object());
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        if (const auto at = line.find("\"@edit\""); at != std::string::npos) {
            try {
                line.replace(at, 7, project.edit("line-" + std::to_string(start)).dump());
            } catch (const ::talvenor::core::ToolError&) {
            }
        }
        const std::string reply = server.handle_line(line);
        if (!reply.empty()) {
            const auto parsed =
                fuzz::parse(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
            fuzz::require(parsed && (parsed->is_object() || parsed->is_array()),
                          "every reply is JSON-RPC");
        }
        start = end + 1;
    }
    project.require_usable();
    return 0;
}

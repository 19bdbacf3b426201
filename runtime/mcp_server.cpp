#include "mcp_server.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/safe_file.h"
#include "operation_sets.h"
#include "tool_catalog.h"

namespace talvenor::core {

namespace {

constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxNesting = 64;
// A batch's replies are built in memory before the line is written: each
// request of a line may cost hundreds of times its size in reply. A batch
// holds at most kMaxBatchRequests requests, and once its replies pass
// kBatchReplyBudget the requests after them are answered without being run.
constexpr std::size_t kMaxBatchRequests = 1000;
constexpr std::size_t kBatchReplyBudget = 16 * 1024 * 1024;
constexpr std::size_t kTrimAfterLineBytes = 1024 * 1024;

// Builds a request line's value while it is read, bounding its lists. A list
// under a member name an operation takes keeps at most one element more than
// the longest list of that name, a batch one more than a batch holds: the
// check that reads it then refuses it as too long, with its own bound named,
// and the rest of it is never built in memory.
class BoundedReader {
  public:
    Json root;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(Json::binary_t& v) { return put(std::move(v)); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        if (dropped_ == 0) open_.back().key = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        throw JsonParseError(e.what());
    }

  private:
    struct Open {
        Json* value;
        std::size_t count = 0;
        std::size_t limit = SIZE_MAX;
        std::string key = {};
    };

    // Where the next value goes; nullptr when it is dropped.
    Json* place() {
        if (dropped_ > 0) return nullptr;
        if (open_.empty()) return &root;
        Open& top = open_.back();
        if (top.value->is_object()) return &(*top.value)[top.key];
        if (++top.count > top.limit) return nullptr;
        top.value->push_back(nullptr);
        return &top.value->back();
    }
    bool put(Json v) {
        if (Json* p = place()) *p = std::move(v);
        return true;
    }
    bool open(Json container) {
        Json* p = place();
        if (!p) {
            ++dropped_;
            return true;
        }
        std::size_t limit = SIZE_MAX;
        if (container.is_array()) {
            if (open_.empty()) {
                limit = kMaxBatchRequests + 1;
            } else if (open_.back().value->is_object()) {
                static const auto bounds = longest_operation_lists();
                if (const auto b = bounds.find(open_.back().key); b != bounds.end())
                    limit = b->second + 1;
            }
        }
        *p = std::move(container);
        open_.push_back(Open{p, 0, limit});
        return true;
    }
    bool close() {
        if (dropped_ > 0)
            --dropped_;
        else
            open_.pop_back();
        return true;
    }

    std::vector<Open> open_;
    std::size_t dropped_ = 0;  // dropped containers the reader is inside
};

Json parse_bounded(const std::string& line) {
    BoundedReader reader;
    try {
        Json::sax_parse(line.begin(), line.end(), &reader);
    } catch (const Json::exception& e) {
        throw JsonParseError(e.what());
    }
    return std::move(reader.root);
}

struct RpcError {
    int code;
    std::string message;
    Json data;
};

Json error_response(const Json& id, int code, const std::string& message,
                    const Json& data = nullptr) {
    Json error{{"code", code}, {"message", message}};
    if (!data.is_null()) error["data"] = data;
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", error}};
}

Json text_result(const Json& value, bool isError) {
    Json result{{"content", Json::array({Json{{"type", "text"}, {"text", dump_compact(value)}}})}};
    if (isError) result["isError"] = true;
    return result;
}

}  // namespace

Json McpServer::dispatch(const std::string& method, const Json& params) {
    if (method == "ping") return Json::object();
    if (startup_error_)
        throw RpcError{
            -32000, startup_error_->what(),
            Json{{"code", startup_error_->code()}, {"details", startup_error_->details()}}};
    if (method == "initialize") {
        WriterRole& role = writer_.role();
        role.client.clear();
        if (const Json* info = member(params, "clientInfo"))
            if (const Json* name = member(*info, "name"); name && name->is_string())
                role.client = cut_code_points(name->get<std::string>(), 200);
        // Any program of the same user could call itself anything, so the
        // client name decides nothing. The person's app claims the human role
        // explicitly with a capability no generic client sends by accident.
        role.actor = "agent";
        if (const Json* caps = member(params, "capabilities"))
            if (const Json* experimental = member(*caps, "experimental"))
                if (const Json* claim = member(*experimental, kHumanCapability))
                    if (const Json* r = member(*claim, "role"); r && *r == "human")
                        role.actor = "human";
        role.client_key =
            role.actor + ":" +
            (role.client.empty() ? "connection-" + role.sid + "-" + std::to_string(::getpid())
                                 : role.client);
        try {
            writer_.register_client();
        } catch (const std::exception&) {
            // Being listed for AI contexts is not worth failing the handshake.
        }
        return Json{
            {"protocolVersion", kProtocolVersion},
            {"capabilities", Json{{"tools", Json{{"listChanged", false}}}}},
            {"serverInfo", Json{{"name", "talvenor-core"}, {"version", kServerVersion}}},
            {"instructions",
             "Call doc {action: status} first and pass its edit_context (plus a fresh request_id) "
             "as `edit` with "
             "every change. Refusals come back as {ok: false, error: {code, message, details}}."}};
    }
    if (method == "tools/list") return Json{{"tools", tool_list(names_)}};
    if (method == "tools/call") return tool_call(params);
    throw RpcError{-32601, "Method not found: " + method, nullptr};
}

Json McpServer::tool_call(const Json& params) {
    const Json* name = member(params, "name");
    if (!name || !name->is_string())
        throw RpcError{-32602, "tools/call needs a tool name", nullptr};
    const Json* args = member(params, "arguments");
    static const Json kNoArguments = Json::object();
    const Json& arguments = args && !args->is_null() ? *args : kNoArguments;
    writer_.take_images();
    try {
        Json result = text_result(writer_.call(name->get<std::string>(), arguments), false);
        // Pictures (inspect with vision) follow the text item as image content.
        for (const QByteArray& png : writer_.take_images())
            result["content"].push_back(Json{{"type", "image"},
                                             {"data", png.toBase64().toStdString()},
                                             {"mimeType", "image/png"}});
        return result;
    } catch (const ToolError& e) {
        writer_.take_images();
        return text_result(Json{{"ok", false}, {"error", e.to_json()}}, true);
    } catch (const SafeFileError& e) {
        return text_result(
            Json{{"ok", false}, {"error", ToolError("store_error", e.what()).to_json()}}, true);
    } catch (const std::exception& e) {
        return text_result(
            Json{{"ok", false}, {"error", ToolError("writer_error", e.what()).to_json()}}, true);
    }
}

Json McpServer::handle(const Json& message) {
    if (!message.is_object()) return error_response(nullptr, -32600, "Invalid Request");
    const Json* id = member(message, "id");
    const bool validId = id && (id->is_string() || is_strict_integer(*id));
    const Json* version = member(message, "jsonrpc");
    const Json* method = member(message, "method");
    if (!version || *version != "2.0" || !method || !method->is_string() || (id && !validId)) {
        // A response from the client (result or error without a method) needs no answer.
        if (!method && validId && (member(message, "result") || member(message, "error")))
            return nullptr;
        return error_response(validId ? *id : Json(nullptr), -32600, "Invalid Request");
    }
    const Json* paramsPtr = member(message, "params");
    if (paramsPtr && !paramsPtr->is_object() && !paramsPtr->is_array())
        return id ? error_response(*id, -32602, "Invalid params") : Json(nullptr);
    const Json params = paramsPtr ? *paramsPtr : Json::object();
    if (!id) return nullptr;  // notifications (notifications/initialized and others) need no answer
    try {
        return Json{{"jsonrpc", "2.0"},
                    {"id", *id},
                    {"result", dispatch(method->get<std::string>(), params)}};
    } catch (const RpcError& e) {
        return error_response(*id, e.code, e.message, e.data);
    }
}

// Nesting deeper than any message of this protocol needs is refused before
// the line reaches the parser and the recursive code that walks its result.
bool nests_too_deep(const std::string& line) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return true;
        } else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return false;
}

std::string McpServer::handle_line(const std::string& line) {
    if (nests_too_deep(line))
        return dump_compact(error_response(nullptr, -32700, "Parse error: nesting too deep"));
    Json message;
    try {
        message = parse_bounded(line);
    } catch (const JsonParseError&) {
        return dump_compact(error_response(nullptr, -32700, "Parse error"));
    }
    if (message.is_array()) {
        if (message.empty())
            return dump_compact(error_response(nullptr, -32600, "Invalid Request"));
        if (message.size() > kMaxBatchRequests)
            return dump_compact(error_response(
                nullptr, -32600,
                "Invalid Request: a batch holds at most " + std::to_string(kMaxBatchRequests) +
                    " requests",
                Json{{"code", "batch_too_large"}, {"max_requests", kMaxBatchRequests}}));
        std::string replies;
        for (const Json& m : message) {
            Json r;
            if (replies.size() < kBatchReplyBudget) {
                r = handle(m);
            } else if (const Json* id = member(m, "id");
                       id && (id->is_string() || is_strict_integer(*id))) {
                r = error_response(
                    *id, -32000,
                    "Not run: the batch's replies reached " + std::to_string(kBatchReplyBudget) +
                        " bytes; send this request again",
                    Json{{"code", "batch_reply_full"}, {"max_reply_bytes", kBatchReplyBudget}});
            }
            if (r.is_null()) continue;
            replies += replies.empty() ? '[' : ',';
            replies += dump_compact(r);
        }
        if (replies.empty()) return {};
        return replies + ']';
    }
    const Json response = handle(message);
    if (response.is_null()) return {};
    return dump_compact(response);
}

void McpServer::run(int inFd, int outFd, std::mutex& workMutex) {
    std::string pending;
    char buf[65536];
    bool overlong = false;
    auto answer = [&](const std::string& line) {
        std::string reply;
        {
            std::lock_guard lock(workMutex);
            reply = handle_line(line);
        }
        // A large line is parsed into many small blocks that the allocator
        // keeps once freed; without this a refused request of hundreds of
        // megabytes kept its memory for the writer's lifetime.
        if (line.size() > kTrimAfterLineBytes) ::malloc_trim(0);
        if (reply.empty()) return true;
        reply += '\n';
        bool written = true;
        try {
            write_all(outFd, reply.data(), reply.size());
        } catch (const std::exception&) {
            written = false;  // the client has gone
        }
        // A context delivery records whether its response reached the stream.
        {
            std::lock_guard lock(workMutex);
            try {
                writer_.finish_delivery(written);
            } catch (const std::exception&) {
            }
        }
        return written;
    };
    for (;;) {
        const ssize_t n = ::read(inFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t start = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            if (buf[i] != '\n') continue;
            pending.append(buf + start, i - start);
            start = i + 1;
            if (!pending.empty() && pending.back() == '\r') pending.pop_back();
            const bool skip = overlong || pending.find_first_not_of(" \t") == std::string::npos;
            bool alive = true;
            if (overlong)
                alive = answer("\x01");  // reported as a parse error
            else if (!skip)
                alive = answer(pending);
            pending.clear();
            overlong = false;
            if (!alive) return;
        }
        if (!overlong) pending.append(buf + start, static_cast<std::size_t>(n) - start);
        if (pending.size() > kMaxLineBytes) {
            pending.clear();
            overlong = true;
        }
    }
}

}  // namespace talvenor::core

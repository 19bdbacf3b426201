/*
 * Runs the runtime as a child process and talks to it in lines of JSON-RPC, then checks the
 * session file it leaves on disk. A reader thread moves output lines into a locked queue, next
 * takes them out, rpc matches them to a request by id, and initialize, tool and edit build on rpc.
 * The free functions shape tool arguments and reduce answers to a short code. validate_session
 * needs no child: it reads the project directory directly.
 */
#include "raw_mcp.h"

#include <QFile>
#include <QFileInfo>

#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/uuid.h"

namespace talvenor::test {

QString build_dir() {
    return qEnvironmentVariable("TALVENOR_BUILD_DIR");
}
QString launcher() {
    return build_dir() + "/talvenor/src/cli.ts";
}
QString node() {
    return find_on_path("node");
}

// The process has to be started before its pipes are taken. The reader thread holds its own share
// of the queue and does not touch this object.
RawMcp::RawMcp(const QString& root, const QStringList& extra, bool direct, const QString& program)
    : process_(std::make_unique<ChildProcess>()), queue_(std::make_shared<Queue>()) {
    if (direct)
        process_->start(program.isEmpty() ? build_dir() + "/talvenor/bin/talvenor-core" : program,
                        QStringList{"mcp", "--root", root} + extra);
    else
        process_->start(node(), QStringList{launcher(), "mcp", "--root", root} + extra);
    reader_ = std::thread([q = queue_, fd = process_->take_stdout()] {
        read_lines(fd, [&](const QByteArray& line) {
            std::lock_guard lock(q->mutex);
            q->lines.push_back(line);
            q->cv.notify_all();
        });
        // The end is flagged under the same lock as the lines, so a waiting next wakes at once
        // instead of sitting out its timeout.
        std::lock_guard lock(q->mutex);
        q->ended = true;
        q->cv.notify_all();
    });
    // What arrives on standard error is dropped, but it must be read: a child blocks once the pipe
    // is full.
    errors_ = std::thread([fd = process_->take_stderr()] { read_all(fd, 1 << 20); });
}

// Closing standard input asks the child to finish; after 10 seconds it is stopped. The joins come
// last because the readers run until the pipes end, and a std::thread destroyed while joinable
// terminates the program.
RawMcp::~RawMcp() {
    process_->close_stdin();
    if (!process_->wait_for(std::chrono::seconds(10))) process_->stop(std::chrono::seconds(2));
    reader_.join();
    errors_.join();
}

void RawMcp::send_line(const QByteArray& line) {
    process_->write_stdin(line + '\n');
}

std::optional<Json> RawMcp::next(int timeoutMs) {
    std::unique_lock lock(queue_->mutex);
    if (!queue_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return !queue_->lines.empty() || queue_->ended; }))
        return std::nullopt;
    // Lines queued before the end are still handed out; an empty queue here means the output has
    // ended.
    if (queue_->lines.empty()) return std::nullopt;
    const QByteArray line = queue_->lines.front();
    queue_->lines.pop_front();
    return parse_json(line);
}

Json RawMcp::rpc(const std::string& method, const Json& params) {
    const long long id = ++id_;
    send_line(QByteArray::fromStdString(dump_compact(
        Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}})));
    // Messages with another id, or none, are dropped, so notifications and late answers to earlier
    // requests are lost. The timeout starts afresh with each message, so a chatty runtime can hold
    // this longer than 10 seconds.
    for (;;) {
        auto m = next();
        if (!m) return Json{{"error", "no answer"}};
        if (m->value("id", Json(nullptr)) == Json(id)) return *m;
    }
}

Json RawMcp::initialize(const std::string& clientName, bool claimHuman) {
    const Json capabilities =
        claimHuman ? Json{{"experimental", Json{{"talvenor.actor", Json{{"role", "human"}}}}}}
                   : Json::object();
    Json r = rpc("initialize", Json{{"protocolVersion", "2025-03-26"},
                                    {"capabilities", capabilities},
                                    {"clientInfo", Json{{"name", clientName}, {"version", "1"}}}});
    // A notification has no id and gets no answer, so nothing is read after it.
    send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    return r;
}

Json RawMcp::tool(const std::string& name, const Json& args) {
    const Json r = rpc("tools/call", Json{{"name", name}, {"arguments", args}});
    // A JSON-RPC error has no result; the whole response is returned so that code_of can look into
    // it.
    if (!r.contains("result")) return r;
    return parse_json(r["result"]["content"][0]["text"].get<std::string>());
}

Json RawMcp::edit() {
    Json e = tool("doc", Json{{"action", "status"}})["edit_context"];
    e.erase("shared");
    // Each call makes a new request id. To send the same request twice, keep the returned object
    // and reuse it.
    e["request_id"] = new_uuid4().toStdString();
    return e;
}

Json with_edit(Json args, const Json& edit) {
    args["edit"] = edit;
    return args;
}

Json set_text(const std::string& id, const std::string& text) {
    return Json{{"ops", Json::array({Json{{"op", "set"}, {"id", id}, {"text", text}}})}};
}

// A numeric code, as in JSON-RPC's own errors, also comes out as "no answer", since a code has to
// be a string.
std::string code_of(const Json& result) {
    if (result.value("ok", Json()) == Json(true)) return "ok";
    const Json* error = member(result, "error");
    const Json* code = error ? member(*error, "code") : nullptr;
    return code && code->is_string() ? code->get<std::string>() : "no answer";
}

QString validate_session(const QString& root, Json* out) {
    Json s;
    // Like the app's reader: a file renamed over the session between the look
    // and the open is a newer session, so look again rather than fail.
    for (int attempt = 1;; ++attempt) {
        try {
            s = parse_json(read_regular_limited(root + "/.talvenor/native/session.json", 8 << 20),
                           DuplicateKeys::Refuse);
            break;
        } catch (const SafeFileError& e) {
            // Three changes in a row are forgiven and the fourth read's failure is reported. Other
            // faults are reported at once.
            if (e.fault() == SafeFileFault::Changed && attempt < 4) continue;
            return QString("unreadable: ") + e.what();
        } catch (const std::exception& e) {
            return QString("unreadable: ") + e.what();
        }
    }
    // Handed out before the checks, so a caller can look at a session that parsed but is not
    // valid.
    if (out) *out = s;
    if (s.value("kind", "") != "talvenor.native-session" || s.value("version", 0) != 1)
        return "format";
    if (s.value("status", "") != "active" && s.value("status", "") != "closed") return "status";
    const Json& doc = s["doc"];
    const Json& ec = s["edit_context"];
    if (!ec.is_object() || ec["sid"] != s["sid"] || !ec["shared"].is_boolean())
        return "edit_context";
    // A session without a document skips these checks. With one, the edit context and the current
    // fields must name the same document and revision.
    if (doc.is_object()) {
        if (!doc["id"].is_string() || !is_strict_integer(doc["rev"]) ||
            doc["rev"].get<long long>() < 0)
            return "doc";
        if (ec["doc"] != doc["id"] || ec["base_rev"] != doc["rev"]) return "edit base";
        if (s["current_rev"] != doc["rev"] || s["current_doc"] != doc["id"]) return "current_rev";
    }
    if (!s["current"].is_object() || !s["revisions"].is_array() || !s["findings"].is_array())
        return "lists";
    for (auto it = s["current"].begin(); it != s["current"].end(); ++it) {
        const Json& ref = it.value();
        try {
            const QByteArray bytes = read_regular_limited(
                confine(root, QString::fromStdString(ref["path"].get<std::string>())), 64 << 20);
            // The cheap size comparison comes first, so the hash is taken of content that at least
            // has the right length.
            if (bytes.size() != ref["bytes"].get<long long>() ||
                sha256_hex(bytes) != ref["sha256"].get<std::string>())
                return "artifact " + QString::fromStdString(it.key()) + " does not match";
        } catch (const std::exception& e) {
            return "artifact " + QString::fromStdString(it.key()) + ": " + e.what();
        }
    }
    if (s.contains("current") && s["current"].contains("scene")) {
        const Json scene = parse_json(read_regular_limited(
            root + "/" + QString::fromStdString(s["current"]["scene"]["path"].get<std::string>()),
            16 << 20));
        // The scene file carries its own revision, which catches a scene that matches its hash but
        // belongs to another state of the document.
        if (scene["rev"] != doc["rev"] || scene["doc"] != doc["id"])
            return "scene of another revision";
    }
    const Json& ai = s["ai_control"];
    if (!ai.is_object() || ai["inference_control"] != "unavailable" ||
        !is_strict_integer(ai["epoch"]))
        return "ai_control";
    return {};
}

}  // namespace talvenor::test

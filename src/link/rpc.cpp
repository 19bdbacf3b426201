/*
 * Runs the core runtime as a child process and exchanges one JSON message per line with it. The
 * constructor starts the child and then performs the handshake. Two detached reader threads put
 * parsed output lines and end markers in the queue of Shared, and error output in a short tail
 * beside it. request() writes a line and takes items off that queue until its own id comes back;
 * call() builds on it for tools, unpacks their text and remembers the edit context. close() ends
 * the child and waits briefly for the readers.
 */
#include "link/rpc.h"

#include <QFileInfo>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <thread>

#include "base/text_cut.h"
#include "link/platforms.h"

namespace talvenor {

namespace {

using namespace std::chrono_literals;

// A string gives its bare text and anything else its compact JSON, so "stale" stays stale and the
// number 12 becomes 12.
QString text_form(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(dump_compact(v));
}

// Python-like truthiness of a JSON value.
bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    // Empty strings, arrays and objects count as false, while the string "false" counts as true
    // because only emptiness is tested.
    if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
    return true;
}

}  // namespace

// The client and both reader threads each hold this through a shared_ptr, so a detached reader
// that outlives the client still has a valid mutex and queue.
struct McpClient::Shared {
    // Either a parsed message in value, or a marker whose text says why the stream can no longer
    // be used. request() turns a marker into an exception.
    struct Item {
        bool marker = false;
        Json value;
        LocalizedText text;
    };
    // Guards queue, error_lines and readers_alive. It is not recursive, so error_lines() must not
    // be called while it is held.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Item> queue;
    QStringList error_lines;
    int readers_alive = 0;
    std::condition_variable readers_done;

    void push(Item item) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(item));
        }
        ready.notify_all();
    }
    // The last step of each reader. The count changes under the mutex, so the waiting close()
    // cannot miss the change between its test and its sleep.
    void reader_finished() {
        {
            std::lock_guard lock(mutex);
            --readers_alive;
        }
        readers_done.notify_all();
    }
};

// Details that are not an object are replaced by an empty one, so details() is an object whatever
// the caller passed.
McpError::McpError(const LocalizedText& message, QString code, Json details)
    : std::runtime_error(message.text().toStdString()),
      message_(message),
      code_(std::move(code)),
      details_(details.is_object() ? std::move(details) : Json::object()) {}

// Takes a string code from the error itself first, then from its data. JSON-RPC's own codes are
// numbers and are passed over: {"code": -32602, "data": {"code": "stale"}} gives stale, and
// without the data the code stays mcp_error.
McpError McpError::from_error(const Json& error) {
    if (!error.is_object()) return McpError(LocalizedText::plain(text_form(error)));
    const Json* data = member(error, "data");
    const Json nested = data && data->is_object() ? *data : Json::object();
    QString code = QStringLiteral("mcp_error");
    if (const Json* c = member(error, "code"); c && c->is_string())
        code = text_form(*c);
    else if (const Json* n = member(nested, "code"); n && n->is_string())
        code = text_form(*n);
    // The most specific source wins: the error's details, then those inside data, then data as a
    // whole, then the error itself. A details member that is present but not an object still wins,
    // and ends as an empty object below.
    Json details;
    if (const Json* d = member(error, "details"))
        details = *d;
    else if (const Json* nd = member(nested, "details"))
        details = *nd;
    else if (!nested.empty())
        details = nested;
    else
        details = error;
    const Json* message = member(error, "message");
    return McpError(LocalizedText::plain(message ? text_form(*message) : text_form(error)), code,
                    details.is_object() ? details : Json::object());
}

McpClient::McpClient(const QString& root, const std::optional<QString>& engine,
                     CancelEvent cancel_event, const std::optional<QString>& attach_session)
    : owns_writer_(!attach_session),
      cancel_(std::move(cancel_event)),
      shared_(std::make_shared<Shared>()) {
    // The error_code overload reports a missing folder without a filesystem exception, and no
    // child has been started yet at that point. Resolving symbolic links here lets handshake()
    // compare root_ with the writer's root as plain strings.
    std::error_code missing;
    root_ =
        QString::fromStdString(std::filesystem::canonical(root.toStdString(), missing).string());
    if (missing)
        throw McpError(LocalizedText::plain(root + QStringLiteral(": ") +
                                            QString::fromStdString(missing.message())));
    start(engine, attach_session);
    // A constructor that throws does not run its own destructor, so the child has to be closed
    // here before the error goes on.
    try {
        handshake(attach_session);
    } catch (...) {
        close();
        throw;
    }
}

McpClient::~McpClient() {
    close();
}

void McpClient::start(const std::optional<QString>& engine,
                      const std::optional<QString>& attach_session) {
    const QString node = node_executable();
    QStringList args{runtime_path() + QStringLiteral("/src/cli.ts"),
                     QStringLiteral("mcp"),
                     QStringLiteral("--root"),
                     root_,
                     QStringLiteral("--viewer-backend"),
                     QStringLiteral("native"),
                     QStringLiteral("--viewer-open"),
                     QStringLiteral("never"),
                     QStringLiteral("--profile"),
                     QStringLiteral("full"),
                     QStringLiteral("--vision"),
                     QStringLiteral("off")};
    // An attached session takes precedence: when both are given, the engine is not passed on.
    if (attach_session)
        args << QStringLiteral("--attach-session") << *attach_session;
    else if (engine)
        args << QStringLiteral("--engine") << *engine;
    process_ = std::make_shared<ChildProcess>();
    try {
        process_->start(node, args);
    } catch (const ProcessError& e) {
        throw McpError(LocalizedText::plain(QString::fromStdString(e.what())));
    }
    // Set before either thread exists, so no lock is needed and a reader that ends at once counts
    // down from 2.
    shared_->readers_alive = 2;
    // The lambda captures the shared state and the descriptor by value, not the client, because
    // the thread is detached and may run longer than the client lives.
    std::thread([shared = shared_, fd = process_->take_stdout()] {
        const LinesEnd end =
            read_bounded_lines(fd, kMaxMessageLine, LongLine::Stop, [&](const QByteArray& line) {
                try {
                    shared->push({false, parse_json(line), {}});
                } catch (const JsonParseError&) {
                    // The marker keeps its place in the queue: answers that arrived before the bad
                    // line are still delivered, and the request that reaches the marker fails.
                    shared->push(
                        {true, nullptr, tr(QStringLiteral("MCP가 JSON 외의 응답을 보냈습니다."))});
                }
            });
        // Reading stops at an overlong line: the pipe closes under the writer,
        // and the connection ends with this reason ahead of the closed marker.
        if (end == LinesEnd::TooLong)
            shared->push(
                {true, nullptr,
                 tr(QStringLiteral("MCP가 JSON 외의 응답을 보냈습니다.")) +
                     QStringLiteral("\n(a line of more than %1 bytes)").arg(kMaxMessageLine)});
        shared->push({true, nullptr, tr(QStringLiteral("제작 엔진 연결이 종료됐습니다."))});
        shared->reader_finished();
    }).detach();
    std::thread([shared = shared_, fd = process_->take_stderr()] {
        // Only the start of an error line is ever kept, so a longer one is cut.
        read_bounded_lines(fd, kMaxErrorLineBytes, LongLine::Cut, [&](const QByteArray& raw) {
            QString line = QString::fromUtf8(raw);
            while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
            // The line is decoded and trimmed before locking, so the mutex is held only to append
            // it and drop the oldest beyond 20.
            std::lock_guard lock(shared->mutex);
            shared->error_lines.append(first_code_points(line, 1000));
            while (shared->error_lines.size() > 20) shared->error_lines.removeFirst();
        });
        shared->reader_finished();
    }).detach();
}

void McpClient::handshake(const std::optional<QString>& attach_session) {
    request(QStringLiteral("initialize"),
            Json{{"protocolVersion", "2025-03-26"},
                 {"capabilities",
                  Json{{"experimental", Json{{"talvenor.actor", Json{{"role", "human"}}}}}}},
                 {"clientInfo", Json{{"name", "talvenor-desktop"}, {"version", "0.1.0"}}}});
    // MCP expects this notification between the initialize answer and normal requests. It has no
    // id and gets no answer, so it is written directly; request() would wait for one until its
    // deadline.
    write_message(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    const Json status = call(QStringLiteral("doc"), Json{{"action", "status"}});
    std::optional<QString> sid;
    if (const Json* s = member(status, "session");
        s && s->is_string() && !s->get_ref<const std::string&>().empty())
        sid = text_form(*s);
    else if (const Json* e = member(edit_context(), "sid"); e && e->is_string())
        sid = text_form(*e);
    {
        std::lock_guard lock(state_mutex_);
        sid_ = sid;
    }
    // The comparison is between optionals, so finding no session id at all is also refused when a
    // particular session was asked for.
    if (attach_session && sid != attach_session)
        throw McpError(tr(QStringLiteral("선택한 세션과 연결된 writer가 다릅니다.")),
                       QStringLiteral("document_changed"));
    if (const Json* r = member(status, "root");
        r && r->is_string() && !r->get_ref<const std::string&>().empty()) {
        // canonicalFilePath() returns an empty string for a path that does not exist, which cannot
        // equal root_, so such a root is refused as well.
        const QString resolved = QFileInfo(text_form(*r)).canonicalFilePath();
        if (resolved != root_)
            throw McpError(tr(QStringLiteral("선택한 프로젝트와 연결된 writer가 다릅니다.")),
                           QStringLiteral("document_changed"));
    }
}

// The newline ends the message for the reader. Compact JSON escapes line breaks inside strings, so
// a message cannot split in two.
void McpClient::write_message(const Json& message) {
    const QByteArray line = QByteArray::fromStdString(dump_compact(message)) + '\n';
    if (!process_ || !process_->write_stdin(line))
        throw McpError(tr(QStringLiteral("writer 연결에 요청을 보낼 수 없습니다.")),
                       QStringLiteral("writer_closed"));
}

// Holds request_mutex_ until the answer or an error, so there is one request in flight and one
// consumer of the queue. A second caller waits its turn first; its own timeout starts only after
// its message is written.
Json McpClient::request(const QString& method, const Json& params,
                        std::chrono::milliseconds timeout) {
    std::lock_guard requestLock(request_mutex_);
    const long long id = ++counter_;
    write_message(
        Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method.toStdString()}, {"params", params}});
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked on every round, before the deadline, so a cancellation is noticed within about
        // 250 ms even when the writer is silent.
        if (cancel_ && cancel_->load())
            throw McpError(tr(QStringLiteral("제작 연결을 종료했습니다.")));
        const auto now = std::chrono::steady_clock::now();
        // A tool call may have been carried out although its answer never came, so its timeout is
        // reported as an unknown outcome; other methods get a plain timeout.
        if (now >= deadline)
            throw McpError(
                tr(QStringLiteral("응답 시간이 초과됐습니다. 변경의 적용 여부를 확인해야 합니다.")),
                method == QLatin1String("tools/call") ? QStringLiteral("outcome_unknown")
                                                      : QStringLiteral("timeout"));
        Shared::Item item;
        {
            std::unique_lock lock(shared_->mutex);
            // Waits for 250 ms or the time left, whichever is shorter: with 100 ms to go it waits
            // 100 ms, and the next round reports the timeout.
            const auto slice = std::min<std::chrono::steady_clock::duration>(250ms, deadline - now);
            if (!shared_->ready.wait_for(lock, slice, [&] { return !shared_->queue.empty(); }))
                continue;
            item = std::move(shared_->queue.front());
            shared_->queue.pop_front();
        }
        // Handled after the queue lock is released, since error_lines() takes the same mutex. The
        // last three error lines join the message: of 20 kept lines mid() starts at 17, of two it
        // starts at 0.
        if (item.marker) {
            LocalizedText message = item.text;
            const QStringList lines = error_lines();
            if (!lines.isEmpty())
                message =
                    message +
                    (QStringLiteral("\n") +
                     lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QLatin1Char('\n')));
            throw McpError(message, QStringLiteral("writer_closed"));
        }
        // Ids only grow, so the answer to an earlier request that timed out or was cancelled
        // carries a smaller id and is dropped here.
        const Json* messageId = member(item.value, "id");
        if (!messageId || !is_strict_integer(*messageId) || *messageId != Json(id))
            continue;  // late answer or notification
        if (const Json* error = member(item.value, "error")) throw McpError::from_error(*error);
        const Json* result = member(item.value, "result");
        return result ? *result : Json::object();
    }
}

// For input the changing actions are listed, but for history and doc the reading ones are, so an
// unknown or missing action there counts as a change. A doc call without an action gives true, an
// input call without one false.
bool McpClient::changes_state(const QString& name, const Json& arguments) {
    const Json* a = member(arguments, "action");
    const QString action = a && a->is_string() ? text_form(*a) : QString();
    if (name == QLatin1String("apply")) return true;
    if (name == QLatin1String("input"))
        return action == QLatin1String("import") || action == QLatin1String("select");
    if (name == QLatin1String("history"))
        return action != QLatin1String("diff") && action != QLatin1String("list");
    if (name == QLatin1String("doc"))
        return action != QLatin1String("status") && action != QLatin1String("viewer") &&
               action != QLatin1String("recording_list") &&
               action != QLatin1String("recording_status");
    return false;
}

Json McpClient::call(const QString& name, const Json& arguments) {
    Json result;
    try {
        result = request(QStringLiteral("tools/call"),
                         Json{{"name", name.toStdString()}, {"arguments", arguments}},
                         std::chrono::milliseconds(call_timeout_ms_.load()));
    } catch (const McpError& e) {
        // The connection may have broken before or after the change was applied, so the caller
        // must not take this for a plain failure. Calls that only read keep the original error.
        if (e.code() == QLatin1String("writer_closed") && changes_state(name, arguments))
            throw McpError(
                tr(QStringLiteral("writer 연결이 종료되어 변경 결과를 확인할 수 없습니다.")),
                QStringLiteral("outcome_unknown"), Json{{"reason", "writer_closed"}});
        throw;
    }
    Json value = Json::object();
    const Json* content = member(result, "content");
    if (content && content->is_array()) {
        for (const Json& item : *content) {
            const Json* type = member(item, "type");
            const Json* text = member(item, "text");
            // Only the first text item is parsed; other kinds before it are skipped, and without a
            // text item value stays an empty object.
            if (!type || *type != "text" || !text || !text->is_string()) continue;
            try {
                value = parse_json(text->get_ref<const std::string&>());
            } catch (const JsonParseError&) {
                throw McpError(tr(QStringLiteral("도구 결과를 읽을 수 없습니다.")));
            }
            break;
        }
    }
    const Json* isError = member(result, "isError");
    const Json* ok = member(value, "ok");
    // A tool can fail in two ways: isError on the MCP result, or ok set to false in its own
    // payload. A missing or non-boolean ok is not a failure.
    if ((isError && truthy(*isError)) || (ok && ok->is_boolean() && !ok->get<bool>())) {
        const Json* error = member(value, "error");
        throw McpError::from_error(error ? *error : Json::object());
    }
    // Reached only after success, and an answer without a context object leaves the previous one
    // in place.
    if (const Json* ctx = member(value, "edit_context"); ctx && ctx->is_object()) {
        std::lock_guard lock(state_mutex_);
        edit_context_ = *ctx;
    }
    return value;
}

// Does not take request_mutex_, so it can run while another thread waits in request(). A second
// caller waits on close_mutex_ until the first has finished.
void McpClient::close() {
    std::lock_guard closeLock(close_mutex_);
    if (!process_) return;
    if (process_->running()) {
        // End of input asks the child to leave by itself, then come terminate and kill. With the
        // wait for the readers below, the limits add up to 8 + 3 + 3 + 2 = 16 seconds.
        const bool closed = process_->close_stdin();
        if (!closed || !process_->wait_for(8s)) {
            process_->terminate();
            if (!process_->wait_for(3s)) {
                process_->kill();
                process_->wait_for(3s);
            }
        }
    }
    // Needed for a child that had already exited, because the block above is then skipped.
    process_->close_stdin();
    // Reader threads end at the end of the child's output; they own and close
    // their own pipe ends. One that a surviving grandchild keeps open is left
    // to finish on its own: it only holds the shared queue.
    std::unique_lock lock(shared_->mutex);
    shared_->readers_done.wait_for(lock, 2s, [&] { return shared_->readers_alive == 0; });
}

std::optional<QString> McpClient::sid() const {
    std::lock_guard lock(state_mutex_);
    return sid_;
}

Json McpClient::edit_context() const {
    std::lock_guard lock(state_mutex_);
    return edit_context_;
}

bool McpClient::running() {
    return process_ && process_->running();
}

QStringList McpClient::error_lines() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->error_lines;
}

}  // namespace talvenor

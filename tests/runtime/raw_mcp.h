// A bare MCP peer for tests: starts the real runtime through its launcher and
// exchanges raw JSON-RPC lines, so tests can send malformed input and act as
// an agent (any client name) or as the desktop app.
#pragma once

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/json.h"
#include "base/process.h"

namespace talvenor::test {

QString build_dir();
QString launcher();  // <build>/talvenor/src/cli.ts
QString node();

class RawMcp {
  public:
    // direct runs talvenor-core itself instead of the launcher; program, when
    // given, is the writer executable it runs.
    explicit RawMcp(const QString& root, const QStringList& extra = {}, bool direct = false,
                    const QString& program = {});
    ~RawMcp();
    void send_line(const QByteArray& line);
    // The next line from the runtime as JSON (nullopt after 10 s or at its end).
    std::optional<Json> next(int timeoutMs = 10000);
    Json rpc(const std::string& method, const Json& params);
    // initialize + notifications/initialized with this client name; returns
    // the initialize response. claimHuman states the person's role the way
    // the desktop app does.
    Json initialize(const std::string& clientName, bool claimHuman = false);
    // tools/call; returns the parsed text item of the result (ok true or false).
    Json tool(const std::string& name, const Json& args);
    // A fresh edit context from doc status.
    Json edit();
    ChildProcess& process() { return *process_; }
    void close_input() { process_->close_stdin(); }

  private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<QByteArray> lines;
        bool ended = false;
    };
    std::unique_ptr<ChildProcess> process_;
    std::shared_ptr<Queue> queue_;
    std::thread reader_, errors_;
    long long id_ = 0;
};

// args with the edit context edit.
Json with_edit(Json args, const Json& edit);
// Vector ops setting the text of one object.
Json set_text(const std::string& id, const std::string& text);
// "ok", the refusal's error code, or "no answer".
std::string code_of(const Json& result);

// Checks a session file the way the desktop app reads it (structure, edit
// base, every artifact by size and SHA-256); returns an empty string when valid.
QString validate_session(const QString& root, Json* out = nullptr);

}  // namespace talvenor::test

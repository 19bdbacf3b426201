// The application's only channel to a writer: McpClient starts the core
// runtime for one project, speaks MCP (JSON-RPC 2.0, one JSON object per line)
// over its pipes, and turns every failure into an McpError with a code that
// decides recovery.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "base/json.h"
#include "base/process.h"
#include "shell/i18n.h"

namespace talvenor {

// The longest line a writer may print on standard output: far above any tool
// result, and a bound on what a writer that never ends a line can make us hold.
inline constexpr qsizetype kMaxMessageLine = 64 * 1024 * 1024;
// Error lines are cut to 1000 characters, so no more than this of one is held.
inline constexpr qsizetype kMaxErrorLineBytes = 64 * 1024;

class McpError : public std::runtime_error {
  public:
    explicit McpError(const LocalizedText& message, QString code = QStringLiteral("mcp_error"),
                      Json details = Json::object());

    const LocalizedText& message() const { return message_; }
    const QString& code() const { return code_; }
    const Json& details() const { return details_; }

    // An error from a JSON-RPC error object or a tool's error object.
    static McpError from_error(const Json& error);

  private:
    LocalizedText message_;
    QString code_;
    Json details_;
};

using CancelEvent = std::shared_ptr<std::atomic<bool>>;

class McpClient {
  public:
    // Starts the writer and completes the handshake; on any failure the child
    // is closed before the error propagates.
    explicit McpClient(const QString& root, const std::optional<QString>& engine = std::nullopt,
                       CancelEvent cancel_event = {},
                       const std::optional<QString>& attach_session = std::nullopt);
    ~McpClient();
    McpClient(const McpClient&) = delete;
    McpClient& operator=(const McpClient&) = delete;

    Json request(const QString& method, const Json& params,
                 std::chrono::milliseconds timeout = std::chrono::seconds(45));
    // A tool call; no answer within the call timeout (45 s unless set) is an
    // unknown outcome for a change.
    Json call(const QString& name, const Json& arguments);
    void set_call_timeout(std::chrono::milliseconds timeout) { call_timeout_ms_ = timeout.count(); }
    // Ends the child and the threads; safe to call more than once, from any thread.
    void close();

    const QString& root() const { return root_; }
    bool owns_writer() const { return owns_writer_; }
    std::optional<QString> sid() const;
    Json edit_context() const;
    bool running();
    // The last standard-error lines of the child (at most 20, each at most 1000 characters).
    QStringList error_lines() const;

    // Whether a tool call with these arguments changes state.
    static bool changes_state(const QString& name, const Json& arguments);

    struct Shared;  // state shared with the reader threads

  private:
    std::atomic<std::chrono::milliseconds::rep> call_timeout_ms_{45000};
    void start(const std::optional<QString>& engine, const std::optional<QString>& attach_session);
    void handshake(const std::optional<QString>& attach_session);
    void write_message(const Json& message);

    QString root_;
    bool owns_writer_ = true;
    CancelEvent cancel_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<ChildProcess> process_;
    std::mutex request_mutex_;
    mutable std::mutex state_mutex_;
    std::optional<QString> sid_;
    Json edit_context_ = Json::object();
    long long counter_ = 0;
    std::mutex close_mutex_;
};

}  // namespace talvenor

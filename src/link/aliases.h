// Runs the runtime's `aliases` command (list, add, remove, reset) as a
// short-lived child process, one at a time, without blocking the interface,
// and hands back its JSON result or a message that says what went wrong.
#pragma once

#include <QObject>
#include <QProcess>
#include <QTimer>
#include <QVariantMap>
#include <functional>

#include "shell/i18n.h"

namespace talvenor {

class AliasCommand : public QObject {
    Q_OBJECT
  public:
    static constexpr qsizetype kMaxOutput = 262144;
    static constexpr qsizetype kMaxErrorKept = 2048;

    // The program and the runtime folder whose src/cli.ts it runs; throws
    // McpError when either cannot be found.
    using Locator = std::function<std::pair<QString, QString>()>;

    explicit AliasCommand(QObject* parent = nullptr, int timeout_ms = 20000, Locator locate = {});
    ~AliasCommand() override;

    bool busy() const { return process_ != nullptr; }
    // False when busy, or when the program cannot be found (then `failed`
    // has said why). An unknown action or a name where none belongs is a
    // caller's mistake and throws std::invalid_argument.
    bool start(const QString& action, const QString& name = {});

  Q_SIGNALS:
    void completed(const QVariantMap& result);
    void failed(const talvenor::LocalizedText& message);
    void busy_changed(bool busy);

  private:
    void _read_output();
    void _fail_and_kill(const LocalizedText& message);
    void _finished(int exit_code, QProcess::ExitStatus status);

    int timeout_ms_;
    Locator locate_;
    QProcess* process_ = nullptr;
    QTimer timer_;
    QByteArray out_;
    QByteArray err_;
    std::optional<LocalizedText> failure_;
    bool finished_ = false;
};

}  // namespace talvenor

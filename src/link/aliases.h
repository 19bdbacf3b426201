// Runs the runtime's `aliases` command (list, add, remove, reset) as a
// short-lived child process, one at a time, without blocking the interface,
// and hands back its JSON result or a message that says what went wrong.
#pragma once

#include <QObject>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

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

    bool busy() const { return busy_; }
    // False when busy, or when the program cannot be found (then `failed`
    // has said why). An unknown action or a name where none belongs is a
    // caller's mistake and throws std::invalid_argument.
    bool start(const QString& action, const QString& name = {});

  Q_SIGNALS:
    void completed(const QVariantMap& result);
    void failed(const talvenor::LocalizedText& message);
    void busy_changed(bool busy);

  private:
    // What the run on the helper thread ended with.
    struct Outcome;
    void _finished(const std::shared_ptr<const Outcome>& outcome);

    int timeout_ms_;
    Locator locate_;
    bool busy_ = false;
    // The run: a captured child on its own thread, asked to stop when this
    // command goes away before it ends.
    std::thread run_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace talvenor

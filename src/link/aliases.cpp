/*
 * Drives one child process per command across two threads. start() checks its arguments, finds the
 * program and launches a helper thread that blocks in run_captured. The result travels back as a
 * queued call to _finished(), which joins the helper and emits either completed or failed, so this
 * object's thread needs a running event loop. The helper never touches busy_; the flag it shares
 * with this object is the cancel flag.
 */
#include "link/aliases.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <stdexcept>

#include "base/process.h"
#include "link/platforms.h"
#include "link/rpc.h"

namespace talvenor {

namespace {

std::pair<QString, QString> default_locator() {
    return {node_executable(), runtime_path()};
}

}  // namespace

// The helper fills this before queueing it, so no lock is needed. When start_error is set, run
// still holds its defaults.
struct AliasCommand::Outcome {
    CapturedRun run;
    std::optional<QString> start_error;
};

AliasCommand::AliasCommand(QObject* parent, int timeout_ms, Locator locate)
    : QObject(parent),
      timeout_ms_(timeout_ms),
      locate_(locate ? std::move(locate) : default_locator) {}

AliasCommand::~AliasCommand() {
    if (run_.joinable()) {
        // Nobody is left to hear the answer; the child must not outlive us.
        cancel_->store(true);
        // Destroying a std::thread that is still joinable ends the program, so wait here until the
        // helper has returned.
        run_.join();
    }
}

bool AliasCommand::start(const QString& action, const QString& name) {
    if (busy()) return false;
    static const QStringList actions = {QStringLiteral("list"), QStringLiteral("add"),
                                        QStringLiteral("remove"), QStringLiteral("reset")};
    if (!actions.contains(action)) throw std::invalid_argument("Unsupported alias command");
    const bool takes_name = action == QLatin1String("add") || action == QLatin1String("remove");
    // Null, not empty, means no name: add with an empty string passes, while list with one throws
    // because false == false.
    if (takes_name == name.isNull())
        throw std::invalid_argument("Alias name required only for add or remove");

    QString program, runtime;
    try {
        std::tie(program, runtime) = locate_();
    } catch (const McpError& e) {
        Q_EMIT failed(e.message());
        return false;
    } catch (const std::exception& e) {
        Q_EMIT failed(LocalizedText::plain(QString::fromUtf8(e.what())));
        return false;
    }

    QStringList args{runtime + QStringLiteral("/src/cli.ts"), QStringLiteral("aliases"), action};
    if (takes_name) args << name;  // exactly as typed
    args << QStringLiteral("--json");

    if (run_.joinable()) run_.join();  // the previous run has already reported
    // Set before the signal, so a slot that calls start() again is turned away.
    busy_ = true;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    Q_EMIT busy_changed(true);
    run_ = std::thread([this, program, args, timeout = timeout_ms_, cancel = cancel_] {
        auto outcome = std::make_shared<Outcome>();
        try {
            // Output past the bound stops the child at once: a runtime that
            // prints without end is not waited for.
            outcome->run = run_captured(
                program, args, std::chrono::milliseconds(timeout),
                [cancel] { return cancel->load(); }, kMaxOutput, kMaxOutput);
        } catch (const std::exception& e) {
            outcome->start_error = QString::fromUtf8(e.what());
        }
        // If the flag is set just after this check, `this` still exists, as the destructor waits
        // in join, and QObject discards queued calls when it is destroyed.
        if (cancel->load()) return;
        QMetaObject::invokeMethod(
            this, [this, outcome] { _finished(outcome); }, Qt::QueuedConnection);
    });
    return true;
}

void AliasCommand::_finished(const std::shared_ptr<const Outcome>& outcome) {
    // Queueing this call was the helper's last step, so the join is short.
    run_.join();
    busy_ = false;
    Q_EMIT busy_changed(false);

    const CapturedRun& run = outcome->run;
    if (outcome->start_error) {
        Q_EMIT failed(LocalizedText::plain(
            talvenor::tr(QStringLiteral("호출 이름 런타임을 시작할 수 없습니다.")).text() +
            QLatin1Char(' ') + *outcome->start_error));
        return;
    }
    if (run.overflowed) {
        Q_EMIT failed(
            talvenor::tr(QStringLiteral("호출 이름 응답이 너무 큽니다. 설정을 확인하세요.")));
        return;
    }
    if (run.timed_out) {
        Q_EMIT failed(talvenor::tr(QStringLiteral(
            "호출 이름 작업 시간이 초과됐습니다. 새로고침으로 저장 상태를 확인하세요.")));
        return;
    }
    // Bad bytes become replacement characters that could still parse inside a JSON string, so
    // hasError() must reject them. Stateless makes a sequence cut off at the end count as an error
    // too.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(run.out);
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
    if (utf8.hasError() || parse.error != QJsonParseError::NoError || !doc.isObject()) {
        Q_EMIT failed(talvenor::tr(QStringLiteral("호출 이름 결과를 읽을 수 없습니다.")));
        return;
    }
    const QJsonObject result = doc.object();
    // Success needs exit status 0, no crash and a boolean true: "ok": 1 fails. The child's own
    // error message is shown if it is a non-empty string.
    if (run.status != 0 || run.crashed || result.value("ok") != QJsonValue(true)) {
        const QJsonValue error = result.value("error");
        const QString message = error.isObject() && error.toObject().value("message").isString()
                                    ? error.toObject().value("message").toString()
                                    : QString();
        Q_EMIT failed(
            !message.isEmpty()
                ? LocalizedText::plain(message)
                : talvenor::tr(QStringLiteral(
                      "호출 이름을 저장하지 못했습니다. 새로고침으로 상태를 확인하세요.")));
        return;
    }
    Q_EMIT completed(result.toVariantMap());
}

}  // namespace talvenor

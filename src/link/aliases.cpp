#include "link/aliases.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <stdexcept>

#include "link/platforms.h"
#include "link/rpc.h"

namespace talvenor {

namespace {

std::pair<QString, QString> default_locator() {
    return {node_executable(), runtime_path()};
}

}  // namespace

AliasCommand::AliasCommand(QObject* parent, int timeout_ms, Locator locate)
    : QObject(parent),
      timeout_ms_(timeout_ms),
      locate_(locate ? std::move(locate) : default_locator) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        _fail_and_kill(talvenor::tr(QStringLiteral(
            "호출 이름 작업 시간이 초과됐습니다. 새로고침으로 저장 상태를 확인하세요.")));
    });
}

AliasCommand::~AliasCommand() {
    if (process_) {
        // Nobody is left to hear the answer; the child must not outlive us.
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(2000);
        delete process_;
        process_ = nullptr;
    }
}

bool AliasCommand::start(const QString& action, const QString& name) {
    if (busy()) return false;
    static const QStringList actions = {QStringLiteral("list"), QStringLiteral("add"),
                                        QStringLiteral("remove"), QStringLiteral("reset")};
    if (!actions.contains(action)) throw std::invalid_argument("Unsupported alias command");
    const bool takes_name = action == QLatin1String("add") || action == QLatin1String("remove");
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

    out_.clear();
    err_.clear();
    failure_.reset();
    finished_ = false;
    QStringList args{runtime + QStringLiteral("/src/cli.ts"), QStringLiteral("aliases"), action};
    if (takes_name) args << name;  // exactly as typed
    args << QStringLiteral("--json");

    process_ = new QProcess(this);
    connect(process_, &QProcess::readyReadStandardOutput, this, &AliasCommand::_read_output);
    connect(process_, &QProcess::readyReadStandardError, this, &AliasCommand::_read_output);
    connect(process_, &QProcess::finished, this, &AliasCommand::_finished);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || !process_) return;
        failure_ = LocalizedText::plain(
            talvenor::tr(QStringLiteral("호출 이름 런타임을 시작할 수 없습니다.")).text() +
            QLatin1Char(' ') + process_->errorString());
        _finished(-1, QProcess::CrashExit);
    });
    Q_EMIT busy_changed(true);
    process_->start(program, args);
    if (process_) timer_.start(timeout_ms_);
    return true;
}

void AliasCommand::_read_output() {
    if (!process_) return;
    out_ += process_->readAllStandardOutput();
    err_ += process_->readAllStandardError();
    if (out_.size() + err_.size() > kMaxOutput && !failure_) {
        out_.truncate(kMaxOutput);
        err_.truncate(kMaxErrorKept);
        _fail_and_kill(
            talvenor::tr(QStringLiteral("호출 이름 응답이 너무 큽니다. 설정을 확인하세요.")));
    }
}

void AliasCommand::_fail_and_kill(const LocalizedText& message) {
    if (!failure_) failure_ = message;
    if (process_ && process_->state() != QProcess::NotRunning) process_->kill();
}

void AliasCommand::_finished(int exit_code, QProcess::ExitStatus status) {
    if (finished_ || !process_) return;
    finished_ = true;
    timer_.stop();
    if (!failure_) _read_output();
    QProcess* done = process_;
    process_ = nullptr;
    done->disconnect(this);
    done->deleteLater();
    Q_EMIT busy_changed(false);

    if (failure_) {
        Q_EMIT failed(*failure_);
        return;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(out_);
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
    if (utf8.hasError() || parse.error != QJsonParseError::NoError || !doc.isObject()) {
        Q_EMIT failed(talvenor::tr(QStringLiteral("호출 이름 결과를 읽을 수 없습니다.")));
        return;
    }
    const QJsonObject result = doc.object();
    if (exit_code != 0 || status != QProcess::NormalExit ||
        result.value("ok") != QJsonValue(true)) {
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

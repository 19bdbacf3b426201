/*
 * Puts Qt's audio sink behind the player interface, lets a finished sink play out what it still
 * holds, and asks the person for an output device. A player gets a sink from make_system_sink(),
 * and at the end of its source can hand both to SinkDrain, which releases them when its timer
 * fires, when another pair is taken or when it is destroyed.
 */
#include "ui/audio_output.h"

#include <QAudioSink>
#include <QDialog>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/i18n_widgets.h"

namespace talvenor {

namespace {

// The system's sink behind the players' interface.
class QtSink : public PlaybackSink {
  public:
    // The Qt sink is a child of parent but is deleted by this object, so this object has to be
    // destroyed before parent is.
    QtSink(const QAudioDevice& device, const QAudioFormat& format, QObject* parent)
        : sink_(new QAudioSink(device, format, parent)) {}
    ~QtSink() override {
        sink_->stop();
        // At once, not later: a closed tab's page is deleted later too, and a
        // sink still waiting for its own deletion then outlives its parent.
        delete sink_;
    }
    void set_buffer_size(qsizetype bytes) { sink_->setBufferSize(bytes); }
    void start(QIODevice* source) override { sink_->start(source); }
    void suspend() override { sink_->suspend(); }
    void resume() override { sink_->resume(); }
    void stop() override { sink_->stop(); }
    qint64 processed_usecs() const override { return sink_->processedUSecs(); }
    State state() const override {
        switch (sink_->state()) {
            case QAudio::ActiveState:
                return State::Active;
            case QAudio::SuspendedState:
                return State::Suspended;
            case QAudio::IdleState:
                return State::Idle;
            case QAudio::StoppedState:
                break;
        }
        return State::Stopped;
    }
    bool has_error() const override { return sink_->error() != QAudio::NoError; }
    qint64 queued_usecs() const override {
        // A full buffer has no free bytes and counts whole; a zero or negative difference is
        // reported as nothing queued.
        const qsizetype queued = sink_->bufferSize() - sink_->bytesFree();
        return queued > 0 ? sink_->format().durationForBytes(queued) : 0;
    }

  private:
    QAudioSink* sink_;
};

}  // namespace

SinkDrain::SinkDrain() {
    timer_.setSingleShot(true);
    // The timer is both sender and context and is a member, so the connection cannot outlive the
    // object the lambda points to.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { end(); });
}

// Whatever was still draining is cut off first, since only one pair is held. With a null sink the
// new source is not taken over and stays with the caller.
void SinkDrain::take(std::unique_ptr<PlaybackSink> sink, QIODevice* source) {
    end();
    if (!sink) return;
    // Read before the move below empties the pointer. The cap of two seconds bounds the wait
    // whatever the output reports.
    const qint64 queued = std::clamp<qint64>(sink->queued_usecs(), 0, 2000000);
    sink_ = std::move(sink);
    source_ = source;
    // Microseconds become milliseconds plus a 50 ms margin: 120000 queued gives 170 ms, and the
    // cap gives 2050.
    timer_.start(int(queued / 1000) + 50);
}

QAudioDevice system_default_output() {
    return QMediaDevices::defaultAudioOutput();
}

std::unique_ptr<PlaybackSink> make_system_sink(const QAudioDevice& device,
                                               const QAudioFormat& format, QObject* parent,
                                               qint64 buffer_usecs) {
    auto sink = std::make_unique<QtSink>(device, format, parent);
    // Set before the sink is handed out, because Qt takes a buffer size only before start(). For
    // 48 kHz 16-bit stereo, 20000 microseconds come to 3840 bytes.
    if (buffer_usecs > 0) sink->set_buffer_size(format.bytesForDuration(buffer_usecs));
    return sink;
}

bool device_supports(const QAudioDevice& device, const QAudioFormat& format) {
    return !device.isNull() && device.isFormatSupported(format);
}

QAudioFormat pcm16_format(int channels) {
    QAudioFormat f;
    f.setSampleRate(48000);
    f.setChannelCount(channels);
    f.setSampleFormat(QAudioFormat::Int16);
    return f;
}

std::optional<QAudioDevice> choose_output_device(QWidget* parent,
                                                 const QList<QAudioDevice>& outputs) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("audioOutputDialog"));
    bind_text(&dialog, QStringLiteral("오디오 출력 장치"), kSetWindowTitle);
    auto* layout = new QVBoxLayout(&dialog);
    auto* line = new QLabel(&dialog);
    line->setWordWrap(true);
    bind_text(line, QStringLiteral("이 앱에서 사용할 출력 장치를 선택하세요."));
    layout->addWidget(line);
    if (outputs.isEmpty()) {
        auto* none = new QLabel(&dialog);
        none->setWordWrap(true);
        bind_text(none, QStringLiteral("사용할 수 있는 오디오 출력 장치가 없습니다."));
        layout->addWidget(none);
    }
    std::optional<QAudioDevice> chosen;
    for (const QAudioDevice& device : outputs) {
        auto* b = new QPushButton(device.description(), &dialog);
        // The device is captured by value, while dialog and chosen are locals that outlive exec(),
        // the only time a click can arrive.
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &chosen, device] {
            chosen = device;
            dialog.accept();
        });
        layout->addWidget(b);
    }
    auto* close = new QPushButton(&dialog);
    bind_text(close, QStringLiteral("닫기"));
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    layout->addWidget(close);
    // The result is not needed: only a device button sets chosen, so closing the dialog in another
    // way returns nothing.
    dialog.exec();
    return chosen;
}

}  // namespace talvenor

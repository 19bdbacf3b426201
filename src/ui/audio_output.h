// The one way sound leaves the app: a sink over an audio device, the system's
// default output, and the chooser that lets a person pick another device.
// Every player (the audio document's mix, the music synthesizer) goes through
// it, so what one player was told about devices holds for the others.
#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QIODevice>
#include <QList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QWidget;

namespace talvenor {

// The part of an audio sink a player uses, so that other outputs (and
// tests) can stand in for the system's.
class PlaybackSink {
  public:
    enum class State { Active, Suspended, Stopped, Idle };
    virtual ~PlaybackSink() = default;
    virtual void start(QIODevice* source) = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual qint64 processed_usecs() const = 0;
    virtual State state() const = 0;
    virtual bool has_error() const = 0;
    // Audio handed to the output but not heard yet (0 when the output keeps none).
    virtual qint64 queued_usecs() const { return 0; }
};

// Stops a sink and lets go of it and of the device it pulled from.
template <class Source>
void release_output(std::unique_ptr<PlaybackSink>& sink, Source*& source) {
    if (sink) {
        sink->stop();
        sink.reset();
    }
    if (source) {
        source->close();
        source->deleteLater();
        source = nullptr;
    }
}

// Keeps a sink whose source ran dry (the end of what was played) until the
// output has played what it still holds; stopping it at once would cut that off.
class SinkDrain {
  public:
    SinkDrain();
    ~SinkDrain() { end(); }
    // Takes over the sink and its source.
    void take(std::unique_ptr<PlaybackSink> sink, QIODevice* source);
    // Lets go of them now.
    void end() { release_output(sink_, source_); }

  private:
    std::unique_ptr<PlaybackSink> sink_;
    QIODevice* source_ = nullptr;
    QTimer timer_;
};

using DefaultDevice = std::function<QAudioDevice()>;
using SinkFactory = std::function<std::unique_ptr<PlaybackSink>(
    const QAudioDevice&, const QAudioFormat&, QObject* parent)>;
// Whether a device can play a format: by default a real device that says it can.
using FormatCheck = std::function<bool(const QAudioDevice&, const QAudioFormat&)>;

QAudioDevice system_default_output();
// A sink of the system's audio stack. buffer_usecs > 0 asks for a smaller
// output buffer, for sounds that must be heard at once.
std::unique_ptr<PlaybackSink> make_system_sink(const QAudioDevice& device,
                                               const QAudioFormat& format, QObject* parent,
                                               qint64 buffer_usecs = 0);
bool device_supports(const QAudioDevice& device, const QAudioFormat& format);

// Signed 16-bit at 48 kHz with the given channel count.
QAudioFormat pcm16_format(int channels);

// The modal output-device chooser over the given outputs; returns the chosen
// device, or nothing when the person closed it.
std::optional<QAudioDevice> choose_output_device(QWidget* parent,
                                                 const QList<QAudioDevice>& outputs);

}  // namespace talvenor

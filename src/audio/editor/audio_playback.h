// Plays the committed mix of the open audio document (the verified PCM16 WAV
// of the current revision) through an audio sink pulling from memory. It
// never plays a draft and never changes the document.
#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QBuffer>
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <stdexcept>

#include "shell/i18n.h"
#include "ui/audio_output.h"

namespace talvenor {

class AudioPlaybackError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

class AudioPlayback : public QObject {
    Q_OBJECT
  public:
    static constexpr qint64 kMaxFrames = 28800000;

    using DefaultDevice = talvenor::DefaultDevice;
    using SinkFactory = talvenor::SinkFactory;
    using FormatCheck = talvenor::FormatCheck;

    explicit AudioPlayback(QObject* parent = nullptr, DefaultDevice default_device = {},
                           SinkFactory sink_factory = {}, FormatCheck supports = {});
    ~AudioPlayback() override;

    // Loads the mix bytes (a null array loads nothing) under key; the same key
    // again changes nothing. Throws AudioPlaybackError for a mix it cannot play.
    void load(const QByteArray& content, const QVariant& key);
    void play();
    void pause();
    void stop();
    void seek(qint64 position);
    void set_output_device(const QAudioDevice& device);
    void shutdown();

    QString state() const { return state_; }
    qint64 position() const { return position_; }
    qint64 frames() const { return frames_; }
    int channels() const { return channels_; }

  Q_SIGNALS:
    void changed(const QString& state, qint64 position, const talvenor::LocalizedText& error);

  private:
    void tick();
    void release();
    void drain();
    void fail(const LocalizedText& message);
    void emit_changed(const LocalizedText& error = {});
    QAudioFormat format() const;

    DefaultDevice default_device_;
    SinkFactory sink_factory_;
    FormatCheck supports_;
    std::optional<QAudioDevice> device_;
    std::unique_ptr<PlaybackSink> sink_;
    QBuffer* buffer_ = nullptr;
    // The sink that ended the mix, kept until the output has played what it still holds.
    SinkDrain draining_;
    QVariant key_;
    QByteArray pcm_;
    qint64 frames_ = 0;
    int channels_ = 2;
    qint64 position_ = 0;
    qint64 origin_ = 0;
    QString state_ = QStringLiteral("stopped");
    QTimer timer_;
};

}  // namespace talvenor

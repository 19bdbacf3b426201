// Plays a music document through the synthesizer, rendered as the output
// pulls it, so a long song starts at once. The same output path and device
// choice as every other player; a tick-based position for the roll's
// playhead, seeking, and an optional loop of a tick range. It also sounds
// single notes on their own short-buffered output, for feedback while editing.
#pragma once

#include <QObject>
#include <QTimer>
#include <QVariant>
#include <memory>
#include <optional>
#include <utility>

#include "music/files/music_synth.h"
#include "shell/i18n.h"
#include "ui/audio_output.h"

namespace talvenor {

class SynthStream;

class MusicPlayback : public QObject {
    Q_OBJECT
  public:
    explicit MusicPlayback(QObject* parent = nullptr, DefaultDevice default_device = {},
                           SinkFactory sink_factory = {}, FormatCheck supports = {});
    ~MusicPlayback() override;

    // The document to play under key (the same key again changes nothing; a
    // null document empties the player).
    void load(std::shared_ptr<const MusicDocument> document, const QVariant& key);
    void play();
    void pause();
    void toggle();
    void stop();
    void seek(std::int64_t tick);
    // Plays [first, second) again and again while set.
    void set_loop(std::optional<std::pair<std::int64_t, std::int64_t>> range);
    void set_output_device(const QAudioDevice& device);
    // A sound font path chosen by the person; empty: the usual locations.
    void set_sound_font(const QString& path);
    QString sound_font() const { return font_; }
    // A short note on its own, for feedback while editing.
    void audition(int channel, int program, int pitch, int velocity = 96);
    void shutdown();

    QString state() const { return state_; }
    std::int64_t position() const { return tick_; }
    bool loaded() const { return schedule_ != nullptr; }
    const std::optional<std::pair<std::int64_t, std::int64_t>>& loop() const { return loop_; }

  Q_SIGNALS:
    // State text, the playhead's tick, and an error message or null.
    void changed(const QString& state, qint64 tick, const talvenor::LocalizedText& error);

  private:
    bool ensure_synth(std::unique_ptr<MusicSynth>& synth);
    void tick();
    void release();
    void fail(const LocalizedText& message);
    void emit_changed(const LocalizedText& error = {});
    void end_audition();

    DefaultDevice default_device_;
    SinkFactory sink_factory_;
    FormatCheck supports_;
    std::optional<QAudioDevice> device_;
    QString chosen_font_, font_;
    std::unique_ptr<MusicSynth> synth_, live_synth_;
    std::shared_ptr<const MusicSchedule> schedule_;
    QVariant key_;
    std::unique_ptr<PlaybackSink> sink_, live_sink_;
    SinkDrain draining_;  // the sink that played the song's end
    SynthStream* stream_ = nullptr;
    SynthStream* live_stream_ = nullptr;
    std::optional<std::pair<std::int64_t, std::int64_t>> loop_;
    std::int64_t tick_ = 0;
    QString state_ = QStringLiteral("stopped");
    QTimer timer_;
    QTimer live_timer_;
    std::optional<std::pair<int, int>> live_note_;  // channel, key
};

}  // namespace talvenor

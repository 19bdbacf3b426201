#include "music/editor/music_playback.h"

#include <QIODevice>
#include <algorithm>
#include <deque>

namespace talvenor {

// The synthesizer as a sequential device an audio sink pulls from: each read
// renders just what was asked for. A playing stream ends at the song's end or
// jumps back at the loop's end; a live stream (no schedule) never ends. It
// remembers where each jump landed, so the heard output frame maps back to a
// song frame for the playhead.
class SynthStream : public QIODevice {
  public:
    SynthStream(MusicSynth* synth, bool endless, QObject* parent)
        : QIODevice(parent), synth_(synth), endless_(endless) {
        jumps_.push_back({0, synth->frame()});
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return QIODevice::bytesAvailable() + (ended() ? 0 : qint64(1) << 20);
    }
    void set_loop(std::optional<std::pair<std::int64_t, std::int64_t>> frames) { loop_ = frames; }
    // The song frame heard after out output frames.
    std::int64_t song_frame(std::int64_t out) const {
        auto it = std::upper_bound(jumps_.begin(), jumps_.end(), out,
                                   [](std::int64_t o, const Jump& j) { return o < j.out; });
        const Jump& j = *std::prev(it);
        return j.song + (out - j.out);
    }

  protected:
    qint64 readData(char* data, qint64 maxlen) override {
        const std::int64_t wanted = maxlen / 4;
        auto* out = reinterpret_cast<std::int16_t*>(data);
        std::int64_t made = 0;
        while (made < wanted) {
            std::int64_t run = wanted - made;
            if (!endless_) {
                const std::int64_t end = limit();
                if (synth_->frame() >= end) {
                    if (!loop_ || loop_->second <= loop_->first) break;
                    synth_->seek(loop_->first);
                    jumps_.push_back({out_ + made, loop_->first});
                    // Only the jumps the playhead can still ask about are kept.
                    while (jumps_.size() > 64) jumps_.pop_front();
                    continue;
                }
                run = std::min(run, end - synth_->frame());
            }
            synth_->render(out + made * 2, run);
            made += run;
        }
        out_ += made;
        return made * 4;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    struct Jump {
        std::int64_t out;
        std::int64_t song;
    };
    std::int64_t limit() const {
        const std::int64_t end = synth_->schedule() ? synth_->schedule()->frames : 0;
        // A loop holds only while playing inside it or before it.
        if (loop_ && loop_->second > loop_->first && synth_->frame() < loop_->second)
            return std::min(end, loop_->second);
        return end;
    }
    bool ended() const { return !endless_ && !loop_ && synth_->frame() >= limit(); }

    MusicSynth* synth_;
    bool endless_;
    std::optional<std::pair<std::int64_t, std::int64_t>> loop_;
    std::deque<Jump> jumps_;
    std::int64_t out_ = 0;
};

namespace {
// A sound to answer an edit must come at once; a song may buffer more.
constexpr qint64 kLiveBufferUsecs = 60000;
// Enough that a busy moment of the interface thread is not heard as a gap.
constexpr qint64 kSongBufferUsecs = 300000;
constexpr int kAuditionMs = 350;
constexpr int kLiveIdleMs = 30000;
}  // namespace

MusicPlayback::MusicPlayback(QObject* parent, DefaultDevice default_device,
                             SinkFactory sink_factory, FormatCheck supports)
    : QObject(parent),
      default_device_(default_device ? std::move(default_device) : system_default_output),
      sink_factory_(std::move(sink_factory)),
      supports_(supports ? std::move(supports) : device_supports) {
    timer_.setInterval(30);
    connect(&timer_, &QTimer::timeout, this, &MusicPlayback::tick);
    live_timer_.setSingleShot(true);
    connect(&live_timer_, &QTimer::timeout, this, &MusicPlayback::end_audition);
}

MusicPlayback::~MusicPlayback() {
    release();
    release_output(live_sink_, live_stream_);
}

void MusicPlayback::load(std::shared_ptr<const MusicDocument> document, const QVariant& key) {
    if (!key_.isNull() && key_ == key) return;  // a refresh of the same revision never interrupts
    const bool wasPlaying = state_ == QLatin1String("playing");
    release();
    state_ = QStringLiteral("stopped");
    key_ = QVariant();
    schedule_.reset();
    if (document) {
        schedule_ = schedule_music(*document);
        key_ = key;
        tick_ = std::min(tick_, document->length_ticks);
        // Loading the sound font here keeps it out of the time from Play to sound.
        ensure_synth(synth_);
    } else {
        tick_ = 0;
    }
    emit_changed();
    // A new revision (a mute, a tempo change) is heard from where it was.
    if (wasPlaying && schedule_) play();
}

bool MusicPlayback::ensure_synth(std::unique_ptr<MusicSynth>& synth) {
    if (synth) return true;
    try {
        synth = std::make_unique<MusicSynth>(font_ = find_sound_font(chosen_font_));
    } catch (const MusicSynthError&) {
        return false;
    }
    return true;
}

void MusicPlayback::play() {
    if (!schedule_) return;
    if (state_ == QLatin1String("paused") && sink_) {
        sink_->resume();
        state_ = QStringLiteral("playing");
        timer_.start();
        emit_changed();
        return;
    }
    release();
    state_ = QStringLiteral("stopped");
    if (!ensure_synth(synth_)) {
        emit_changed(talvenor::tr(QStringLiteral(
            "음악을 재생할 사운드 폰트가 없습니다. 설정에서 사운드 폰트를 선택하세요.")));
        return;
    }
    const QAudioDevice device = device_ ? *device_ : default_device_();
    const QAudioFormat f = pcm16_format(2);
    if (!supports_(device, f)) {
        emit_changed(talvenor::tr(QStringLiteral("이 오디오 형식을 재생할 출력 장치가 없습니다.")));
        return;
    }
    const MusicTimeline& time = schedule_->timeline;
    std::int64_t from = time.frame_of(tick_);
    if (from >= schedule_->frames) from = 0;
    if (synth_->schedule() != schedule_) synth_->set_schedule(schedule_);
    synth_->seek(from);
    stream_ = new SynthStream(synth_.get(), false, this);
    if (loop_)
        stream_->set_loop(std::pair{time.frame_of(loop_->first), time.frame_of(loop_->second)});
    sink_ = sink_factory_ ? sink_factory_(device, f, this)
                          : make_system_sink(device, f, this, kSongBufferUsecs);
    state_ = QStringLiteral("playing");
    sink_->start(stream_);
    if (sink_->has_error()) {
        fail(talvenor::tr(QStringLiteral("오디오 재생을 시작할 수 없습니다.")));
        return;
    }
    timer_.start();
    emit_changed();
}

void MusicPlayback::tick() {
    if (!sink_ || !stream_) return;
    const std::int64_t out = sink_->processed_usecs() * kSynthRate / 1000000;
    const std::int64_t frame = std::min(stream_->song_frame(out), schedule_->frames);
    tick_ = schedule_->timeline.tick_of(frame);
    const PlaybackSink::State s = sink_->state();
    if (s == PlaybackSink::State::Idle && state_ == QLatin1String("playing") &&
        stream_->bytesAvailable() == 0) {
        // The song has ended, but the output still holds its last part:
        // stopping the sink now would cut that off.
        timer_.stop();
        draining_.take(std::move(sink_), stream_);
        stream_ = nullptr;
        tick_ = schedule_->timeline.tick_of(schedule_->frames);
        state_ = QStringLiteral("stopped");
        emit_changed();
        return;
    }
    if (s == PlaybackSink::State::Stopped && sink_->has_error()) {
        fail(talvenor::tr(QStringLiteral("오디오 출력 장치가 예기치 않게 중단됐습니다.")));
        return;
    }
    emit_changed();
}

void MusicPlayback::pause() {
    if (state_ != QLatin1String("playing") || !sink_) return;
    tick();
    if (!sink_ || state_ != QLatin1String("playing")) return;
    state_ = QStringLiteral("paused");
    sink_->suspend();
    timer_.stop();
    emit_changed();
}

void MusicPlayback::toggle() {
    if (state_ == QLatin1String("playing"))
        pause();
    else
        play();
}

void MusicPlayback::stop() {
    release();
    tick_ = 0;
    state_ = QStringLiteral("stopped");
    emit_changed();
}

void MusicPlayback::seek(std::int64_t tick) {
    if (!schedule_ || tick < 0) return;
    const bool wasPlaying = state_ == QLatin1String("playing");
    release();
    tick_ = std::min(tick, schedule_->timeline.tick_of(schedule_->frames));
    state_ = QStringLiteral("stopped");
    emit_changed();
    if (wasPlaying) play();
}

void MusicPlayback::set_loop(std::optional<std::pair<std::int64_t, std::int64_t>> range) {
    if (range && range->second <= range->first) range.reset();
    loop_ = range;
    if (stream_ && schedule_) {
        const MusicTimeline& time = schedule_->timeline;
        if (loop_)
            stream_->set_loop(std::pair{time.frame_of(loop_->first), time.frame_of(loop_->second)});
        else
            stream_->set_loop(std::nullopt);
    }
}

void MusicPlayback::set_output_device(const QAudioDevice& device) {
    stop();
    release_output(live_sink_, live_stream_);
    device_ = device;
}

void MusicPlayback::set_sound_font(const QString& path) {
    if (path == chosen_font_ && synth_) return;
    stop();
    release_output(live_sink_, live_stream_);
    chosen_font_ = path;
    synth_.reset();
    live_synth_.reset();
    if (schedule_)
        ensure_synth(synth_);
    else
        font_ = find_sound_font(chosen_font_);
}

void MusicPlayback::audition(int channel, int program, int pitch, int velocity) {
    if (!ensure_synth(live_synth_)) return;
    if (live_note_) live_synth_->note_off(live_note_->first, live_note_->second);
    // The note starts before a new output does: its first pull must hold it.
    live_synth_->note_on(channel & 15, program & 127, pitch & 127, std::clamp(velocity, 1, 127));
    live_note_ = std::pair{channel & 15, pitch & 127};
    live_timer_.start(kAuditionMs);
    if (live_sink_) return;
    const QAudioDevice device = device_ ? *device_ : default_device_();
    const QAudioFormat f = pcm16_format(2);
    if (!supports_(device, f)) return;
    live_stream_ = new SynthStream(live_synth_.get(), true, this);
    live_sink_ = sink_factory_ ? sink_factory_(device, f, this)
                               : make_system_sink(device, f, this, kLiveBufferUsecs);
    live_sink_->start(live_stream_);
}

void MusicPlayback::end_audition() {
    if (live_note_) {
        live_synth_->note_off(live_note_->first, live_note_->second);
        live_note_.reset();
        // The output stays open a while for the next note, then lets go.
        live_timer_.start(kLiveIdleMs);
        return;
    }
    release_output(live_sink_, live_stream_);
}

void MusicPlayback::shutdown() {
    stop();
    live_timer_.stop();
    live_note_.reset();
    end_audition();
    schedule_.reset();
    key_ = QVariant();
}

void MusicPlayback::release() {
    timer_.stop();
    draining_.end();
    release_output(sink_, stream_);
}

void MusicPlayback::fail(const LocalizedText& message) {
    release();
    state_ = QStringLiteral("stopped");
    emit_changed(message);
}

void MusicPlayback::emit_changed(const LocalizedText& error) {
    Q_EMIT changed(state_, qint64(tick_), error);
}

}  // namespace talvenor

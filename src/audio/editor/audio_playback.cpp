/*
 * Unpacks a WAV mix into raw samples and plays them from memory, counting the position in frames.
 * load() fills the samples, play() opens a buffer over a copy of them at the current position and
 * gives it to a new sink, and a timer then runs tick() to follow the sink's progress. tick() also
 * notices the end of the mix or a failed output. state_ is "stopped", "playing" or "paused", and
 * listeners learn of it through changed(). Stopping, seeking and failing go through release(),
 * while the natural end goes through drain() so the last sound is heard.
 */
#include "audio/editor/audio_playback.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace talvenor {

namespace {

quint32 le32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}
quint16 le16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}

// A frame is one sample for each channel, so data holds frames * channels * 2 bytes, without any
// header.
struct Pcm {
    QByteArray data;
    qint64 frames = 0;
    int channels = 0;
};

// The mix as the state view verified it: RIFF/WAVE with a PCM fmt chunk and
// the data chunk; anything else is refused rather than played wrongly.
Pcm read_mix(const QByteArray& wav) {
    const char* d = wav.constData();
    const qsizetype n = wav.size();
    if (n < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
        throw AudioPlaybackError("Playback requires the verified 48 kHz PCM16 mix");
    qsizetype at = 12;
    int channels = 0, width = 0;
    quint32 rate = 0;
    bool haveFormat = false;
    while (at + 8 <= n) {
        const quint32 size = le32(d + at + 4);
        const char* body = d + at + 8;
        const qsizetype available = n - (at + 8);
        if (std::memcmp(d + at, "fmt ", 4) == 0) {
            // The declared size and the bytes really present must both cover the 16 read below.
            if (size < 16 || available < 16)
                throw AudioPlaybackError("Playback requires the verified 48 kHz PCM16 mix");
            channels = le16(body + 2);
            rate = le32(body + 4);
            width = le16(body + 14) / 8;
            // Format tag 1 is plain PCM. With another tag this stays false, and the data chunk is
            // then refused, as it is when it comes before the fmt chunk.
            haveFormat = le16(body) == 1;
        } else if (std::memcmp(d + at, "data", 4) == 0) {
            if (!haveFormat || rate != 48000 || width != 2 || (channels != 1 && channels != 2))
                throw AudioPlaybackError("Playback requires the verified 48 kHz PCM16 mix");
            // One second of stereo is 192000 bytes, or 48000 frames; kMaxFrames comes to 600
            // seconds.
            const qint64 frames = qint64(size) / (channels * 2);
            if (frames < 1 || frames > AudioPlayback::kMaxFrames)
                throw AudioPlaybackError("Playback duration exceeds the audio document limit");
            // The division above rounds down, so a partial frame shows up here: 10 stereo bytes
            // make 2 frames, or 8 bytes, and are refused.
            if (qint64(size) != frames * channels * 2 || available < qint64(size))
                throw AudioPlaybackError("Truncated playback mix");
            return {QByteArray(body, size), frames, channels};
        }
        // RIFF chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + qsizetype(size) + (size & 1);
    }
    throw AudioPlaybackError(haveFormat ? "Truncated playback mix"
                                        : "Playback requires the verified 48 kHz PCM16 mix");
}

}  // namespace

// An argument left empty falls back to the system's own device, sink or format check, so a caller
// can substitute any of the three.
AudioPlayback::AudioPlayback(QObject* parent, DefaultDevice default_device,
                             SinkFactory sink_factory, FormatCheck supports)
    : QObject(parent),
      default_device_(default_device ? std::move(default_device) : system_default_output),
      sink_factory_(sink_factory
                        ? std::move(sink_factory)
                        : [](const QAudioDevice& device, const QAudioFormat& format,
                             QObject* owner) { return make_system_sink(device, format, owner); }),
      supports_(supports ? std::move(supports) : device_supports) {
    timer_.setInterval(40);
    connect(&timer_, &QTimer::timeout, this, &AudioPlayback::tick);
}

AudioPlayback::~AudioPlayback() {
    release();
}

QAudioFormat AudioPlayback::format() const {
    return pcm16_format(channels_);
}

void AudioPlayback::load(const QByteArray& content, const QVariant& key) {
    if (!key_.isNull() && key_ == key) return;  // a refresh of the same mix never interrupts it
    stop();
    // The old mix is dropped before the new one is read. If read_mix() throws, the player is left
    // empty and stopped, and the same key can be tried again.
    key_ = QVariant();
    pcm_.clear();
    frames_ = 0;
    if (!content.isNull()) {
        const Pcm mix = read_mix(content);
        pcm_ = mix.data;
        frames_ = mix.frames;
        channels_ = mix.channels;
        key_ = key;
    }
    emit_changed();
}

void AudioPlayback::play() {
    if (pcm_.isEmpty()) return;
    if (state_ == QLatin1String("paused") && sink_) {
        sink_->resume();
        state_ = QStringLiteral("playing");
        timer_.start();
        emit_changed();
        return;
    }
    release();
    state_ = QStringLiteral("stopped");
    // Playing from the very end starts over. origin_ keeps the starting frame because the sink
    // counts time from its own start.
    if (position_ >= frames_) position_ = 0;
    origin_ = position_;
    const QAudioDevice device = device_ ? *device_ : default_device_();
    const QAudioFormat f = format();
    if (!supports_(device, f)) {
        emit_changed(talvenor::tr(QStringLiteral("이 오디오 형식을 재생할 출력 장치가 없습니다.")));
        return;
    }
    buffer_ = new QBuffer(this);
    buffer_->setData(pcm_);  // a copy: the loaded mix may be replaced while this plays
    buffer_->open(QIODevice::ReadOnly);
    // Frames to bytes: frame 48000 in stereo is byte 192000.
    buffer_->seek(position_ * channels_ * 2);
    sink_ = sink_factory_(device, f, this);
    state_ = QStringLiteral("playing");
    sink_->start(buffer_);
    if (sink_->has_error()) {
        fail(talvenor::tr(QStringLiteral("오디오 재생을 시작할 수 없습니다.")));
        return;
    }
    timer_.start();
    emit_changed();
}

void AudioPlayback::tick() {
    if (!sink_) return;
    // With an origin of 24000 and 500000 microseconds processed, the position is 48000.
    // Multiplying first keeps the integer division exact to the frame.
    position_ = std::min(frames_, origin_ + sink_->processed_usecs() * 48000 / 1000000);
    const PlaybackSink::State s = sink_->state();
    if (s == PlaybackSink::State::Idle && state_ == QLatin1String("playing")) {
        // The buffer ran dry: the end of the mix. The output still holds its
        // last part; stopping the sink now would cut that off.
        position_ = frames_;
        drain();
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

void AudioPlayback::pause() {
    if (state_ != QLatin1String("playing") || !sink_) return;
    // Brings the position up to date before suspending. tick() may itself end or fail the
    // playback, hence the second check.
    tick();
    if (!sink_ || state_ != QLatin1String("playing")) return;
    state_ = QStringLiteral("paused");
    sink_->suspend();
    timer_.stop();
    emit_changed();
}

void AudioPlayback::seek(qint64 position) {
    if (position < 0 || position > frames_) return;
    const bool wasPlaying = state_ == QLatin1String("playing");
    release();
    position_ = position;
    state_ = QStringLiteral("stopped");
    emit_changed();
    // Seeking to the last frame stays stopped, since play() would start over from 0 there. A
    // paused mix also ends up stopped at the new position.
    if (wasPlaying && position_ < frames_) play();
}

void AudioPlayback::stop() {
    release();
    position_ = 0;
    origin_ = 0;
    state_ = QStringLiteral("stopped");
    emit_changed();
}

void AudioPlayback::set_output_device(const QAudioDevice& device) {
    stop();
    device_ = device;
}

void AudioPlayback::shutdown() {
    stop();
    pcm_.clear();
    key_ = QVariant();
    frames_ = 0;
}

void AudioPlayback::drain() {
    timer_.stop();
    // The sink moves to draining_ with its buffer, and buffer_ is cleared so that a later
    // release() leaves that buffer alone.
    draining_.take(std::move(sink_), buffer_);
    buffer_ = nullptr;
}

void AudioPlayback::release() {
    timer_.stop();
    // A sink still playing out its tail is ended too, so it does not sound over the next playback.
    draining_.end();
    release_output(sink_, buffer_);
}

void AudioPlayback::fail(const LocalizedText& message) {
    release();
    state_ = QStringLiteral("stopped");
    emit_changed(message);
}

void AudioPlayback::emit_changed(const LocalizedText& error) {
    Q_EMIT changed(state_, position_, error);
}

}  // namespace talvenor

// Sound for music documents: a General MIDI synthesizer (FluidSynth with a
// sound font) driven by a schedule of note events placed on the song's tempo
// map. Players render it block by block as an output pulls; the WAV export
// renders it whole. Mute and solo decide which tracks are scheduled.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "music/music_contract.h"

namespace talvenor {

inline constexpr int kSynthRate = 48000;

class MusicSynthError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Tick ↔ output frame at 48 kHz along the tempo map.
class MusicTimeline {
  public:
    MusicTimeline() = default;
    explicit MusicTimeline(const MusicDocument& document);
    std::int64_t frame_of(std::int64_t tick) const;
    std::int64_t tick_of(std::int64_t frame) const;

  private:
    struct Segment {
        std::int64_t tick;
        std::int64_t us_per_quarter;
        __int128 scaled_us;  // microseconds at tick, times ppq
    };
    std::int64_t ppq_ = 480;
    std::vector<Segment> segments_;
};

struct SynthEvent {
    std::int64_t frame = 0;
    std::uint8_t on = 0;  // 0: note off, 1: note on
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
};

// What a document sounds like: every note of the tracks that are heard, as
// note-on and note-off events in time order, the program of each channel and
// the song's length.
struct MusicSchedule {
    std::vector<SynthEvent> events;
    std::array<int, 16> programs{};  // -1: no track sets the channel
    std::int64_t frames = 0;
    MusicTimeline timeline;
};

// With any track on solo only the solo tracks are heard, otherwise every
// track that is not muted.
std::shared_ptr<const MusicSchedule> schedule_music(const MusicDocument& document);

// Debian's places for a General MIDI sound font, in order of preference.
QStringList sound_font_locations();
// The chosen sound font when it is a readable file, otherwise the first
// readable one of the usual locations; empty when there is none.
QString find_sound_font(const QString& chosen = {});

class MusicSynth {
  public:
    // Loads the sound font; throws MusicSynthError when it cannot.
    explicit MusicSynth(const QString& sound_font);
    ~MusicSynth();
    MusicSynth(const MusicSynth&) = delete;
    MusicSynth& operator=(const MusicSynth&) = delete;

    // Plays this schedule from now on (null: only live notes).
    void set_schedule(std::shared_ptr<const MusicSchedule> schedule);
    const std::shared_ptr<const MusicSchedule>& schedule() const { return schedule_; }
    // Silences everything, sets the schedule's programs and continues at frame.
    void seek(std::int64_t frame);
    std::int64_t frame() const { return frame_; }
    // Renders interleaved stereo 16-bit frames, starting each scheduled event
    // at its frame; advances the position.
    void render(std::int16_t* out, std::int64_t frames);
    // Notes outside the schedule, heard from the next rendered frame.
    void note_on(int channel, int program, int key, int velocity);
    void note_off(int channel, int key);
    void all_off();

  private:
    struct Handle;
    std::unique_ptr<Handle> h_;
    std::shared_ptr<const MusicSchedule> schedule_;
    std::size_t next_ = 0;
    std::int64_t frame_ = 0;
};

// The whole song as a canonical 48 kHz stereo PCM16 WAV, as the players hear it.
QByteArray render_music_wav(const MusicDocument& document, const QString& sound_font);

}  // namespace talvenor

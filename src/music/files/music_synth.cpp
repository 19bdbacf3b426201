/*
 * Turns a music document into 48 kHz sound. The timeline converts ticks to output frames, the
 * schedule lists note events in frame order, and the synthesizer walks that list with a cursor
 * while it renders. The frame position and the cursor must agree, so a new schedule or a jump goes
 * through seek, which sets both. The WAV export runs the same chain once from start to end.
 */
#include "music/files/music_synth.h"

#include <fluidsynth.h>

#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace talvenor {

// Builds one segment per tempo, each holding its start time in microseconds times ppq. Leaving out
// the division keeps the sums exact, so rounding does not build up over many tempo changes. At ppq
// 480 and 500000 µs a quarter, a change at tick 960 stores 480000000, which is one second.
MusicTimeline::MusicTimeline(const MusicDocument& document) : ppq_(document.ppq) {
    std::vector<MusicTempo> tempos = document.tempos;
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const MusicTempo& a, const MusicTempo& b) { return a.tick < b.tick; });
    // Before the first change, and without any, MIDI's default of 120 quarters a minute.
    segments_.push_back({0, 500000, 0});
    for (const MusicTempo& t : tempos) {
        Segment& last = segments_.back();
        // A tempo at tick 0 replaces the default, and of several at one tick the last in document
        // order wins, which is why the sort is stable.
        if (t.tick == last.tick) {
            last.us_per_quarter = t.us_per_quarter;
            continue;
        }
        const __int128 us =
            last.scaled_us + __int128(t.tick - last.tick) * __int128(last.us_per_quarter);
        segments_.push_back({t.tick, t.us_per_quarter, us});
    }
}

// Needs a timeline built from a document and a tick of at least 0, as the step back from
// upper_bound relies on the segment at tick 0. A tick right on a change uses the new tempo. The
// result rounds down: at ppq 480 and 500000 µs a quarter, each tick is exactly 50 frames.
std::int64_t MusicTimeline::frame_of(std::int64_t tick) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                               [](std::int64_t t, const Segment& s) { return t < s.tick; });
    const Segment& s = *std::prev(it);
    const __int128 scaled = s.scaled_us + __int128(tick - s.tick) * __int128(s.us_per_quarter);
    // frames = µs × 48000 / 1e6, with µs = scaled / ppq
    return std::int64_t(scaled * kSynthRate / (__int128(1000000) * ppq_));
}

// Rounds down as well, so a round trip can lose a tick: at ppq 480 and 500001 µs a quarter, tick 1
// gives frame 50, and frame 50 gives tick 0.
std::int64_t MusicTimeline::tick_of(std::int64_t frame) const {
    const __int128 scaled = __int128(frame) * 1000000 * ppq_ / kSynthRate;
    auto it = std::upper_bound(segments_.begin(), segments_.end(), scaled,
                               [](__int128 v, const Segment& s) { return v < s.scaled_us; });
    const Segment& s = *std::prev(it);
    return s.tick + std::int64_t((scaled - s.scaled_us) / s.us_per_quarter);
}

std::shared_ptr<const MusicSchedule> schedule_music(const MusicDocument& document) {
    auto out = std::make_shared<MusicSchedule>();
    out->timeline = MusicTimeline(document);
    out->frames = out->timeline.frame_of(document.length_ticks);
    out->programs.fill(-1);
    const bool anySolo = std::any_of(document.tracks.begin(), document.tracks.end(),
                                     [](const MusicTrack& t) { return t.solo; });
    std::size_t count = 0;
    for (const MusicTrack& t : document.tracks) count += t.notes.size();
    out->events.reserve(count * 2);
    for (const MusicTrack& track : document.tracks) {
        // Solo outranks mute: a track with both flags is heard.
        if (anySolo ? !track.solo : track.mute) continue;
        const int channel = int(track.channel & 15);
        // The first heard track on a channel chooses its program; later tracks on that channel
        // play with it too.
        if (out->programs[std::size_t(channel)] < 0)
            out->programs[std::size_t(channel)] = int(track.program);
        for (const MusicNote& n : track.notes) {
            // A note's own channel takes precedence over its track's, so a note may land on a
            // channel that has no program set here.
            const auto ch = std::uint8_t(n.channel ? *n.channel & 15 : channel);
            const auto key = std::uint8_t(n.pitch);
            // Notes that run past the end of the song are cut at its length.
            const std::int64_t end = std::min(n.tick + n.duration, document.length_ticks);
            out->events.push_back(
                {out->timeline.frame_of(n.tick), 1, ch, key, std::uint8_t(n.velocity)});
            out->events.push_back({out->timeline.frame_of(end), 0, ch, key, 0});
        }
    }
    // At the same frame a note ends before the next one starts, so a repeated
    // pitch is struck again rather than cut off.
    std::stable_sort(out->events.begin(), out->events.end(),
                     [](const SynthEvent& a, const SynthEvent& b) {
                         return a.frame != b.frame ? a.frame < b.frame : a.on < b.on;
                     });
    return out;
}

QStringList sound_font_locations() {
    return {QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2"),
            QStringLiteral("/usr/share/sounds/sf2/default-GM.sf2"),
            QStringLiteral("/usr/share/soundfonts/default.sf2"),
            QStringLiteral("/usr/share/sounds/sf2/FluidR3_GM.sf2")};
}

// An unusable choice falls through to the usual places without an error. The empty result makes
// the MusicSynth constructor throw.
QString find_sound_font(const QString& chosen) {
    auto usable = [](const QString& path) {
        const QFileInfo info(path);
        return info.isFile() && info.isReadable();
    };
    if (!chosen.isEmpty() && usable(chosen)) return chosen;
    for (const QString& path : sound_font_locations())
        if (usable(path)) return path;
    return {};
}

struct MusicSynth::Handle {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int font = -1;
    // The synth goes first because it was created from the settings. The null tests cover a
    // constructor that threw halfway.
    ~Handle() {
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

MusicSynth::MusicSynth(const QString& sound_font) : h_(std::make_unique<Handle>()) {
    // The log functions are global to the library, so they are set once per process.
    static const bool quiet = [] {
        // Its diagnostics would go to the terminal; failures are reported here instead.
        for (int level : {FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
        return true;
    }();
    (void)quiet;
    h_->settings = new_fluid_settings();
    // Settings must be in place before the synth is created from them. The rate has to match the
    // one the schedule's frames are counted in.
    fluid_settings_setnum(h_->settings, "synth.sample-rate", kSynthRate);
    fluid_settings_setnum(h_->settings, "synth.gain", 0.5);
    // Dry sound: what is heard starts and ends where the notes do.
    fluid_settings_setint(h_->settings, "synth.reverb.active", 0);
    fluid_settings_setint(h_->settings, "synth.chorus.active", 0);
    h_->synth = new_fluid_synth(h_->settings);
    if (!h_->synth) throw MusicSynthError("synthesizer could not start");
    if (sound_font.isEmpty()) throw MusicSynthError("no sound font");
    h_->font = fluid_synth_sfload(h_->synth, QFile::encodeName(sound_font).constData(), 1);
    if (h_->font == FLUID_FAILED) throw MusicSynthError("sound font could not be loaded");
}

// Defined here because unique_ptr needs the complete Handle to delete it.
MusicSynth::~MusicSynth() = default;

void MusicSynth::set_schedule(std::shared_ptr<const MusicSchedule> schedule) {
    schedule_ = std::move(schedule);
    seek(0);
}

// Events exactly at the target frame are still to come and will play. A note that began earlier is
// not struck again, so it stays silent after the jump.
void MusicSynth::seek(std::int64_t frame) {
    all_off();
    frame_ = frame;
    next_ = 0;
    if (!schedule_) return;
    // Sent again on each seek, since note_on may have switched a channel to another program.
    for (int ch = 0; ch < 16; ++ch)
        if (schedule_->programs[std::size_t(ch)] >= 0)
            fluid_synth_program_change(h_->synth, ch, schedule_->programs[std::size_t(ch)]);
    const auto& ev = schedule_->events;
    next_ = std::size_t(
        std::lower_bound(ev.begin(), ev.end(), frame,
                         [](const SynthEvent& e, std::int64_t f) { return e.frame < f; }) -
        ev.begin());
}

// Splits the block at event frames so that notes start on their exact frame, not at block edges.
// With 512 frames asked for at position 0 and an event at 100, it renders 100, sends the event,
// then renders 412.
void MusicSynth::render(std::int16_t* out, std::int64_t frames) {
    while (frames > 0) {
        std::int64_t run = frames;
        if (schedule_) {
            const auto& ev = schedule_->events;
            while (next_ < ev.size() && ev[next_].frame <= frame_) {
                const SynthEvent& e = ev[next_++];
                if (e.on)
                    fluid_synth_noteon(h_->synth, e.channel, e.key, e.velocity);
                else
                    fluid_synth_noteoff(h_->synth, e.channel, e.key);
            }
            // Due events were consumed above, so the next one lies ahead and run is at least 1;
            // the loop therefore advances.
            if (next_ < ev.size()) run = std::min(run, ev[next_].frame - frame_);
        }
        // Left and right share one buffer, at offsets 0 and 1 with a stride of 2, which
        // interleaves them.
        fluid_synth_write_s16(h_->synth, int(run), out, 0, 2, out, 1, 2);
        out += run * 2;
        frames -= run;
        frame_ += run;
    }
}

// The program change outlasts the note: scheduled notes on the same channel use it too until a
// seek restores the schedule's program.
void MusicSynth::note_on(int channel, int program, int key, int velocity) {
    fluid_synth_program_change(h_->synth, channel, program);
    fluid_synth_noteon(h_->synth, channel, key, velocity);
}

void MusicSynth::note_off(int channel, int key) {
    fluid_synth_noteoff(h_->synth, channel, key);
}

// Cuts sounds at once, without their release phase.
void MusicSynth::all_off() {
    for (int ch = 0; ch < 16; ++ch) fluid_synth_all_sounds_off(h_->synth, ch);
}

QByteArray render_music_wav(const MusicDocument& document, const QString& sound_font) {
    MusicSynth synth(sound_font);
    synth.set_schedule(schedule_music(document));
    // The length comes from the song, so release tails beyond its last frame are not in the file.
    const std::int64_t frames = synth.schedule()->frames;
    const std::int64_t bytes = frames * 4;
    // Tested before allocating; the whole file stays below 2 GiB, about 3 hours and 6 minutes.
    if (bytes > 0x7fffffffLL - 44) throw MusicSynthError("song too long for a WAV file");
    // Left uninitialized, so the header and render together must fill every byte.
    QByteArray wav(44 + qsizetype(bytes), Qt::Uninitialized);
    char* d = wav.data();
    auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, d + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, d + at); };
    std::memcpy(d, "RIFF", 4);
    // Counts everything after the first 8 bytes: one second of sound has 192000 data bytes and
    // stores 192036 here.
    put32(4, quint32(36 + bytes));
    std::memcpy(d + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, kSynthRate);
    put32(28, kSynthRate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(d + 36, "data", 4);
    put32(40, quint32(bytes));
    synth.render(reinterpret_cast<std::int16_t*>(d + 44), frames);
    return wav;
}

}  // namespace talvenor

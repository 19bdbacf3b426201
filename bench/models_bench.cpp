// Speed of the document models against plain baselines measured in the same
// run: memory copies for pixel previews and compositing, the JSON parser and
// std::sort for music, and a full-size batch for audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "audio/audio_operations.h"
#include "music/music_operations.h"
#include "pixel/pixel_composite.h"
#include "pixel/pixel_operations.h"

using namespace talvenor;

namespace {

// ---- pixel: 128 × 128, 8 layers, 16 frames (the largest valid document)

const PixelDocument& largest_pixel() {
    // Built on the first call and then shared read-only. The benchmarks call this before their
    // loops, so building it is not timed.
    static const PixelDocument doc = [] {
        Json j = {{"kind", "talvenor.pixel"},
                  {"v", 1},
                  {"canvas", Json::array({128, 128})},
                  {"palette", Json::array()},
                  {"transparent_index", 0},
                  {"layers", Json::array()},
                  {"frames", Json::array()}};
        j["palette"].push_back("#00000000");
        // Fills entries 1 to 255 with distinct opaque colours, padding the last channel to two hex
        // digits: 10 gives #10200aff and 200 gives #1020c8ff.
        for (int i = 1; i < 256; ++i)
            j["palette"].push_back("#1020" + std::string(i < 16 ? "0" : "") + [&] {
                // Room for two hex digits and the terminator, enough for values up to 255.
                char b[3];
                std::snprintf(b, sizeof b, "%x", i);
                return std::string(b);
            }() + "ff");
        // A fixed seed, so each run measures the same document.
        std::mt19937 rng(7);
        Json cels = Json::object();
        for (int l = 0; l < 8; ++l) {
            std::string id = "layer" + std::to_string(l);
            j["layers"].push_back({{"id", id}, {"name", id}, {"visible", true}});
            Json cel = Json::array();
            // A cell is set to index 0, the transparent one, one time in four, and the other draw
            // can give 0 as well, so slightly more than a quarter of the cells are transparent.
            for (int p = 0; p < 128 * 128; ++p) cel.push_back(rng() % 4 == 0 ? 0 : rng() % 256);
            cels[id] = cel;
        }
        // The sixteen frames get the same cels, so the choice of frame in a benchmark does not
        // change the pixels it works on.
        for (int f = 0; f < 16; ++f)
            j["frames"].push_back(
                {{"id", "frame" + std::to_string(f)}, {"duration_ms", 100}, {"cels", cels}});
        return validate_pixel_document(j);
    }();
    return doc;
}

void BM_PixelCelMemoryCopy(benchmark::State& state) {
    const PixelDocument& doc = largest_pixel();
    std::vector<std::vector<PixelCel>> cels;
    // Gathers the cels before the loop, leaving names, palette and frame data out of the copy that
    // is timed.
    for (const auto& f : doc.frames) cels.push_back(f.cels);
    for (auto _ : state) {
        auto copy = cels;
        benchmark::DoNotOptimize(copy.data());
    }
    // 16 frames x 8 layers x 128 x 128 cells, one byte each. The figure is written out, so it has
    // to change with the document's dimensions.
    state.SetBytesProcessed(state.iterations() * 2097152);
}
BENCHMARK(BM_PixelCelMemoryCopy);

void BM_PixelSetPixelsPreview(benchmark::State& state) {
    const PixelDocument& doc = largest_pixel();
    Json pixels = Json::array();
    // Fills rows from the top left: 128 pixels make one full row, 1024 make eight. Pixel 300 falls
    // on x 44, y 2 with index 44.
    for (int i = 0; i < state.range(0); ++i)
        pixels.push_back({{"x", i % 128}, {"y", (i / 128) % 128}, {"index", i % 256}});
    Json ops = Json::array({{{"op", "set_pixels"},
                             {"frame_id", "frame15"},
                             {"layer_id", "layer7"},
                             {"pixels", pixels}}});
    // The preview leaves doc as it is and returns a new document, so each iteration starts from
    // the same state.
    for (auto _ : state) {
        PixelDocument out = apply_preview(doc, ops);
        benchmark::DoNotOptimize(out.frames.data());
    }
}
BENCHMARK(BM_PixelSetPixelsPreview)->Arg(1)->Arg(128)->Arg(1024);

// The floor for BM_PixelComposite: copying one frame's eight cels and one RGBA buffer of 65,536
// bytes, with no blending.
void BM_PixelFrameCopy(benchmark::State& state) {
    const PixelDocument& doc = largest_pixel();
    const std::vector<PixelCel>& cels = doc.frames[0].cels;
    std::vector<std::uint8_t> rgba(128 * 128 * 4, 1);
    for (auto _ : state) {
        auto copy = cels;
        auto out = rgba;
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PixelFrameCopy);

void BM_PixelComposite(benchmark::State& state) {
    const PixelDocument& doc = largest_pixel();
    for (auto _ : state) {
        QImage image = composite_image(doc, "frame3");
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PixelComposite);

// ---- music: 65,536 notes over four tracks

const std::string& music_text() {
    // Kept as text so that BM_MusicParseText can time the parser on the very input that the other
    // music benchmarks are built from.
    static const std::string text = [] {
        Json j = to_json(new_music_document());
        j["length_ticks"] = 10000000;
        j["tracks"] = Json::array();
        std::mt19937 rng(11);
        for (int t = 0; t < 4; ++t) {
            Json track = {{"id", "t" + std::to_string(t)},
                          {"name", "Track"},
                          {"channel", t},
                          {"program", 0},
                          {"mute", false},
                          {"solo", false},
                          {"notes", Json::array()}};
            for (int i = 0; i < 16384; ++i) {
                // Distinct pitches per tick slot keep the notes free of nesting.
                track["notes"].push_back({{"id", "n" + std::to_string(t) + "_" + std::to_string(i)},
                                          {"tick", (i / 8) * 480 + (rng() % 4) * 10},
                                          {"pitch", 40 + (i % 8) * 5},
                                          {"duration", 240},
                                          {"velocity", 1 + rng() % 127}});
            }
            j["tracks"].push_back(track);
        }
        return j.dump();
    }();
    return text;
}

const MusicDocument& big_music() {
    static const MusicDocument doc = validate_music_document(Json::parse(music_text()));
    return doc;
}

void BM_MusicParseText(benchmark::State& state) {
    const std::string& text = music_text();
    for (auto _ : state) {
        Json j = Json::parse(text);
        benchmark::DoNotOptimize(j.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_MusicParseText)->Unit(benchmark::kMillisecond);

void BM_MusicValidate(benchmark::State& state) {
    // Parsed outside the loop, so that only validation is timed and can be set against
    // BM_MusicParseText.
    const Json j = Json::parse(music_text());
    for (auto _ : state) {
        MusicDocument doc = validate_music_document(j);
        benchmark::DoNotOptimize(doc.tracks.data());
    }
}
BENCHMARK(BM_MusicValidate)->Unit(benchmark::kMillisecond);

// The id settles ties and is compared as text, so n0_10 sorts before n0_9. Two notes equal in all
// three fields give false both ways, as std::sort requires.
bool note_less(const MusicNote& a, const MusicNote& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.pitch != b.pitch) return a.pitch < b.pitch;
    return a.id < b.id;
}

// Baseline: std::sort of the document's 65,536 notes by (tick, pitch, id).
// Arg 0 sorts them in the order the document holds them (already sorted
// per track, concatenated); arg 1 sorts a shuffled copy.
void BM_MusicSortNotes(benchmark::State& state) {
    std::vector<MusicNote> notes;
    for (const auto& t : big_music().tracks)
        notes.insert(notes.end(), t.notes.begin(), t.notes.end());
    // The fixed seed gives the same shuffle on each run.
    if (state.range(0) == 1) std::shuffle(notes.begin(), notes.end(), std::mt19937(3));
    for (auto _ : state) {
        // std::sort works in place, so each iteration needs a fresh unsorted copy. Copying 65,536
        // notes with their id strings is kept off the clock.
        state.PauseTiming();
        std::vector<MusicNote> copy = notes;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end(), note_less);
        benchmark::DoNotOptimize(copy.data());
        // Frees the sorted notes while the clock is stopped; otherwise their destruction at the
        // end of the scope would be counted as sorting.
        state.PauseTiming();
        copy = {};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MusicSortNotes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The document is full at 65,536 notes, so the preview starts from one note
// fewer and the added note brings it back to the limit.
void BM_MusicNoteAddPreview(benchmark::State& state) {
    // A copy, because big_music() is shared with the other benchmarks and must stay full.
    MusicDocument doc = big_music();
    doc.tracks[3].notes.pop_back();
    // The note goes to t2 although the free place was made in track 3, as the limit counts the
    // whole document. Pitch 100 lies above the 40 to 75 used by the other notes, so it overlaps
    // none of its own pitch.
    Json ops = Json::array({{{"op", "note_add"},
                             {"track_id", "t2"},
                             {"note",
                              {{"id", "added"},
                               {"tick", 960005},
                               {"pitch", 100},
                               {"duration", 10},
                               {"velocity", 64}}}}});
    for (auto _ : state) {
        MusicDocument out = apply_preview(doc, ops);
        benchmark::DoNotOptimize(out.tracks.data());
    }
}
BENCHMARK(BM_MusicNoteAddPreview)->Unit(benchmark::kMillisecond);

// ---- audio: 16 tracks, 32 assets, 256 clips, a 256-operation batch

const AudioDocument& full_audio() {
    static const AudioDocument doc = [] {
        AudioDocument d = new_audio_document();
        d.length_samples = audio::MAX_SAMPLES;
        d.tracks.clear();
        for (int a = 0; a < 32; ++a) {
            // Repeats one hex digit 64 times and then marks the first place with 0 or 1, which
            // makes 32 distinct hashes. Asset 18 gets a 1 followed by 63 twos.
            std::string sha(64, "0123456789abcdef"[a % 16]);
            sha[0] = "0123456789abcdef"[a / 16];
            // The values are matched to the fields of the struct by position, so a change in the
            // order of its fields must be followed here and in the clips below.
            d.assets.push_back({"asset" + std::to_string(a), "take.wav", sha,
                                ".talvenor/assets/" + sha + ".wav", 1000000, 1000000, 2});
        }
        for (int t = 0; t < 16; ++t) {
            AudioTrack track;
            track.id = "track" + std::to_string(t);
            track.name = "Track";
            // Clips last 48,000 samples and start every 96,000, so a gap as long as a clip follows
            // each one. Ids run on across the tracks: track 2, clip 3 is clip35 and uses asset5.
            for (int c = 0; c < 16; ++c)
                track.clips.push_back({"clip" + std::to_string(t * 16 + c),
                                       "asset" + std::to_string((t + c) % 32),
                                       0,
                                       48000,
                                       c * 96000,
                                       {1.0, false},
                                       100,
                                       100,
                                       false});
            d.tracks.push_back(track);
        }
        // Goes through JSON and the validator, so a document that breaks the rules is not
        // measured.
        return validate_audio_document(to_json(d));
    }();
    return doc;
}

void BM_AudioBatch256(benchmark::State& state) {
    const AudioDocument& doc = full_audio();
    Json ops = Json::array();
    // Each of the 256 clips is picked once: i 37 gives track5 and clip82. As 16 is a multiple of
    // 4, i % 4 depends on the track alone, so a track receives sixteen operations of one kind;
    // track5 gets clip_update alone.
    for (int i = 0; i < 256; ++i) {
        const std::string track = "track" + std::to_string(i % 16);
        const std::string clip = "clip" + std::to_string((i % 16) * 16 + (i / 16) % 16);
        switch (i % 4) {
            case 0:
                // Successive moves in a track are 16 apart in i, so its clips end up starting 16
                // samples apart, from 5,000,000 on.
                ops.push_back({{"op", "clip_move"},
                               {"track_id", track},
                               {"clip_id", clip},
                               {"timeline_start", 5000000 + i}});
                break;
            case 1:
                ops.push_back({{"op", "clip_update"},
                               {"track_id", track},
                               {"clip_id", clip},
                               {"changes", {{"gain", 0.5}}}});
                break;
            case 2:
                // The trimmed part ends at source sample 40,010, inside the asset's 1,000,000
                // frames, and is still longer than the two fades of 100.
                ops.push_back({{"op", "clip_trim"},
                               {"track_id", track},
                               {"clip_id", clip},
                               {"source_start", 10},
                               {"length", 40000}});
                break;
            default:
                // Addresses the track and leaves the chosen clip aside. The track is muted by the
                // first of its sixteen updates, and the other fifteen set the same value again.
                ops.push_back(
                    {{"op", "track_update"}, {"track_id", track}, {"changes", {{"mute", true}}}});
                break;
        }
    }
    for (auto _ : state) {
        AudioDocument out = apply_preview(doc, ops);
        benchmark::DoNotOptimize(out.tracks.data());
    }
}
BENCHMARK(BM_AudioBatch256)->Unit(benchmark::kMicrosecond);

void BM_AudioValidate(benchmark::State& state) {
    // The conversion to JSON is done once, before the loop, so that the time is the validator's
    // own.
    const Json j = to_json(full_audio());
    for (auto _ : state) {
        AudioDocument doc = validate_audio_document(j);
        benchmark::DoNotOptimize(doc.tracks.data());
    }
}
BENCHMARK(BM_AudioValidate)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies a main that creates no Qt application object, unlike the other benches. QImage works
// without one, but a benchmark that needs widgets or pixmaps cannot be added here as it stands.
BENCHMARK_MAIN();

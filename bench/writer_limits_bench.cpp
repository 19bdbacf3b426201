// The writer with big audio: decoding a long high-rate IMA-ADPCM WAV (run it
// alone under /usr/bin/time -v to see the peak memory); one-operation applies
// on 8 tracks of 5 minutes against rendering only the frames they change; and
// the disk a one-clip gain change adds per revision.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <vector>

#include "audio/audio_contract.h"
#include "audio_codec.h"
#include "base/uuid.h"
#include "project_store.h"
#include "writer.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {

// A stereo IMA-ADPCM WAV of `seconds` at `rate`, written by libsndfile.
QByteArray adpcm_wav(int rate, int seconds) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path() + "/in.wav");
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM;
    SNDFILE* f = sf_open(path.constData(), SFM_WRITE, &info);
    std::vector<float> block(std::size_t(rate) * 2);
    for (int s = 0; s < seconds; ++s) {
        for (int i = 0; i < rate; ++i) {
            const float v = 0.5f * float(std::sin(2 * M_PI * 440.0 * (s * rate + i) / rate));
            block[std::size_t(2 * i)] = v;
            block[std::size_t(2 * i + 1)] = -v;
        }
        sf_writef_float(f, block.data(), rate);
    }
    sf_close(f);
    QFile file(dir.path() + "/in.wav");
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// 60 s at 768 kHz: a 46 MB file, resampled to 48 kHz.
void BM_DecodeLongAdpcm(benchmark::State& state) {
    const QByteArray bytes = adpcm_wav(768000, 60);
    state.counters["file_mb"] = double(bytes.size()) / 1e6;
    for (auto _ : state) {
        const PcmAudio audio = decode_wav(bytes);
        benchmark::DoNotOptimize(audio.samples.data());
    }
}
BENCHMARK(BM_DecodeLongAdpcm)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int kTracks = 8;
constexpr int kClipsPerTrack = 31;            // 248 clips
constexpr std::int64_t kClipFrames = 464000;  // 9.67 s; 31 of them fill 5 minutes
constexpr std::int64_t kLength = 14400000;    // 5 minutes

// An audio document of 8 tracks x 5 minutes, 31 clips on each track, made by
// a writer that owns a project in a temporary folder.
struct LongMix {
    QTemporaryDir dir;
    std::optional<ProjectStore> store;
    WriterRole role;
    std::optional<FileLock> lock;
    std::optional<Writer> writer;
    std::string doc;
    long long rev = 0;

    LongMix() {
        store.emplace(dir.path());
        role.sid = new_uuid4().toStdString();
        role.owner = true;
        lock = store->claim_ownership(role.sid);
        writer.emplace(*store, role);
        writer->open_session();
        const Json made = writer->call(
            "doc", Json{{"action", "new"}, {"mode", "audio"}, {"length_samples", kLength}});
        doc = made["doc"]["id"].get<std::string>();
        rev = made["doc"]["rev"].get<long long>();
        QDir(dir.path()).mkpath("in");
        Json imports = Json::array(), ops = Json::array();
        for (int t = 0; t < kTracks; ++t) {
            PcmAudio tone;
            tone.channels = 2;
            tone.frames = kClipFrames;
            for (std::int64_t f = 0; f < kClipFrames; ++f) {
                const float v = 0.2f * float(std::sin(0.01 * double(f) * (t + 1)));
                tone.samples.insert(tone.samples.end(), {v, -v});
            }
            QFile file(dir.path() + "/in/a" + QString::number(t) + ".wav");
            file.open(QIODevice::WriteOnly);
            file.write(encode_wav_pcm16(tone));
            file.close();
            const std::string n = std::to_string(t);
            imports.push_back(Json{{"op", "asset_import"},
                                   {"path", "in/a" + n + ".wav"},
                                   {"asset_id", "a" + n},
                                   {"clip_id", "imported" + n},
                                   {"start_sample", 0}});
            ops.push_back(
                Json{{"op", "clip_delete"}, {"track_id", "track_1"}, {"clip_id", "imported" + n}});
            if (t > 0)
                ops.push_back(Json{{"op", "track_add"},
                                   {"track", Json{{"id", "t" + n},
                                                  {"name", "Track " + n},
                                                  {"gain", 1},
                                                  {"mute", false},
                                                  {"solo", false},
                                                  {"clips", Json::array()}}}});
        }
        apply(imports);
        apply(ops);
        Json clips = Json::array();
        for (int t = 0; t < kTracks; ++t)
            for (int c = 0; c < kClipsPerTrack; ++c)
                clips.push_back(Json{{"op", "clip_add"},
                                     {"track_id", t == 0 ? "track_1" : "t" + std::to_string(t)},
                                     {"clip", clip(t, c, 1.0)}});
        apply(clips);
    }
    static std::string clip_id(int t, int c) {
        return "c" + std::to_string(t) + "_" + std::to_string(c);
    }
    static Json clip(int t, int c, double gain) {
        return Json{{"id", clip_id(t, c)},
                    {"asset_id", "a" + std::to_string(t)},
                    {"source_start", 0},
                    {"length", kClipFrames},
                    {"timeline_start", c * kClipFrames},
                    {"gain", gain},
                    {"fade_in", 0},
                    {"fade_out", 0},
                    {"mute", false}};
    }
    // One apply; returns its wall time in seconds.
    double apply(const Json& ops) {
        const Json args{{"audio_ops", ops},
                        {"edit", Json{{"sid", role.sid},
                                      {"doc", doc},
                                      {"base_rev", rev},
                                      {"request_id", new_uuid4().toStdString()}}}};
        const auto t0 = std::chrono::steady_clock::now();
        const Json result = writer->call("apply", args);
        const auto t1 = std::chrono::steady_clock::now();
        if (result.value("ok", false) != true)
            throw std::runtime_error("apply refused: " + result.dump().substr(0, 300));
        rev = result["doc"]["rev"].get<long long>();
        return std::chrono::duration<double>(t1 - t0).count();
    }
    // The gain of the clip in the middle of track 4, as one operation.
    static Json gain_op(double gain) {
        return Json::array({Json{{"op", "clip_update"},
                                 {"track_id", "t3"},
                                 {"clip_id", clip_id(3, 15)},
                                 {"changes", Json{{"gain", gain}}}}});
    }
    // Bytes the project's store takes on disk.
    long long disk_bytes() const {
        long long total = 0;
        QDirIterator it(dir.path() + "/.talvenor", QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            struct stat st {};
            if (::stat(QFile::encodeName(it.next()).constData(), &st) == 0)
                total += (long long)st.st_blocks * 512;
        }
        return total;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rendering only the frames a one-clip gain change touches, to PCM16: the
// least any apply of that change has to do.
double render_changed_range(const AudioDocument& doc, const AssetSamples& assets) {
    const std::int64_t first = 15 * kClipFrames;
    const auto t0 = std::chrono::steady_clock::now();
    PcmAudio range;
    range.channels = 2;
    range.frames = kClipFrames;
    range.samples = mix_range(doc, assets, first, first + kClipFrames);
    benchmark::DoNotOptimize(encode_wav_pcm16(range));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One clip's gain changed on 8 tracks x 5 minutes, and the same change's
// frames rendered alone; the counter ratio is apply / range (held to <= 2).
void BM_AudioOneOpApply(benchmark::State& state) {
    LongMix mix;
    const Json source = mix.writer->call("inspect", Json{{"lod", "full"}})["document"];
    const AudioDocument doc = validate_audio_document(source);
    std::vector<PcmAudio> tones;
    for (int t = 0; t < kTracks; ++t) {
        QFile file(mix.dir.path() + "/in/a" + QString::number(t) + ".wav");
        file.open(QIODevice::ReadOnly);
        tones.push_back(decode_wav(file.readAll()));
    }
    AssetSamples assets;
    for (int t = 0; t < kTracks; ++t) assets["a" + std::to_string(t)] = &tones[std::size_t(t)];
    std::vector<double> applies, ranges;
    int i = 0;
    for (auto _ : state) {
        const double seconds = mix.apply(LongMix::gain_op(0.5 + 0.01 * (++i % 50)));
        applies.push_back(seconds);
        ranges.push_back(render_changed_range(doc, assets));
        state.SetIterationTime(seconds);
    }
    state.counters["apply_ms"] = median(applies) * 1e3;
    state.counters["range_ms"] = median(ranges) * 1e3;
    state.counters["ratio"] = median(applies) / median(ranges);
}
BENCHMARK(BM_AudioOneOpApply)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The disk one more revision of a one-clip gain change takes, once the old
// revisions' mixes are past what is kept, against the bytes of the frames it
// changes (the counter ratio is held to <= 2).
void BM_DiskPerGainRevision(benchmark::State& state) {
    LongMix mix;
    int i = 0;
    // Past the old mixes kept, so every revision adds one and drops one.
    for (int k = 0; k < int(kKeptDerivedRevisions) + 2; ++k)
        mix.apply(LongMix::gain_op(0.5 + 0.01 * (++i % 50)));
    const long long before = mix.disk_bytes();
    int revisions = 0;
    for (auto _ : state) {
        mix.apply(LongMix::gain_op(0.5 + 0.01 * (++i % 50)));
        ++revisions;
    }
    const double perRevision = double(mix.disk_bytes() - before) / revisions;
    const double changed = double(kClipFrames) * 2 * 2;
    state.counters["bytes_per_revision"] = perRevision;
    state.counters["changed_range_bytes"] = changed;
    state.counters["ratio"] = perRevision / changed;
}
BENCHMARK(BM_DiskPerGainRevision)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

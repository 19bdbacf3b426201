// Time from a music action to its first audible sample on a real sound
// server: Play on a song at the note limit, and a note sounded while editing.
// A private PulseAudio daemon's null sink plays it; parec, recording that
// sink's monitor, tells when the sound arrived. Each iteration's time is that delay.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <cmath>
#include <cstdio>

#include "music/editor/music_playback.h"
#include "support/pulse_daemon.h"

using namespace talvenor;

namespace {

template <typename Done>
bool pump_until(Done done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

qsizetype first_audible(const std::vector<float>& left, qsizetype from) {
    for (qsizetype i = from; i < qsizetype(left.size()); ++i)
        if (std::fabs(left[std::size_t(i)]) > 0.01f) return i;
    return -1;
}

// 65,536 notes in a row of sixteenths over four octaves, the first at tick 0.
std::shared_ptr<const MusicDocument> full_song() {
    MusicDocument d = new_music_document();
    MusicTrack& t = d.tracks.front();
    t.notes.clear();
    for (std::int64_t i = 0; i < std::int64_t(music::MAX_NOTES); ++i) {
        MusicNote n;
        n.id = "n" + std::to_string(i);
        n.tick = i * 120;
        n.pitch = 48 + i % 48;
        n.duration = 120;
        n.velocity = 110;
        t.notes.push_back(n);
    }
    d.length_ticks = std::int64_t(music::MAX_NOTES) * 120;
    validate_music_document(d);
    return std::make_shared<const MusicDocument>(std::move(d));
}

// Runs one action per iteration and times it to the first audible sample.
template <typename Reset, typename Act>
void time_to_sound(benchmark::State& state, Reset reset, Act act) {
    test::MonitorRecorder recorder;
    if (!recorder.start()) {
        state.SkipWithError("parec did not start");
        return;
    }
    pump_until([] { return false; }, 300);
    for (auto _ : state) {
        reset();
        pump_until([] { return false; }, 600);
        const qsizetype from = recorder.frames();
        const double acted = double(recorder.now_ms());
        act();
        qsizetype onset = -1;
        if (!pump_until(
                [&] {
                    onset = first_audible(recorder.left(), from);
                    return onset >= 0;
                },
                3000)) {
            state.SkipWithError("nothing reached the sink");
            return;
        }
        state.SetIterationTime((recorder.time_of_frame(onset) - acted) / 1000.0);
    }
    recorder.stop();
}

void BM_PlayToFirstAudibleSample(benchmark::State& state) {
    MusicPlayback player;
    player.load(full_song(), QStringLiteral("full"));
    time_to_sound(
        state, [&] { player.stop(); }, [&] { player.play(); });
    player.stop();
}
BENCHMARK(BM_PlayToFirstAudibleSample)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_PlacedNoteHeard(benchmark::State& state) {
    MusicPlayback player;
    // A person places notes one after another: the output is already open.
    player.audition(0, 0, 69);
    int pitch = 60;
    // Between notes the last one's release fades out; the output stays open.
    time_to_sound(
        state, [] { pump_until([] { return false; }, 1000); },
        [&] { player.audition(0, 0, pitch = 60 + (pitch - 59) % 24); });
    player.shutdown();
}
BENCHMARK(BM_PlacedNoteHeard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    test::PulseDaemon daemon;
    const QString why = daemon.start();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(why));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

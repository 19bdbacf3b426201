// Time from Play to the first audible sample: the player starts a committed
// mix (a full-scale tone from its first sample) on a private PulseAudio
// daemon's null sink, and parec, recording that sink's monitor, tells when
// the tone arrived there. Each iteration's time is that delay.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <cmath>
#include <cstdio>

#include "audio/editor/audio_playback.h"
#include "support/audio_session.h"
#include "support/pulse_daemon.h"

using namespace talvenor;

namespace {

// Runs the event loop until done() or the time-out; false on time-out.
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
        if (std::fabs(left[std::size_t(i)]) > 0.05f) return i;
    return -1;
}

void BM_PlayToFirstAudibleSample(benchmark::State& state) {
    const QByteArray mix = test::pcm16_wav(48000, 2, [](std::int64_t f, int) {
        return 0.5 * std::sin(2 * M_PI * 440.0 * double(f) / 48000.0 + M_PI / 2);
    });
    AudioPlayback player;
    player.load(mix, QStringLiteral("tone"));
    test::MonitorRecorder recorder;
    if (!recorder.start()) {
        state.SkipWithError("parec did not start");
        return;
    }
    pump_until([] { return false; }, 300);
    for (auto _ : state) {
        player.stop();
        pump_until([] { return false; }, 300);
        const qsizetype from = recorder.frames();
        const double clicked = double(recorder.now_ms());
        player.play();
        if (player.state() != QLatin1String("playing")) {
            state.SkipWithError("the player did not start");
            return;
        }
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
        state.SetIterationTime((recorder.time_of_frame(onset) - clicked) / 1000.0);
    }
    player.stop();
    recorder.stop();
}
BENCHMARK(BM_PlayToFirstAudibleSample)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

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

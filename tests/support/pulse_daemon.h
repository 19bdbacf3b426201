// A private sound server for tests and benchmarks on machines without a
// sound card: a PulseAudio daemon of our own, in a private runtime folder,
// with one null sink that this process uses as its default output, and a
// recorder of that sink's monitor so what was played can be checked.
#pragma once

#include <signal.h>
#include <sys/prctl.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace talvenor::test {

inline constexpr int kSinkRate = 48000;
inline const char* const kSinkName = "talvenor_test";

class PulseDaemon {
  public:
    PulseDaemon() = default;
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;
    ~PulseDaemon() { stop(); }

    // Starts the daemon and points this process's sound clients at it.
    // Returns an empty string when it runs, otherwise why it could not start.
    // Call before anything in this process touches audio devices.
    QString start() {
        if (!runtime_.isValid()) return QStringLiteral("no temporary folder");
        QFile::setPermissions(runtime_.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString server = QStringLiteral("unix:") + runtime_.path() + "/pulse/native";
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        qputenv("PULSE_RUNTIME_PATH", (runtime_.path() + "/pulse").toUtf8());
        qputenv("PULSE_SERVER", server.toUtf8());
        qputenv("PULSE_SINK", kSinkName);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Keeps the daemon's cookie and state out of the user's home.
        env.insert(QStringLiteral("HOME"), runtime_.path());
        daemon_ = std::make_unique<QProcess>();
        daemon_->setProcessEnvironment(env);
        daemon_->setProcessChannelMode(QProcess::MergedChannels);
        // A test that crashes must not leave the daemon behind.
        daemon_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        daemon_->start(
            QStringLiteral("pulseaudio"),
            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "--log-level=error", "-L", "module-native-protocol-unix", "-L",
             QStringLiteral("module-null-sink sink_name=%1 rate=%2 channels=2 "
                            "sink_properties=device.description=Talvenor-Test")
                 .arg(QLatin1String(kSinkName))
                 .arg(kSinkRate)});
        if (!daemon_->waitForStarted(10000))
            return QStringLiteral("pulseaudio did not start: ") + daemon_->errorString();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 15000) {
            if (daemon_->state() != QProcess::Running)
                return QStringLiteral("pulseaudio exited: ") +
                       QString::fromUtf8(daemon_->readAll());
            QProcess info;
            info.start(QStringLiteral("pactl"), {"info"});
            if (info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit &&
                info.exitCode() == 0)
                return QString();
            QThread::msleep(100);
        }
        return QStringLiteral("pulseaudio did not answer: ") +
               QString::fromUtf8(daemon_->readAll());
    }

    void stop() {
        if (!daemon_) return;
        if (daemon_->state() != QProcess::NotRunning) {
            daemon_->terminate();
            if (!daemon_->waitForFinished(5000)) {
                daemon_->kill();
                daemon_->waitForFinished(5000);
            }
        }
        daemon_.reset();
    }

    bool running() const { return daemon_ && daemon_->state() == QProcess::Running; }

  private:
    QTemporaryDir runtime_;
    std::unique_ptr<QProcess> daemon_;
};

// Records the null sink's monitor (48 kHz stereo PCM16) while it runs, and
// remembers when each piece arrived, so a sample can be placed in time.
class MonitorRecorder {
  public:
    ~MonitorRecorder() { stop(); }

    bool start() {
        clock_.start();
        proc_ = std::make_unique<QProcess>();
        proc_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QObject::connect(proc_.get(), &QProcess::readyReadStandardOutput, proc_.get(),
                         [this] { take(); });
        proc_->start(QStringLiteral("parec"),
                     {QStringLiteral("--device=%1.monitor").arg(QLatin1String(kSinkName)),
                      QStringLiteral("--rate=%1").arg(kSinkRate), "--channels=2", "--format=s16le",
                      "--latency-msec=10", "--raw"});
        return proc_->waitForStarted(5000);
    }

    void stop() {
        if (!proc_) return;
        take();
        proc_->terminate();
        if (!proc_->waitForFinished(3000)) proc_->kill();
        proc_->waitForFinished(3000);
        take();
        proc_.reset();
    }

    // Left channel as floats in full-scale units.
    std::vector<float> left() const {
        std::vector<float> out;
        const auto* s = reinterpret_cast<const std::int16_t*>(bytes_.constData());
        const qsizetype frames = bytes_.size() / 4;
        out.reserve(std::size_t(frames));
        for (qsizetype i = 0; i < frames; ++i) out.push_back(float(s[2 * i]) / 32768.0f);
        return out;
    }
    qsizetype frames() const { return bytes_.size() / 4; }

    // When the frame with this index reached the sink, in ms of this
    // recorder's clock: the arrival of the piece that held it, less the audio
    // after it in that piece. parec hands each piece over as soon as it is
    // full, so this errs late by at most its 10 ms fragment.
    double time_of_frame(qsizetype frame) const {
        for (const auto& [endFrame, at] : arrivals_)
            if (endFrame > frame) return double(at) - double(endFrame - frame) * 1000.0 / kSinkRate;
        return -1;
    }
    qint64 now_ms() const { return clock_.elapsed(); }

  private:
    void take() {
        if (!proc_) return;
        const QByteArray chunk = proc_->readAllStandardOutput();
        if (chunk.isEmpty()) return;
        bytes_ += chunk;
        arrivals_.emplace_back(bytes_.size() / 4, clock_.elapsed());
    }

    std::unique_ptr<QProcess> proc_;
    QByteArray bytes_;
    QElapsedTimer clock_;
    std::vector<std::pair<qsizetype, qint64>> arrivals_;
};

// A stretch of the recording where something was heard.
struct HeardSegment {
    qsizetype first = 0;   // frame index
    qsizetype last = 0;    // one past the end
    double frequency = 0;  // from positive-going zero crossings
    double rms = 0;
    double seconds() const { return double(last - first) / kSinkRate; }
};

// Splits a recording into sounding stretches (10 ms blocks above the
// threshold, gaps shorter than min_gap_ms joined).
inline std::vector<HeardSegment> heard_segments(const std::vector<float>& samples,
                                                double threshold = 0.02, int min_gap_ms = 30) {
    const qsizetype block = kSinkRate / 100;
    std::vector<HeardSegment> out;
    const qsizetype gapBlocks = min_gap_ms / 10;
    qsizetype silentRun = 0;
    for (qsizetype b = 0; b * block < qsizetype(samples.size()); ++b) {
        const qsizetype from = b * block;
        const qsizetype to = std::min<qsizetype>(from + block, qsizetype(samples.size()));
        double sq = 0;
        for (qsizetype i = from; i < to; ++i) sq += double(samples[i]) * samples[i];
        const bool sounding = std::sqrt(sq / double(to - from)) > threshold;
        if (sounding) {
            if (!out.empty() && silentRun <= gapBlocks &&
                out.back().last >= from - silentRun * block)
                out.back().last = to;
            else
                out.push_back({from, to});
            silentRun = 0;
        } else {
            ++silentRun;
        }
    }
    // Trim each stretch to its first and last sample above the threshold.
    for (HeardSegment& s : out) {
        while (s.first < s.last && std::fabs(samples[s.first]) < threshold) ++s.first;
        while (s.last > s.first && std::fabs(samples[s.last - 1]) < threshold) --s.last;
        double sq = 0;
        int crossings = 0;
        for (qsizetype i = s.first; i < s.last; ++i) {
            sq += double(samples[i]) * samples[i];
            if (i > s.first && samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
        }
        s.rms = s.last > s.first ? std::sqrt(sq / double(s.last - s.first)) : 0;
        s.frequency = s.seconds() > 0 ? crossings / s.seconds() : 0;
    }
    return out;
}

// The RMS level of samples[from, to).
inline double rms_of(const std::vector<float>& samples, qsizetype from, qsizetype to) {
    double sq = 0;
    for (qsizetype i = from; i < to; ++i)
        sq += double(samples[std::size_t(i)]) * samples[std::size_t(i)];
    return to > from ? std::sqrt(sq / double(to - from)) : 0;
}

// The frequency of samples[from, to) by positive-going zero crossings.
inline double frequency_of(const std::vector<float>& samples, qsizetype from, qsizetype to) {
    int crossings = 0;
    for (qsizetype i = from + 1; i < to; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    return to > from ? crossings * double(kSinkRate) / double(to - from) : 0;
}

}  // namespace talvenor::test

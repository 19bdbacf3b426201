// A video export as the recordings tab lives it. One recording is made by the
// real writer (a 1920 × 1080 document changed every 400 ms for about twelve
// seconds); a tab opens the project's session file and the export is started
// and cancelled with the panel's own buttons, so it runs through the
// controller's recording pool, its progress signal and the system's FFmpeg.
//
// BM_ExportProgress counters:
//   max_gap_ms      largest gap between two progress updates reaching the panel,
//                   counting "Export MP4" → first update and last update → done
//   first_ms        "Export MP4" → first update
//   last_to_end_ms  last update → the export finished (busy cleared)
//   max_bar_gap_ms  the same as max_gap_ms for visible changes of the bar
//   updates, export_s
// BM_ExportCancel counters (arguments: the percent of progress at which cancel
// is pressed, or with 0 the milliseconds after "Export MP4", while the
// recording is loaded and the encoder checked):
//   cancel_ms       "Cancel export" → the export stopped: busy cleared, the
//                   encoder process gone, no temporary folder, no video
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>

#include "controller/controller.h"
#include "raw_mcp.h"
#include "recording/panel/recording_panel.h"
#include "shell/i18n.h"
#include "ui/main_window.h"

using namespace talvenor;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEdits = 30;
constexpr int kEditSpacingMs = 400;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string first_text_object(const Json& items) {
    for (const Json& item : items)
        if (item.value("text", Json()).is_string()) return item["id"].get<std::string>();
    return {};
}

// A stopped recording made by the writer, whose writer has then ended.
struct RecordedProject {
    QTemporaryDir dir;
    QString session;
    QString recording_id;
    QString error;

    RecordedProject() {
        test::RawMcp human(dir.path());
        human.initialize("talvenor-desktop", true);
        human.tool("doc", Json{{"action", "new"}, {"width", 1920}, {"height", 1080}});
        const Json inspected = human.tool("inspect", Json::object());
        std::string object;
        for (const char* key : {"items", "objects"})
            if (inspected.contains(key)) object = first_text_object(inspected[key]);
        if (object.empty()) object = "title";
        const Json started = human.tool("doc", Json{{"action", "recording_start"}});
        if (!started.value("ok", false)) {
            error = QString::fromStdString(started.dump());
            return;
        }
        const std::string id = started["recording"]["recording_id"].get<std::string>();
        for (int i = 1; i <= kEdits; ++i) {
            QThread::msleep(kEditSpacingMs);
            const Json op{{"op", "set"}, {"id", object}, {"text", "Change " + std::to_string(i)}};
            const Json r =
                human.tool("apply", Json{{"ops", Json::array({op})}, {"edit", human.edit()}});
            if (!r.value("ok", false)) {
                error = QString::fromStdString(r.dump());
                return;
            }
        }
        const Json stopped =
            human.tool("doc", Json{{"action", "recording_stop"}, {"recording_id", id}});
        if (!stopped.value("ok", false)) error = QString::fromStdString(stopped.dump());
        recording_id = QString::fromStdString(id);
        session = dir.path() + "/.talvenor/native/session.json";
    }
};

RecordedProject& project() {
    static RecordedProject p;
    return p;
}

// Child processes of ours still running (or unreaped) under this name.
int children_named(const QByteArray& name) {
    int count = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLong() == long(::getpid()) &&
            line.mid(open + 1, close - open - 1) == name)
            ++count;
    }
    return count;
}

template <class Done>
bool wait_for(Done done, int ms = 120000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

QPushButton* button(RecordingPanel* panel, const char* text) {
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b->text() == QLatin1String(text)) return b;
    return nullptr;
}

// A tab on the recorded project with the recording selected and loaded;
// "Export MP4" saves to `destination`.
struct Tab {
    MainWindow window;
    Controller controller{&window, project().session};
    RecordingPanel* panel = controller.recording_panel;
    QString destination;

    explicit Tab(const QString& out) : destination(out) {
        controller.dialogs.choose_save = [this](QWidget*, const QString&, const QString&,
                                                const QString&) {
            return std::optional<QString>(destination);
        };
    }
    // Also stops an export still running when a run ends early.
    ~Tab() { controller.close(); }
    QString open() {
        if (!wait_for([&] { return window._state.sid.has_value(); }, 30000))
            return "the session did not open";
        controller.load_recording(project().recording_id);
        if (!wait_for([&] { return controller.recording_stamp.has_value(); }, 30000))
            return "the recording did not load";
        // A new tab checks the system's encoder in the background; the export
        // measured here starts once the panel names it, as a user would see it.
        const auto encoder_named = [&] {
            for (auto* label : panel->findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("MP4 encoder: "))) return true;
            return false;
        };
        if (!wait_for(encoder_named, 30000)) return "the encoder was not found";
        QPushButton* exportButton = button(panel, "Export MP4");
        if (!exportButton || !exportButton->isEnabled()) return "Export MP4 is not enabled";
        return {};
    }
    // What is left of an export that should have left nothing.
    QString leftovers() const {
        QStringList found;
        if (children_named("ffmpeg") > 0) found << "an ffmpeg process";
        const QDir folder = QFileInfo(destination).dir();
        if (!folder.entryList({".talvenor-video-*"}, QDir::AllEntries | QDir::Hidden).isEmpty())
            found << "a temporary folder";
        if (QFile::exists(destination)) found << "the video";
        return found.join(", ");
    }
};

void BM_ExportProgress(benchmark::State& state) {
    if (!project().error.isEmpty()) return state.SkipWithError(qPrintable(project().error));
    double maxGap = 0, maxBarGap = 0, first = 0, lastToEnd = 0, seconds = 0;
    std::size_t updates = 0;
    int n = 0;
    for (auto _ : state) {
        QTemporaryDir out;
        Tab tab(out.path() + "/video-" + QString::number(++n) + ".mp4");
        if (const QString error = tab.open(); !error.isEmpty())
            return state.SkipWithError(qPrintable(error));
        std::vector<Clock::time_point> delivered, shown;
        QObject::connect(
            &tab.controller, &Controller::recording_progress, tab.panel,
            [&](int) { delivered.push_back(Clock::now()); }, Qt::QueuedConnection);
        QObject::connect(tab.panel->findChild<QProgressBar*>(), &QProgressBar::valueChanged,
                         tab.panel, [&](int) {
                             if (tab.window._recording_export_busy) shown.push_back(Clock::now());
                         });
        const Clock::time_point start = Clock::now();
        button(tab.panel, "Export MP4")->click();
        if (!tab.window._recording_export_busy)
            return state.SkipWithError("the export did not start");
        if (!wait_for([&] { return !tab.window._recording_export_busy; }))
            return state.SkipWithError("the export did not finish");
        const Clock::time_point end = Clock::now();
        if (!QFile::exists(tab.destination))
            return state.SkipWithError(qPrintable("no video: " + tab.window.status_text()));
        if (delivered.empty()) return state.SkipWithError("no progress reached the panel");
        const auto largest_gap = [&](const std::vector<Clock::time_point>& times) {
            double gap = 0;
            Clock::time_point previous = start;
            for (const auto& t : times) {
                gap = std::max(gap, ms_between(previous, t));
                previous = t;
            }
            return std::max(gap, ms_between(previous, end));
        };
        maxGap = std::max(maxGap, largest_gap(delivered));
        maxBarGap = std::max(maxBarGap, largest_gap(shown));
        first = std::max(first, ms_between(start, delivered.front()));
        lastToEnd = std::max(lastToEnd, ms_between(delivered.back(), end));
        seconds += ms_between(start, end) / 1000;
        updates += delivered.size();
    }
    state.counters["max_gap_ms"] = maxGap;
    state.counters["max_bar_gap_ms"] = maxBarGap;
    state.counters["first_ms"] = first;
    state.counters["last_to_end_ms"] = lastToEnd;
    state.counters["updates"] = double(updates) / double(state.iterations());
    state.counters["export_s"] = seconds / double(state.iterations());
}
BENCHMARK(BM_ExportProgress)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_ExportCancel(benchmark::State& state) {
    if (!project().error.isEmpty()) return state.SkipWithError(qPrintable(project().error));
    const int atPercent = int(state.range(0));
    const int afterMs = int(state.range(1));
    double worst = 0, total = 0;
    int n = 0;
    for (auto _ : state) {
        QTemporaryDir out;
        Tab tab(out.path() + "/cancel-" + QString::number(++n) + ".mp4");
        if (const QString error = tab.open(); !error.isEmpty())
            return state.SkipWithError(qPrintable(error));
        int percent = 0;
        QObject::connect(
            &tab.controller, &Controller::recording_progress, tab.panel,
            [&](int p) { percent = p; }, Qt::QueuedConnection);
        const Clock::time_point start = Clock::now();
        button(tab.panel, "Export MP4")->click();
        if (!wait_for([&] {
                return !tab.window._recording_export_busy ||
                       (atPercent > 0 ? percent >= atPercent
                                      : ms_between(start, Clock::now()) >= afterMs);
            }))
            return state.SkipWithError("the export made no progress");
        if (!tab.window._recording_export_busy)
            return state.SkipWithError("the export ended before it could be cancelled");
        const Clock::time_point asked = Clock::now();
        button(tab.panel, "Cancel export")->click();
        if (!wait_for([&] { return !tab.window._recording_export_busy; }, 60000))
            return state.SkipWithError("the export did not stop");
        const double took = ms_between(asked, Clock::now());
        if (const QString left = tab.leftovers(); !left.isEmpty())
            return state.SkipWithError(qPrintable("left after cancelling: " + left));
        if (tab.window.status_text() != QLatin1String("Video export was cancelled."))
            return state.SkipWithError(qPrintable("status: " + tab.window.status_text()));
        worst = std::max(worst, took);
        total += took;
    }
    state.counters["cancel_ms"] = total / double(state.iterations());
    state.counters["worst_cancel_ms"] = worst;
}
BENCHMARK(BM_ExportCancel)
    ->ArgNames({"percent", "after_ms"})
    ->Args({0, 0})
    ->Args({0, 150})
    ->Args({0, 400})
    ->Args({30, 0})
    ->Args({90, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    set_language(QStringLiteral("en"));
    // Run from the build tree: the writer lives next to the benchmarks.
    if (qEnvironmentVariableIsEmpty("TALVENOR_BUILD_DIR"))
        qputenv("TALVENOR_BUILD_DIR", (QCoreApplication::applicationDirPath() + "/..").toUtf8());
    qputenv("TALVENOR_RUNTIME", qgetenv("TALVENOR_BUILD_DIR") + "/talvenor");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

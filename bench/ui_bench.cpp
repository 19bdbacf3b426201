// Page rendering costs: a keyed refresh of an unchanged 2,000-row list against
// a full rebuild of the same rows, and set_state of a 2,000-object record.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSignalBlocker>

#include "shell/button_rows.h"
#include "store/state_record.h"
#include "ui/main_window.h"

using namespace talvenor;

namespace {
constexpr int kRows = 2000;

QString row_text(int i) {
    return QStringLiteral("obj%1").arg(i);
}

void fill(ButtonRows& rows, std::vector<ButtonRow*>& byIndex) {
    for (int i = 0; i < kRows; ++i) {
        auto* row = new ButtonRow;
        row->setText(0, row_text(i));
        row->setText(1, QStringLiteral("text"));
        rows.addItem(row);
        byIndex.push_back(row);
    }
}

void BM_KeyedRefreshUnchanged(benchmark::State& state) {
    ButtonRows rows;
    std::vector<ButtonRow*> byIndex;
    fill(rows, byIndex);
    for (auto _ : state) {
        const QSignalBlocker block(rows);
        for (int i = 0; i < kRows; ++i) {
            ButtonRow* row = byIndex[i];
            const QString text = row_text(i);
            if (row->text(0) != text) row->setText(0, text);
            if (rows.row(row) != i) rows.insertItem(i, row);
        }
    }
}
BENCHMARK(BM_KeyedRefreshUnchanged)->Unit(benchmark::kMillisecond);

void BM_FullRebuild(benchmark::State& state) {
    for (auto _ : state) {
        ButtonRows rows;
        std::vector<ButtonRow*> byIndex;
        fill(rows, byIndex);
    }
}
BENCHMARK(BM_FullRebuild)->Unit(benchmark::kMillisecond);

StateRecord big_record(int revision) {
    StateRecord r;
    r.title = QStringLiteral("Bench");
    r.root = QStringLiteral("/tmp/bench");
    r.sid = QStringLiteral("sid");
    r.status = QStringLiteral("active");
    r.mode = QStringLiteral("vector");
    r.editable = true;
    r.snapshot_ready = true;
    r.doc = Json{{"id", "d1"}, {"rev", revision}, {"canvas", Json::array({1024, 768})}};
    for (int i = 0; i < kRows; ++i)
        r.items.push_back(Json{{"id", row_text(i).toStdString()},
                               {"kind", "text"},
                               {"text", "hello"},
                               {"fill", "#112233"},
                               {"bbox", Json::array({0, 0, 10, 10})},
                               {"text_truncated", false}});
    for (int i = 1; i <= 200; ++i) r.revisions.push_back(Json{{"rev", i}, {"summary", "change"}});
    return r;
}

void BM_SetStateUnchanged(benchmark::State& state) {
    MainWindow page;
    const StateRecord record = big_record(200);
    page.set_state(record);
    for (auto _ : state) page.set_state(record);
}
BENCHMARK(BM_SetStateUnchanged)->Unit(benchmark::kMillisecond);

void BM_SetStateFirst(benchmark::State& state) {
    const StateRecord record = big_record(200);
    for (auto _ : state) {
        MainWindow page;
        page.set_state(record);
    }
}
BENCHMARK(BM_SetStateFirst)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Ratios to compare within one run:
//   BM_State / BM_ReadHashArtifacts            (64 MiB preview + 16 MiB scene)
//   BM_StageBundle / BM_ReadHashWriteBundle    (about 512 MiB of listed files)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "base/json.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "store/bundle_workspace.h"
#include "store/native_session.h"
#include "store/state_record.h"

using namespace talvenor;

namespace {

// The seed fixes the contents, so each run hashes and copies the same bytes. The buffer is filled
// in whole 8-byte words, so size should be a multiple of 8, as 64 MiB and 127 MiB are.
QByteArray noise(qsizetype size, unsigned seed) {
    QByteArray b(size, Qt::Uninitialized);
    std::mt19937_64 rng(seed);
    auto* p = reinterpret_cast<std::uint64_t*>(b.data());
    for (qsizetype i = 0; i < size / 8; ++i) p[i] = rng();
    return b;
}

// Returns the path, size and digest entry that the session and the manifest embed. The digest
// comes from the bytes in memory, not from reading the file back, and the path stays relative to
// root.
Json write_file(const QString& root, const QString& rel, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(root + "/" + rel).path());
    QFile f(root + "/" + rel);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return Json{
        {"path", rel.toStdString()}, {"bytes", bytes.size()}, {"sha256", sha256_hex(bytes)}};
}

struct StateFixture {
    QTemporaryDir dir;
    QStringList files;
    StateFixture() {
        const QByteArray png = noise(64 * 1024 * 1024, 1);
        // A 16 MiB scene: one object whose text fills it.
        Json scene = {
            {"doc", "d1"},
            {"rev", 1},
            {"objects",
             Json::array({{{"id", "o1"}, {"text", std::string(16 * 1024 * 1024 - 200, 'a')}}})}};
        // The text is 200 bytes short of 16 MiB, which leaves room for the JSON around it and
        // keeps the file just under that size.
        const QByteArray sceneBytes = QByteArray::fromStdString(scene.dump());
        // Building this value also writes both artifacts, because each write_file call returns the
        // entry that goes under "current". The session file can therefore only be written
        // afterwards.
        Json session = {{"kind", "talvenor.native-session"},
                        {"version", 1},
                        {"status", "active"},
                        {"sid", "s"},
                        {"doc", {{"id", "d1"}, {"rev", 1}, {"canvas", {1024, 768}}}},
                        {"current",
                         {{"png", write_file(dir.path(), "r/p.png", png)},
                          {"scene", write_file(dir.path(), "r/scene.json", sceneBytes)}}}};
        write_file(dir.path(), ".talvenor/native/session.json",
                   QByteArray::fromStdString(session.dump()));
        files = {dir.path() + "/r/p.png", dir.path() + "/r/scene.json"};
    }
};

// Built on the first call and shared by both benchmarks, so they read the same files. The
// temporary folder goes when the static is destroyed at exit.
StateFixture& state_fixture() {
    static StateFixture f;
    return f;
}

void BM_State(benchmark::State& st) {
    NativeSession s(state_fixture().dir.path() + "/.talvenor/native/session.json");
    for (auto _ : st) {
        StateRecord r = s.state(std::nullopt, true);
        benchmark::DoNotOptimize(r.current_png_data.constData());
    }
}
// Wall time is used so that time spent waiting for the disk counts too, not just this thread's CPU
// time.
BENCHMARK(BM_State)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadHashArtifacts(benchmark::State& st) {
    for (auto _ : st)
        for (const QString& f : state_fixture().files) {
            const QByteArray b = read_regular_limited(f, 1 << 30);
            benchmark::DoNotOptimize(sha256_hex(b));
        }
}
BENCHMARK(BM_ReadHashArtifacts)->Unit(benchmark::kMillisecond)->UseRealTime();

struct BundleFixture {
    QTemporaryDir dir;
    QString bundle;
    QStringList rels;
    BundleFixture() {
        bundle = dir.path() + "/big.talvenor";
        Json files = Json::array();
        // Four files of 127 MiB make 508 MiB. Seeds 10 to 13 give each one different contents.
        for (int i = 0; i < 4; ++i) {
            const QString rel = QString("part%1.bin").arg(i);
            files.push_back(write_file(bundle, rel, noise(127 * 1024 * 1024, 10 + i)));
            rels << rel;
        }
        // Written last because it lists the digests gathered above. It is not in rels, so the
        // baseline copies the four parts without it.
        write_file(bundle, "manifest.json",
                   QByteArray::fromStdString(Json{{"files", files}}.dump()));
        // Start both measurements from clean, cached source files: the fixture's
        // own writeback must not be charged to whichever benchmark runs first.
        ::sync();
        for (const QString& rel : rels)
            benchmark::DoNotOptimize(read_regular_limited(bundle + "/" + rel, 1LL << 30).size());
    }
};

// The 508 MiB are written only if a bundle benchmark runs, since the fixture is built on first
// use.
BundleFixture& bundle_fixture() {
    static BundleFixture f;
    return f;
}

void BM_StageBundle(benchmark::State& st) {
    bundle_fixture();  // built outside the timed loop
    QTemporaryDir base;
    for (auto _ : st) {
        auto [copy, load] = stage_bundle(bundle_fixture().bundle, base.path());
        // Removing the copy is not charged to staging, yet it must happen on each pass or the
        // copies would pile up on the disk.
        st.PauseTiming();
        remove_tree_quietly(copy);
        st.ResumeTiming();
    }
}
// The fixed count bounds the run: three passes already stage about 1.5 GiB.
BENCHMARK(BM_StageBundle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReadHashWriteBundle(benchmark::State& st) {
    bundle_fixture();
    QTemporaryDir out;
    for (auto _ : st) {
        for (const QString& rel : bundle_fixture().rels) {
            OpenedFile in = open_regular_nofollow(bundle_fixture().bundle + "/" + rel);
            UniqueFd to = create_exclusive(out.path() + "/" + rel);
            Sha256 h;
            // One pass over the input both writes the copy and feeds the hash, so the file is not
            // read twice.
            copy_limited(in.fd.get(), to.get(), 1LL << 30, &h);
            // Flushing stays inside the timed part, so the baseline includes getting the data to
            // disk and not only into the page cache.
            fsync_fd(to.get());
            benchmark::DoNotOptimize(h.hex());
        }
        st.PauseTiming();
        // Each pass creates the same four names with create_exclusive, so the old copies are
        // removed first, outside the timing.
        for (const QString& rel : bundle_fixture().rels) remove_quietly(out.path() + "/" + rel);
        st.ResumeTiming();
    }
}
BENCHMARK(BM_ReadHashWriteBundle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

/*
 * Runs the file helpers against a real temporary folder and checks both the outcome and what is
 * left on disk. The cases go from opening and reading with limits, through path checks, exclusive
 * creation, copying and hashing, to publishing and replacing files and making private folders.
 * Many expected failures are judged by the SafeFileFault in the exception, which fault_of turns
 * into a value to compare. The tests share one temporary folder, and init empties it first, so
 * each test or row builds the files it needs.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>

#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/trusted_prefix.h"

using namespace talvenor;

namespace {
// A failed QVERIFY only leaves this helper; the test is marked as failed but the caller carries
// on. Buffered bytes reach the file when f is destroyed at the end, so callers can read them back
// at once.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// A call that does not throw shows up as a mismatch with the expected fault. Exceptions of other
// types pass through.
SafeFileFault fault_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const SafeFileError& e) {
        return e.fault();
    }
    return SafeFileFault::Io;  // never used as an expected value below without a throw
}
bool throws(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const SafeFileError&) {
        return true;
    }
    return false;
}
}  // namespace

class SafeFileTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString p(const QString& rel) const { return dir.path() + "/" + rel; }

  private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. The folder
    // itself is deleted along with its contents, so it has to be created again at the same path.
    void init() {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    void open_refuses_odd_files_data() {
        QTest::addColumn<QString>("kind");
        // Faults are stored as int, so SafeFileFault needs no metatype declaration for the table.
        QTest::addColumn<int>("fault");
        QTest::newRow("final link") << "link" << int(SafeFileFault::Link);
        QTest::newRow("folder") << "folder" << int(SafeFileFault::NotRegular);
        QTest::newRow("fifo") << "fifo" << int(SafeFileFault::NotRegular);
        QTest::newRow("missing") << "missing" << int(SafeFileFault::NotFound);
        QTest::newRow("too large") << "large" << int(SafeFileFault::TooLarge);
    }
    void open_refuses_odd_files() {
        QFETCH(QString, kind);
        QFETCH(int, fault);
        // Exactly 10 bytes, the limit used below, so the link row cannot be refused for its size;
        // the large row has 11.
        write_file(p("real"), "0123456789");
        const QString target = p("target");
        if (kind == "link") QVERIFY(QFile::link(p("real"), target));
        if (kind == "folder") QVERIFY(QDir().mkdir(target));
        if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        if (kind == "large") write_file(target, QByteArray(11, 'x'));
        // A FIFO must be refused without blocking on its open.
        QCOMPARE(int(fault_of([&] { open_regular_nofollow(target, 10); })), fault);
    }

    void read_limits_at_and_beyond_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("ok");
        QTest::newRow("at limit") << 100 << true;
        QTest::newRow("one over") << 101 << false;
        QTest::newRow("empty") << 0 << true;
    }
    void read_limits_at_and_beyond() {
        QFETCH(int, size);
        QFETCH(bool, ok);
        write_file(p("f"), QByteArray(size, 'q'));
        if (ok)
            QCOMPARE(read_regular_limited(p("f"), 100).size(), size);
        else
            QVERIFY(throws([&] { read_regular_limited(p("f"), 100); }));
    }

    void ordinary_path_detects_links_anywhere() {
        QDir().mkpath(p("a/b"));
        write_file(p("a/b/c.txt"), "x");
        QVERIFY(is_ordinary_path(p("a/b/c.txt")));
        // A missing last part is accepted, so a path can be checked before its file is created.
        QVERIFY(is_ordinary_path(p("a/b/not-yet")));
        QVERIFY(QFile::link(p("a"), p("alias")));
        // alias points at a, so this names the same regular file that was accepted above; the link
        // in the middle alone makes it fail.
        QVERIFY(!is_ordinary_path(p("alias/b/c.txt")));
        QVERIFY(!is_ordinary_path(p("alias")));
        QCOMPARE(int(fault_of([&] { require_ordinary_path(p("alias/b")); })),
                 int(SafeFileFault::Link));
    }

    void relative_paths_data() {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<bool>("safe");
        QTest::newRow("simple") << "out/a.png" << true;
        QTest::newRow("dotdot") << "out/../a.png" << false;
        QTest::newRow("leading dotdot") << "../a.png" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("backslash") << "out\\a.png" << false;
        QTest::newRow("colon") << "C:a.png" << false;
        QTest::newRow("empty part") << "out//a.png" << false;
        QTest::newRow("dot part") << "./a.png" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("trailing slash") << "out/" << false;
    }
    void relative_paths() {
        QFETCH(QString, rel);
        QFETCH(bool, safe);
        QCOMPARE(is_safe_relative_path(rel), safe);
        // confine must agree with the text check on every row. The good row also shows that
        // neither out nor a.png has to exist, since init left the folder empty.
        QCOMPARE(!throws([&] { confine(dir.path(), rel); }), safe);
    }

    void confine_refuses_link_inside_root() {
        QTemporaryDir outside;
        write_file(outside.path() + "/secret", "s");
        QVERIFY(QFile::link(outside.path(), p("escape")));
        // The text escape/secret has nothing wrong in it, so only looking at the disk reveals that
        // escape is a link leading out of the root.
        QCOMPARE(int(fault_of([&] { confine(dir.path(), "escape/secret"); })),
                 int(SafeFileFault::Link));
        QDir().mkpath(p("ok"));
        QCOMPARE(confine(dir.path(), "ok/new.png"), QDir::cleanPath(dir.path()) + "/ok/new.png");
        write_file(p("file"), "f");
        // An existing regular file cannot serve as a parent folder, and this is reported with a
        // fault of its own.
        QCOMPARE(int(fault_of([&] { confine(dir.path(), "file/child"); })),
                 int(SafeFileFault::NotDirectory));
    }

    void exclusive_create_is_private_and_exclusive() {
        {
            UniqueFd fd = create_exclusive(p("new"));
            QVERIFY(bool(fd));
        }
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(p("new")).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(int(fault_of([&] { create_exclusive(p("new")); })), int(SafeFileFault::Exists));
        // A dangling link at the path is not followed.
        QVERIFY(QFile::link(p("nowhere"), p("dangling")));
        QVERIFY(throws([&] { create_exclusive(p("dangling")); }));
        QVERIFY(!QFile::exists(p("nowhere")));
        make_private_dir(p("d"));
        QCOMPARE(::stat(QFile::encodeName(p("d")).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }

    void copy_hashes_and_limits() {
        // The extra 17 bytes keep the size from being a multiple of any usual buffer, so the last
        // read is a short one.
        const QByteArray payload = QByteArray(3 * 1024 * 1024 + 17, 'z');
        write_file(p("src"), payload);
        {
            OpenedFile in = open_regular_nofollow(p("src"));
            UniqueFd out = create_exclusive(p("dst"));
            Sha256 h;
            QCOMPARE(copy_limited(in.fd.get(), out.get(), payload.size(), &h),
                     qint64(payload.size()));
            QCOMPARE(QString::fromStdString(h.hex()), sha256_qhex(payload));
        }
        // Opened again because the first descriptor's offset stands at the end of the file. The
        // limit is now one byte below the size.
        OpenedFile in = open_regular_nofollow(p("src"));
        UniqueFd out = create_exclusive(p("dst2"));
        QCOMPARE(int(fault_of([&] { copy_limited(in.fd.get(), out.get(), payload.size() - 1); })),
                 int(SafeFileFault::TooLarge));
    }

    // Hashing stops one byte past the limit, keeps at most the limit, and
    // agrees with hashing the whole buffer when the file fits.
    void hash_within_limit_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("limit");
        QTest::newRow("empty") << 0 << 10;
        QTest::newRow("below") << 5 << 10;
        QTest::newRow("exactly at") << 10 << 10;
        QTest::newRow("one over") << 11 << 10;
        QTest::newRow("several blocks, over") << 3 * 1024 * 1024 << 2 * 1024 * 1024;
        QTest::newRow("several blocks, fits") << 2 * 1024 * 1024 + 3 << 3 * 1024 * 1024;
    }
    void hash_within_limit() {
        QFETCH(int, size);
        QFETCH(int, limit);
        QByteArray payload(size, Qt::Uninitialized);
        // Varied bytes let the digest catch pieces that were swapped or read into the wrong place,
        // which a constant fill would hide.
        for (int i = 0; i < size; ++i) payload[i] = char(i * 7);
        write_file(p("f"), payload);
        OpenedFile in = open_regular_nofollow(p("f"));
        QByteArray kept;
        const HashedBytes h = hash_fd_limited(in.fd.get(), limit, &kept);
        QCOMPARE(h.over_limit, size > limit);
        QCOMPARE(kept, payload.left(limit));
        // The count tells that there was more, not how much: 11 bytes against a limit of 10 give
        // 11, and 3 MiB against 2 MiB gives 2097153, one past the limit.
        QCOMPARE(h.bytes, qint64(size > limit ? limit + 1 : size));
        // The extra byte is counted but not hashed, so the digest covers just the first limit
        // bytes.
        QCOMPARE(QString::fromStdString(h.sha256), sha256_qhex(payload.left(limit)));
        if (size <= limit) {
            QCOMPARE(QString::fromStdString(hash_regular_file(p("f"), limit).sha256),
                     sha256_qhex(payload));
        } else {
            // By path, going over the limit is an error; by descriptor, above, it was only a flag.
            QCOMPARE(int(fault_of([&] { hash_regular_file(p("f"), limit); })),
                     int(SafeFileFault::TooLarge));
        }
    }

    void hash_by_path_refuses_folders_and_follows_links() {
        write_file(p("real"), "abc");
        QVERIFY(QFile::link(p("real"), p("link")));
        // Unlike open_regular_nofollow, hashing by path accepts a link and hashes the content of
        // its target.
        QCOMPARE(QString::fromStdString(hash_regular_file(p("link"), 10).sha256),
                 sha256_qhex("abc"));
        QDir().mkpath(p("folder"));
        QCOMPARE(int(fault_of([&] { hash_regular_file(p("folder"), 10); })),
                 int(SafeFileFault::NotRegular));
    }

    void publish_never_overwrites() {
        write_file(p("tmp"), "new");
        write_file(p("final"), "old");
        QCOMPARE(int(fault_of([&] { publish_by_link(p("tmp"), p("final")); })),
                 int(SafeFileFault::Exists));
        QFile f(p("final"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
        // The refused publish above must have left tmp in place, as the same file is published
        // here under a free name. Afterwards only the new name remains.
        publish_by_link(p("tmp"), p("final2"));
        QVERIFY(!QFile::exists(p("tmp")));
        QVERIFY(QFile::exists(p("final2")));
    }

    void atomic_replace_leaves_no_temporary() {
        write_file(p("session.json"), "old");
        atomic_replace(p("session.json"), "new-content");
        QCOMPARE(read_regular_limited(p("session.json"), 100), QByteArray("new-content"));
        // Hidden is included so that a leftover temporary file with a leading dot would be listed
        // too.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"session.json"});
        // Failure (the folder vanished) leaves nothing and reports the error.
        QVERIFY(throws([&] { atomic_replace(p("missing/x.json"), "z"); }));
    }

    // Replacing inside an opened folder: what sits at the name is replaced
    // itself (a link is never written through), a folder is refused with its
    // errno, and no temporary file is ever left behind.
    void replace_at_data() {
        QTest::addColumn<QString>("before");  // what sits at the name: none, file, link, folder
        QTest::addColumn<int>("osError");     // 0 when the replacement succeeds
        QTest::newRow("nothing there") << "none" << 0;
        QTest::newRow("a file") << "file" << 0;
        QTest::newRow("a link to a file elsewhere") << "link" << 0;
        QTest::newRow("a folder") << "folder" << EISDIR;
    }
    void replace_at() {
        QFETCH(QString, before);
        QFETCH(int, osError);
        QDir().mkpath(p("out"));
        write_file(p("elsewhere"), "outside");
        if (before == "file") write_file(p("out/x.png"), "old");
        if (before == "link") QVERIFY(QFile::link(p("elsewhere"), p("out/x.png")));
        // The inner folder makes the target non-empty and gives the refused case something to find
        // untouched.
        if (before == "folder") QVERIFY(QDir().mkpath(p("out/x.png/inner")));
        UniqueFd folder = open_dir_nofollow(p("out"));
        int seen = 0;
        try {
            // The namespace is spelled out because the test method of the same name hides the free
            // function.
            talvenor::replace_at(folder.get(), "x.png", "new-content", 0640);
        } catch (const SafeFileError& e) {
            seen = e.os_error();
        }
        QCOMPARE(seen, osError);
        QCOMPARE(QDir(p("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"x.png"});
        // In the link row this shows that the link itself was replaced and its target not written.
        QCOMPARE(read_regular_limited(p("elsewhere"), 100), QByteArray("outside"));
        if (osError) {
            QVERIFY(QFileInfo(p("out/x.png/inner")).isDir());
            return;
        }
        QCOMPARE(read_regular_limited(p("out/x.png"), 100), QByteArray("new-content"));
        struct stat st {};
        // lstat rather than stat, so a link still sitting at the name would be seen as a link and
        // fail the regular-file check.
        QCOMPARE(::lstat(QFile::encodeName(p("out/x.png")).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), 0640);
    }

    // A prepared replacement shows nothing at the path until published, and
    // its temporary file never outlives it, even after being moved around.
    void prepared_replace_data() {
        QTest::addColumn<bool>("publish");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("published") << true << QByteArray("new-content");
        QTest::newRow("abandoned") << false << QByteArray("old");
    }
    void prepared_replace() {
        QFETCH(bool, publish);
        QFETCH(QByteArray, after);
        write_file(p("state.json"), "old");
        {
            // The inner scope ends the life of the prepared file before the checks below; in the
            // abandoned row that is what has to remove the temporary file.
            std::vector<PreparedReplace> pending;
            pending.emplace_back(p("state.json"), "new-content", 0600);
            pending.reserve(8);  // moves the prepared file
            QCOMPARE(read_regular_limited(p("state.json"), 100), QByteArray("old"));
            // Flushed before publishing, so the name cannot come to stand for content that is not
            // yet on disk.
            fsync_together({pending[0].fd()});
            if (publish) {
                pending[0].publish();
                // The file it replaced stays readable until released.
                UniqueFd replaced = pending[0].take_replaced();
                QVERIFY(bool(replaced));
                // The name already leads to the new content, but an open descriptor keeps the old
                // file alive, so its bytes can still be read.
                QCOMPARE(read_fd_limited(replaced.get(), 100), QByteArray("old"));
            }
        }
        QCOMPARE(read_regular_limited(p("state.json"), 100), after);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"state.json"});
    }

    void flushing_together_reports_a_failed_file() {
        write_file(p("a"), "a");
        QFile a(p("a"));
        QVERIFY(a.open(QIODevice::ReadWrite));
        UniqueFd folder = open_dir_for_sync(dir.path());
        QVERIFY(bool(folder));
        fsync_together({a.handle(), folder.get(), -1});  // an unopened folder is skipped
        int pipeFds[2];
        QVERIFY(::pipe(pipeFds) == 0);
        // Wrapped at once so that both ends are closed whichever way the test returns.
        UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
        // A pipe cannot be flushed: the whole batch reports it after every other flush.
        QVERIFY(throws([&] { fsync_together({a.handle(), writeEnd.get(), folder.get()}); }));
    }

    void private_dirs_report_what_they_created() {
        // The result runs from the outermost folder inward and lists only what this call created:
        // x/y again gives an empty list, and x/y/w just the last folder.
        QCOMPARE(make_private_dirs(p("x/y/z")),
                 (std::vector<QString>{p("x"), p("x/y"), p("x/y/z")}));
        QCOMPARE(make_private_dirs(p("x/y")), std::vector<QString>{});
        QCOMPARE(make_private_dirs(p("x/y/w")), std::vector<QString>{p("x/y/w")});
        QVERIFY(QFileInfo(p("x/y/w")).isDir());
    }

    // A user's pick under a home folder that is itself a link passes; a link
    // below home, or anywhere on a path outside home, is still refused.
    void user_paths_below_a_linked_home_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ordinary");
        QTest::newRow("file in the linked home") << "home/pics/a.png" << true;
        QTest::newRow("same file by its resolved path") << "real/home/pics/a.png" << true;
        QTest::newRow("not created yet") << "home/new/b.png" << true;
        // The path passes through the allowed home link, but linked is itself a link below home,
        // and that is refused.
        QTest::newRow("link inside home") << "home/linked/a.png" << false;
        QTest::newRow("link outside home") << "outside-link/a.png" << false;
    }
    void user_paths_below_a_linked_home() {
        QFETCH(QString, path);
        QFETCH(bool, ordinary);
        QTemporaryDir d;
        QVERIFY(QDir().mkpath(d.path() + "/real/home/pics"));
        QVERIFY(QFile::link(d.path() + "/real/home", d.path() + "/home"));
        QVERIFY(QFile::link(d.path() + "/real/home/pics", d.path() + "/real/home/linked"));
        QVERIFY(QFile::link(d.path() + "/real/home/pics", d.path() + "/outside-link"));
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", (d.path() + "/home").toUtf8());
        const bool got = is_ordinary_user_path(d.path() + "/" + path);
        // Restored before QCOMPARE, since a failing comparison returns at once and would leave the
        // changed HOME to later rows.
        qputenv("HOME", savedHome);
        QCOMPARE(got, ordinary);
        // Resolving also works for parts that do not exist: home becomes real/home and x/y is kept
        // as it is. The expected side is canonical because the temporary folder may itself lie
        // below a link.
        QCOMPARE(resolve_trusted_prefix(d.path() + "/home/x/y"),
                 QFileInfo(d.path()).canonicalFilePath() + "/real/home/x/y");
    }
};

QTEST_GUILESS_MAIN(SafeFileTest)
#include "test_safe_file.moc"

/*
 * Checks how the saved locale and theme are written, read back and refused. The tests that touch
 * the disk follow one path: a fresh temporary folder, a PreferenceStore on a path inside it, a
 * load or save, then a direct look at the bytes, modes or error text left behind. Unusable content
 * is expected to load as the defaults, ko and paper, while a save that cannot be done is expected
 * to throw. The tests share no state, so their order does not matter.
 */
#include <sys/stat.h>

#include <QtTest>

#include "shell/preferences.h"
#include "support/test_files.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {
// Gives -1 when stat fails, so a missing path can never equal an expected mode. stat follows
// links, so a link reports the mode of its target.
int mode_of(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}
// Turns the exception from save into text that can be compared. An empty string means the save
// went through; an exception of another type is not caught and fails the test.
QString save_error(const PreferenceStore& store, const Preferences& p) {
    try {
        store.save(p);
    } catch (const PreferenceError& e) {
        return e.what();
    }
    return {};
}
void add_load_rows() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("theme");
    QTest::newRow("valid") << QByteArray(R"({"version":1,"locale":"en","theme":"midnight"})")
                           << "en"
                           << "midnight";
    // A wrong version discards the whole record: the locale and theme here are valid, yet both
    // defaults are expected.
    QTest::newRow("boolean version")
        << QByteArray(R"({"version":true,"locale":"en","theme":"midnight"})") << "ko"
        << "paper";
    // 1.0 equals 1 as a number but is still refused, so a loader that compared just the numeric
    // value would fail this row.
    QTest::newRow("version 1.0") << QByteArray(
                                        R"({"version":1.0,"locale":"en","theme":"midnight"})")
                                 << "ko"
                                 << "paper";
    QTest::newRow("version 2") << QByteArray(R"({"version":2,"locale":"en","theme":"midnight"})")
                               << "ko"
                               << "paper";
    // With a good version the members are judged separately: fr falls back to ko while midnight is
    // kept.
    QTest::newRow("per-member locale fallback")
        << QByteArray(R"({"version":1,"locale":"fr","theme":"midnight"})") << "ko"
        << "midnight";
    QTest::newRow("per-member theme fallback")
        << QByteArray(R"({"version":1,"locale":"en","theme":7})") << "en"
        << "paper";
    // The theme is absent here, and a missing member falls back just as a bad one does.
    QTest::newRow("extra members ignored")
        << QByteArray(R"({"version":1,"x":[1],"locale":"en"})") << "en"
        << "paper";
    QTest::newRow("not an object") << QByteArray("[1]") << "ko"
                                   << "paper";
    QTest::newRow("corrupt") << QByteArray("{\"version\":1,") << "ko"
                             << "paper";
    // The byte 0xff cannot occur in UTF-8. The bad text costs the whole record, not just the
    // locale.
    QTest::newRow("bad utf8") << QByteArray("{\"version\":1,\"locale\":\"\xff\"}") << "ko"
                              << "paper";
    QTest::newRow("empty file") << QByteArray() << "ko"
                                << "paper";
    QByteArray exact = R"({"version":1,"locale":"en","theme":"graphite","pad":")";
    // The opening text is 53 bytes and the closing quote and brace take 2, so 4041 filler bytes
    // bring the total to exactly 4096.
    exact += QByteArray(4096 - exact.size() - 2, 'x') + "\"}";
    QTest::newRow("exactly 4096 bytes") << exact << "en"
                                        << "graphite";
    QByteArray over = exact;
    // Inserting before the closing quote and brace keeps the JSON well formed, so length alone
    // separates this row from the one above.
    over.insert(over.size() - 2, 'x');
    QTest::newRow("4097 bytes") << over << "ko"
                                << "paper";
}
}  // namespace

class PreferencesTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void record_refuses_bad_values() {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Preferences("fr", "paper"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Preferences("ko", "sepia"));
        // with_theme replaces one member; the locale keeps the default it started with.
        const Preferences p = Preferences().with_theme("midnight");
        QCOMPARE(p.locale(), QString("ko"));
        QCOMPARE(p.theme(), QString("midnight"));
    }

    void default_form_is_43_bytes_and_a_line_feed() {
        const QByteArray bytes = Preferences().serialize();
        // Comparing raw bytes also fixes the member order, the lack of spaces and the final line
        // feed.
        QCOMPARE(bytes, QByteArray("{\"version\":1,\"locale\":\"ko\",\"theme\":\"paper\"}\n"));
        QCOMPARE(bytes.size(), 44);
    }

    void load_data() { add_load_rows(); }
    void load() {
        QFETCH(QByteArray, content);
        QFETCH(QString, locale);
        QFETCH(QString, theme);
        QTemporaryDir d;
        const QString path = d.path() + "/preferences.json";
        write(path, content);
        const Preferences p = PreferenceStore(path).load();
        QCOMPARE(p.locale(), locale);
        QCOMPARE(p.theme(), theme);
        QCOMPARE(read(path), content);  // loading never touches the file
    }

    void odd_things_at_the_path_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("folder") << "folder";
    }
    void odd_things_at_the_path() {
        QFETCH(QString, kind);
        QTemporaryDir d;
        const QString path = d.path() + "/preferences.json";
        const QString real = d.path() + "/real.json";
        write(real, R"({"version":1,"locale":"en","theme":"midnight"})");
        // QFile::link takes the target first, so path becomes a link that points at real.
        if (kind == "link")
            QVERIFY(QFile::link(real, path));
        else
            QVERIFY(QDir().mkdir(path));
        PreferenceStore store(path);
        // The link leads to a valid en and midnight record, so getting the defaults shows that it
        // was not read through.
        QCOMPARE(store.load(), Preferences());
        QCOMPARE(save_error(store, Preferences("en", "graphite")),
                 QString("Appearance preferences must be an ordinary local file"));
        // Unchanged content shows that the refused save did not write through the link either.
        QCOMPARE(read(real), QByteArray(R"({"version":1,"locale":"en","theme":"midnight"})"));
    }

    void save_creates_private_folders_and_file() {
        QTemporaryDir d;
        // Neither a nor b exists yet, so save has to make both levels.
        const QString path = d.path() + "/a/b/preferences.json";
        PreferenceStore store(path);
        store.save(Preferences("en", "graphite"));
        QCOMPARE(read(path),
                 QByteArray("{\"version\":1,\"locale\":\"en\",\"theme\":\"graphite\"}\n"));
        // The modes are compared exactly, so a single group or other bit fails the test.
        QCOMPARE(mode_of(path), 0600);
        QCOMPARE(mode_of(d.path() + "/a"), 0700);
        QCOMPARE(mode_of(d.path() + "/a/b"), 0700);
        QCOMPARE(store.load(), Preferences("en", "graphite"));
        // Replacing leaves only the file itself behind.
        store.save(Preferences());
        // QDir::Hidden also lists dot files, so a leftover temporary file with such a name would
        // be noticed.
        QCOMPARE(QDir(d.path() + "/a/b").entryList(QDir::Files | QDir::Hidden),
                 QStringList{"preferences.json"});
    }

    // A configuration folder reached through a link above it (a home folder
    // that is a link) is where the system keeps settings: saving works there,
    // while a link at the file itself is still refused.
    void save_through_a_linked_ancestor_data() {
        // The part of the path below the linked home folder. The test makes cfg itself, while
        // new/cfg leaves two levels for save to create.
        QTest::addColumn<QString>("below");
        QTest::newRow("folder exists") << "cfg";
        QTest::newRow("folders still missing") << "new/cfg";
    }
    void save_through_a_linked_ancestor() {
        QFETCH(QString, below);
        QTemporaryDir d;
        QVERIFY(QDir().mkpath(d.path() + "/real/home/cfg"));
        QVERIFY(QFile::link(d.path() + "/real/home", d.path() + "/home"));
        PreferenceStore store(d.path() + "/home/" + below + "/preferences.json");
        store.save(Preferences("en", "graphite"));
        QCOMPARE(read(d.path() + "/real/home/" + below + "/preferences.json"),
                 QByteArray("{\"version\":1,\"locale\":\"en\",\"theme\":\"graphite\"}\n"));
        // Only a folder made by save has a mode to check; the existing cfg came from mkpath.
        if (below.startsWith("new/")) QCOMPARE(mode_of(d.path() + "/real/home/new"), 0700);
        QCOMPARE(store.load(), Preferences("en", "graphite"));

        // The saved file gives way to a link at the same place, so the same store that just
        // succeeded must now refuse.
        QVERIFY(QFile::remove(d.path() + "/real/home/" + below + "/preferences.json"));
        write(d.path() + "/elsewhere.json", "{}");
        QVERIFY(QFile::link(d.path() + "/elsewhere.json",
                            d.path() + "/real/home/" + below + "/preferences.json"));
        QCOMPARE(save_error(store, Preferences()),
                 QString("Appearance preferences must be an ordinary local file"));
        QCOMPARE(read(d.path() + "/elsewhere.json"), QByteArray("{}"));
    }

    void save_into_an_impossible_folder_reports_locally() {
        QTemporaryDir d;
        write(d.path() + "/blocker", "not a folder");
        // The parent of the file is itself an ordinary file, so no folder can be made there. This
        // gives a different message from an odd thing at the path itself.
        PreferenceStore store(d.path() + "/blocker/preferences.json");
        QCOMPARE(save_error(store, Preferences()),
                 QString("Appearance preferences could not be saved locally"));
        QCOMPARE(read(d.path() + "/blocker"), QByteArray("not a folder"));
    }
};

QTEST_GUILESS_MAIN(PreferencesTest)
#include "test_preferences.moc"

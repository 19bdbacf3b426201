/*
 * Covers a launch from the command line to the first window: parsing into options or an exit code,
 * help in two languages, early exits of the built program, and theme and language changes that
 * reach both screen and disk. Most tests call the functions directly, while the process tests run
 * the real binary found through TALVENOR_BUILD_DIR. Language and theme outlive a single test, so
 * init puts them back to ko and paper first.
 */
#include <QtTest>
#include <QtWidgets>

#include "shell/appearance.h"
#include "shell/startup.h"
#include "ui/start_window.h"

using namespace talvenor;

namespace {
// A file that cannot be opened reads as <missing>, which keeps it apart from an empty one in a
// failed comparison.
QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
// The variable must name the build folder; when it is unset the path becomes /src/app/talvenor.
QString app_binary() {
    return qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/src/app/talvenor";
}
}  // namespace

class StartupTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. Without it, a test that ends
    // in English or midnight would change what the next one sees.
    void init() {
        set_language("ko");
        apply_theme(qApp, "paper");
    }

    void command_line_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");  // -1: the launch goes on
        QTest::newRow("nothing") << QStringList{} << -1;
        // Both options are complete here; it is the pair that is refused.
        QTest::newRow("session and project")
            << QStringList{"--session", "a", "--project", "b"} << 2;
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2;
        QTest::newRow("bad language") << QStringList{"--language", "ja"} << 2;
        QTest::newRow("bad theme") << QStringList{"--theme", "sepia"} << 2;
        QTest::newRow("value missing") << QStringList{"--engine"} << 2;
        QTest::newRow("help") << QStringList{"--help"} << 0;
        // The trailing a and b belong to no option and are taken as paths to open.
        QTest::newRow("all valid")
            << QStringList{"--project",  "p",  "--engine", "e",        "--ffmpeg",           "f",
                           "--language", "en", "--theme",  "midnight", "--preferences-file", "x",
                           "a",          "b"}
            << -1;
        QTest::newRow("equals form") << QStringList{"--language=en", "--session=s"} << -1;
    }
    void command_line() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        // The parser expects the program name first, as in argv, so it is put in front of the
        // row's arguments.
        const ParseOutcome out = parse_command_line(QStringList{"talvenor"} + args);
        // Options are present exactly when the launch goes on. Help and errors both leave them
        // empty and are told apart by the exit code.
        QCOMPARE(out.options.has_value(), exitCode == -1);
        if (exitCode != -1) QCOMPARE(out.exit_code, exitCode);
        // Help exits with 0, so the usage text in error is required for refused command lines
        // alone.
        if (exitCode == 2) QVERIFY(out.error.startsWith("usage: talvenor"));
    }

    void parsed_values() {
        const ParseOutcome out =
            parse_command_line({"talvenor", "--project", "p", "--language", "en",
                                "--verify-package", "r.json", "one", "two"});
        // QVERIFY returns from the test on failure, which keeps the dereferences below from
        // touching an empty optional.
        QVERIFY(out.options);
        QCOMPARE(*out.options->project, QString("p"));
        QCOMPARE(*out.options->language, QString("en"));
        QCOMPARE(*out.options->verify_package, QString("r.json"));
        QCOMPARE(out.options->paths, (QStringList{"one", "two"}));
        // An option that was not given stays empty instead of being filled with a default, so a
        // caller can tell the two apart.
        QVERIFY(!out.options->theme);
    }

    // A repeated option is not refused: its last occurrence wins.
    void repeated_options_take_the_last_value_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("project");
        // The empty project stands for an option that was not given, matching value_or("") in the
        // test.
        QTest::newRow("language twice")
            << QStringList{"--language", "en", "--language", "ko"} << "ko"
            << "";
        QTest::newRow("mixed forms")
            << QStringList{"--language=ko", "--project", "a", "--language", "en", "--project=b"}
            << "en"
            << "b";
        // ja alone exits with 2, but here en replaces it. A check made on each value as it is read
        // would fail this row.
        QTest::newRow("an invalid value then a valid one")
            << QStringList{"--language", "ja", "--language", "en"} << "en"
            << "";
    }
    void repeated_options_take_the_last_value() {
        QFETCH(QStringList, args);
        QFETCH(QString, language);
        QFETCH(QString, project);
        const ParseOutcome out = parse_command_line(QStringList{"talvenor"} + args);
        QVERIFY2(out.options, qPrintable(out.error));
        QCOMPARE(out.options->language.value_or(""), language);
        QCOMPARE(out.options->project.value_or(""), project);
    }

    void help_lists_visible_options_only() {
        const QString help = parse_command_line({"talvenor", "--help"}).output;
        QVERIFY(help.contains(program_description()));
        QVERIFY(help.contains("External FFmpeg encoder for local MP4 export"));
        QVERIFY(help.contains("Additional projects or bundles to open as tabs"));
        // No --language is given, so the Korean set by init applies to this text, while the two
        // descriptions above are expected in English in the same help.
        QVERIFY(help.contains("검증된 Gravelin 실행 파일 경로"));
        // Hidden options are left out of the help but still parse: other tests here pass both of
        // them.
        QVERIFY(!help.contains("verify-package"));
        QVERIFY(!help.contains("preferences-file"));
    }

    // Help is read before any window opens, in the language the same command
    // line asks for, and says what --session and --project open.
    void help_follows_the_language_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("hangul");
        // --help comes first in this row and last in the English one, so the language must be
        // found wherever it stands before the help is written.
        QTest::newRow("Korean") << QStringList{"--help", "--language", "ko"}
                                << QStringList{"첫 탭에서 열 네이티브 세션 파일",
                                               "첫 탭에서 열 프로젝트 폴더",
                                               "검증된 Gravelin 실행 파일 경로"}
                                << true;
        QTest::newRow("English")
            << QStringList{"--language", "en", "--help"}
            << QStringList{"Native session file to open in the first tab",
                           "Project folder or saved bundle folder to open in the first tab",
                           "Path of a verified Gravelin executable",
                           "local production work without a browser"}
            << false;
    }
    void help_follows_the_language() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        QFETCH(bool, hangul);
        const QString help = parse_command_line(QStringList{"talvenor"} + args).output;
        // An option name and one value word make two words, so more than two means that some
        // description follows on the same line.
        for (const QString& line : help.split('\n'))
            if (line.startsWith("  --session ") || line.startsWith("  --project "))
                QVERIFY2(line.trimmed().split(' ', Qt::SkipEmptyParts).size() > 2,
                         qPrintable("undescribed: " + line));
        for (const QString& text : expected) QVERIFY2(help.contains(text), qPrintable(text));
        // The range holds the precomposed Hangul syllables. Korean help needs at least one, and a
        // single untranslated syllable fails the English row.
        const bool anyHangul = std::any_of(help.begin(), help.end(), [](QChar c) {
            return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3;
        });
        QCOMPARE(anyHangul, hangul);
    }

    void process_stops_before_any_window_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrText");
        QTest::newRow("session with project")
            << QStringList{"--session", "s.json", "--project", "."} << 2 << "usage:";
        QTest::newRow("bad theme") << QStringList{"--theme", "sepia"} << 2 << "invalid choice";
        // The command line itself is well formed here, so the exit code is 1 and not the 2 of a
        // usage error.
        QTest::newRow("missing encoder")
            << QStringList{"--ffmpeg", "/nonexistent/ffmpeg"} << 1 << "/nonexistent/ffmpeg";
        // REPORT is a placeholder that the test replaces with a path in its own temporary folder,
        // which does not exist yet when the rows are built.
        QTest::newRow("unpackaged verification")
            << QStringList{"--verify-package", "REPORT"} << 1
            << "Package verification requires the actual bundled Node executable";
    }
    void process_stops_before_any_window() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrText);
        QTemporaryDir d;
        args.replaceInStrings("REPORT", d.path() + "/report.json");
        QProcess p;
        // The cfg folder does not exist beforehand, so its absence afterwards shows that the run
        // stored no preferences.
        p.start(app_binary(),
                args + QStringList{"--preferences-file", d.path() + "/cfg/preferences.json"});
        // False after 20 seconds or when the program could not be started, so a window left open
        // fails here instead of hanging the test.
        QVERIFY(p.waitForFinished(20000));
        // Checked before the exit code, which has no meaning after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY2(QString::fromUtf8(p.readAllStandardError()).contains(stderrText),
                 qPrintable(stderrText));
        QVERIFY(!QFileInfo::exists(d.path() + "/report.json"));
        QVERIFY(!QFileInfo::exists(d.path() + "/cfg"));  // nothing saved
    }

    void launch_override_is_never_saved() {
        QTemporaryDir d;
        const QString path = d.path() + "/preferences.json";
        PreferenceStore store(path);
        store.save(Preferences("ko", "paper"));
        // Launch with --language en: the remembered record is the stored one.
        AppearanceKeeper keeper(store, store.load());
        // Changes the language without going through the keeper, as a launch override does, so the
        // keeper still remembers ko.
        set_language("en");
        QVERIFY(!keeper.change_theme("midnight"));
        // The theme is new but the locale is the remembered ko, not the en now on screen.
        QCOMPARE(read(path),
                 QByteArray("{\"version\":1,\"locale\":\"ko\",\"theme\":\"midnight\"}\n"));
        QCOMPARE(current_theme(), QString("midnight"));
        QCOMPARE(get_language(), QString("en"));
    }

    void failed_save_keeps_screen_and_previous_record() {
        QTemporaryDir d;
        const QString path = d.path() + "/preferences.json";
        PreferenceStore store(path);
        AppearanceKeeper keeper(store, Preferences("ko", "paper"));
        QVERIFY(QDir().mkdir(path));  // a folder where the file belongs: saving fails
        // The result is empty on success and holds a message on failure; the theme is applied
        // either way.
        const auto err = keeper.change_theme("graphite");
        QVERIFY(err.has_value());
        QCOMPARE(
            err->text(),
            QString("화면 설정은 적용했지만 저장하지 못했습니다. Appearance preferences must be an "
                    "ordinary local file"));
        QCOMPARE(current_theme(), QString("graphite"));  // kept on screen
        QCOMPARE(keeper.remembered(), Preferences("ko", "paper"));
        set_language("en");
        // The same error object is rendered a second time. Its first sentence follows the new
        // language, while the reason from the store stays as it was.
        QCOMPARE(render_message(*err),
                 QString("Appearance settings were applied but could not be saved. Appearance "
                         "preferences must be an ordinary local file"));
        // Clears the path so that the next save can succeed.
        QVERIFY(QDir().rmdir(path));
        // The next change is saved from the last successful record: the failed theme is not
        // written.
        QVERIFY(!keeper.change_language("en"));
        // The record goes from ko and paper to en and paper, although graphite is still on screen.
        QCOMPARE(read(path), QByteArray("{\"version\":1,\"locale\":\"en\",\"theme\":\"paper\"}\n"));
    }

    void start_window_switches_in_place() {
        StartWindow w;
        QSignalSpy themeSpy(&w, &StartWindow::theme_requested);
        QCOMPARE(w.windowTitle(), QString("탈베노르"));
        // The same menu pointer is checked before and after the switch, so the menu must be
        // retitled in place and not rebuilt.
        QMenu* settings = w.menuBar()->actions().first()->menu();
        QCOMPARE(settings->title(), QString("설정"));
        // The message is a template plus the value x. The label must be rendered again on a
        // switch, which text fixed at this point could not do.
        w.show_error(tr_values("{value0} — 탈베노르", {"x"}));
        set_language("en");
        QCOMPARE(w.windowTitle(), QString("Talvenor"));
        QCOMPARE(settings->title(), QString("Settings"));
        QCOMPARE(w.findChild<QLabel*>("errorMessage")->text(), QString("x — Talvenor"));
        QAction* midnight = nullptr;
        // Found by its data, since the visible text changes with the language.
        for (QAction* a : w.findChildren<QAction*>())
            if (a->data().toString() == "midnight") midnight = a;
        QVERIFY(midnight);
        QCOMPARE(midnight->text(), QString("Midnight"));
        // Triggering the action must emit theme_requested once, with the theme's data value and
        // not its translated label.
        midnight->trigger();
        QCOMPARE(themeSpy.count(), 1);
        QCOMPARE(themeSpy.first().first().toString(), QString("midnight"));
    }
};

QTEST_MAIN(StartupTest)
#include "test_startup.moc"

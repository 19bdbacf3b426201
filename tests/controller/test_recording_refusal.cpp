// A recording made by the real writer and then changed on disk, opened in a
// tab and used from the recordings tab with the mouse: selecting it, opening
// its preview and exporting it are all refused with the loader's message, no
// frame is ever shown and no video appears. The untouched recording shows
// that the same steps do preview and export when nothing was changed.
#include <QBuffer>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include "base/uuid.h"
#include "controller/controller.h"
#include "raw_mcp.h"
#include "recording/files/encoder_config.h"
#include "recording/panel/recording_panel.h"
#include "shell/button_rows.h"
#include "shell/i18n.h"
#include "ui/main_window.h"

using namespace talvenor;

namespace {

// Milliseconds. The waits below poll and go on as soon as their condition holds, so this long
// limit costs time only when a test is failing.
constexpr int kWait = 30000;

// A file that cannot be opened gives an empty array, just as an empty file does, so callers cannot
// tell the two apart.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Rewrites a file in place, as an editor saving over it would.
bool overwrite(const QString& path, const QByteArray& bytes) {
    // Leaving the function closes the file, so the new bytes have been flushed before the caller
    // goes on to open the project.
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Matches the exact visible text, so it depends on the English language set in initTestCase.
// Without a match it returns nullptr, which click() reports as a failure.
QPushButton* button(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

void click(QWidget* w) {
    // A failed check returns from click() only. The calling test runs on, marked as failed, unless
    // it looks at currentTestFailed() itself.
    QVERIFY2(w && w->isVisible() && w->isEnabled(), "the widget must be visible and enabled");
    QTest::mouseClick(w, Qt::LeftButton);
}

// A stopped recording of a small document: baseline, one registered prompt
// and one change, made by the writer, which then ends.
struct RecordedProject {
    // Deleted with this object, so the project is declared before the windows and controllers that
    // use it and is destroyed after them.
    QTemporaryDir dir;
    QString manifest;  // absolute path
    // Empty when everything worked, otherwise the JSON replies of the failed step. Check it before
    // using manifest, which stays empty on failure.
    QString error;

    RecordedProject() {
        test::RawMcp human(dir.path());
        human.initialize("talvenor-desktop", true);
        human.tool("doc", Json{{"action", "new"}, {"width", 320}, {"height", 240}});
        const Json started = human.tool("doc", Json{{"action", "recording_start"}});
        if (!started.value("ok", false)) {
            error = QString::fromStdString(started.dump());
            // Leaves before the recording id is read, because a refused start need not contain
            // one.
            return;
        }
        const Json id = started["recording"]["recording_id"];
        const Json prompt = human.tool("doc", Json{{"action", "prompt_register"},
                                                   {"recording_id", id},
                                                   {"text", "Make the title friendlier"},
                                                   {"request_id", new_uuid4().toStdString()}});
        const Json inspected = human.tool("inspect", Json::object());
        // Used only if no item with a text string turns up in the reply.
        std::string object = "title";
        for (const char* key : {"items", "objects"})
            if (inspected.contains(key))
                for (const Json& item : inspected[key])
                    if (item.value("text", Json()).is_string()) {
                        object = item["id"].get<std::string>();
                        // Leaves the inner loop only. If both "items" and "objects" hold a text
                        // item, the first one under "objects" replaces the one found under
                        // "items".
                        break;
                    }
        const Json op{{"op", "set"}, {"id", object}, {"text", "Hello there"}};
        const Json applied =
            human.tool("apply", Json{{"ops", Json::array({op})}, {"edit", human.edit()}});
        const Json stopped =
            human.tool("doc", Json{{"action", "recording_stop"}, {"recording_id", id}});
        // The three replies are judged together only after the stop request, so a refused prompt
        // or change still leaves the recording asked to stop, and the error shows all three.
        if (!prompt.value("ok", false) || !applied.value("ok", false) ||
            !stopped.value("ok", false)) {
            error = QString::fromStdString(prompt.dump() + applied.dump() + stopped.dump());
            return;
        }
        // The reply gives the path relative to the project folder.
        manifest = dir.path() + "/" +
                   QString::fromStdString(stopped["recording"]["path"].get<std::string>());
    }
    QString session() const { return dir.path() + "/.talvenor/native/session.json"; }
    // Frame paths in the manifest are relative to this folder, which is how the snapshot case
    // finds its picture.
    QString folder() const { return QFileInfo(manifest).path(); }
};

}  // namespace

class RecordingRefusalTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        set_language("en");
        // With TALVENOR_BUILD_DIR unset this becomes "/talvenor", so the variable must be set by
        // whoever runs the test.
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        QVERIFY2(!QStandardPaths::findExecutable("ffmpeg").isEmpty(),
                 "ffmpeg is required to export");
        // Keeps a value inherited from the calling shell out of these tests.
        qunsetenv("TALVENOR_FFMPEG");
    }

    // The test below runs once for each row, and QFETCH finds the columns by these names. Messages
    // are compared in full, so a change of wording in the loader must be repeated here.
    void altered_recording_is_refused_data() {
        QTest::addColumn<QString>("alteration");
        QTest::addColumn<QString>("message");  // empty: previewed and exported
        QTest::newRow("untouched") << "none"
                                   << "";
        QTest::newRow("snapshot replaced") << "snapshot"
                                           << "Recording frame bytes do not match their manifest";
        QTest::newRow("manifest cut short") << "truncated"
                                            << "Recording manifest is invalid JSON";
        // Still a well-formed recording, but not the one the writer recorded.
        QTest::newRow("prompt text rewritten in the manifest")
            << "prompt"
            << "Recording manifest changed after it was loaded";
    }
    void altered_recording_is_refused() {
        QFETCH(QString, alteration);
        QFETCH(QString, message);
        RecordedProject project;
        QVERIFY2(project.error.isEmpty(), qPrintable(project.error));

        if (alteration == "snapshot") {
            // The last snapshot (the change, not the baseline) swapped for
            // another picture of the same size.
            const Json manifest = parse_json(read_all(project.manifest));
            Json frame;
            // Each event with a frame overwrites the one before, so the last one remains. Events
            // without a frame yield null and are passed over.
            for (const Json& event : manifest["events"])
                if (event.value("frame", Json()).is_object()) frame = event["frame"];
            QVERIFY(frame.is_object());
            // Taking width and height from the manifest leaves the file's bytes as the only thing
            // that disagrees with it.
            QImage other(frame["w"].get<int>(), frame["h"].get<int>(), QImage::Format_RGBA8888);
            other.fill(Qt::magenta);
            QByteArray png;
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly) && other.save(&buffer, "PNG"));
            QVERIFY(overwrite(
                project.folder() + "/" + QString::fromStdString(frame["path"].get<std::string>()),
                png));
        } else if (alteration == "truncated") {
            // Half of a JSON object lacks its closing brace and cannot parse: of 1001 bytes, the
            // first 500 are kept.
            const QByteArray bytes = read_all(project.manifest);
            QVERIFY(overwrite(project.manifest, bytes.left(bytes.size() / 2)));
        } else if (alteration == "prompt") {
            Json manifest = parse_json(read_all(project.manifest));
            // Makes sure that index 0 below is the registered prompt and not an entry created by
            // the assignment.
            QCOMPARE(manifest["prompts"].size(), std::size_t(1));
            manifest["prompts"][0]["text"] = "Delete everything";
            QVERIFY(overwrite(project.manifest, QByteArray::fromStdString(dump_pretty(manifest))));
        }

        // The alteration is already on disk here, so the tab opens the changed files. The window
        // comes before the controller that points to it, and so outlives it.
        MainWindow window;
        Controller controller(&window, project.session());
        QTemporaryDir out;
        const QString video = out.path() + "/replay.mp4";
        // Answers the save dialog at once, since a real one would wait for a person.
        controller.dialogs.choose_save = [video](QWidget*, const QString&, const QString&,
                                                 const QString&) {
            return std::optional<QString>(video);
        };
        window.resize(1280, 900);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window._state.sid.has_value(), kWait);

        RecordingPanel* panel = controller.recording_panel;
        auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("inspectorTabs"));
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                          tabs->tabBar()->tabRect(tabs->indexOf(panel)).center());
        QTRY_VERIFY(panel->isVisible());
        ButtonRows* list = nullptr;
        // The panel can hold several lists of this type, so the accessible name picks the right
        // one.
        for (ButtonRows* r : panel->findChildren<ButtonRows*>())
            if (r->accessibleName() == QLatin1String("Document recordings")) list = r;
        QVERIFY(list);
        QTRY_COMPARE(list->count(), 1);

        auto* banner = window.findChild<QFrame*>(QStringLiteral("errorBanner"));
        auto* error = window.findChild<QLabel*>(QStringLiteral("errorMessage"));
        auto* dismiss = window.findChild<QPushButton*>(QStringLiteral("dismissErrorButton"));
        RecordingPreview* preview = panel->preview();
        // Each step either leaves the banner hidden or shows exactly the message.
        const auto expect_outcome = [&](const char* step) {
            if (message.isEmpty()) {
                QVERIFY2(!banner->isVisible(), qPrintable(step + (": " + error->text())));
            } else {
                QTRY_VERIFY2_WITH_TIMEOUT(banner->isVisible(), step, kWait);
                QVERIFY2(error->text() == message,
                         qPrintable(QString(step) + " showed: " + error->text()));
                click(dismiss);
            }
        };

        QTest::mouseClick(list->item(0), Qt::LeftButton);
        // The success branch of expect_outcome looks at the banner just once, without waiting, so
        // loading must have finished first.
        if (message.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(controller.recording_stamp.has_value(), kWait);
        expect_outcome("selecting");
        if (QTest::currentTestFailed()) return;

        // The button has to be enabled even after a refused selection, because click() fails on a
        // disabled one.
        click(button(panel, "Preview in a larger window"));
        if (message.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible() && !preview->last_image().isNull(),
                                     kWait);
        } else {
            expect_outcome("opening the preview");
            if (QTest::currentTestFailed()) return;
            QVERIFY(!preview->isVisible());
            QVERIFY(preview->last_image().isNull());
        }

        click(button(panel, "Export MP4"));
        if (message.isEmpty()) {
            // Encoding gets two minutes instead of kWait. The status must name the very path that
            // choose_save returned.
            QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), "Video saved: " + video, 120000);
            QVERIFY(QFileInfo(video).size() > 0);
        } else {
            expect_outcome("exporting");
            if (QTest::currentTestFailed()) return;
            // The banner may appear while the export is still winding down, so the folder is
            // listed only once the export is no longer busy. Hidden entries count too, so a
            // leftover temporary file would also fail the test.
            QTRY_VERIFY_WITH_TIMEOUT(!window._recording_export_busy, kWait);
            QVERIFY(preview->last_image().isNull());
            QCOMPARE(
                QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList());
        }
        controller.close();
    }

    // An encoder chosen in one tab is still being checked when another tab
    // opens and probes the remembered encoder: the choice still lands.
    void encoder_choice_survives_a_new_tab() {
        RecordedProject project;
        QVERIFY2(project.error.isEmpty(), qPrintable(project.error));
        QTemporaryDir config;
        // Points the encoder setting at a temporary folder for this test. The call at the end,
        // with both arguments empty, undoes that.
        initialize_encoder(std::nullopt, config.path());
        // A copy of the system's encoder at a path never checked, so choosing
        // it runs all three probes.
        QTemporaryDir bin;
        const QString copy = bin.path() + "/ffmpeg";
        QVERIFY(QFile::copy(QStandardPaths::findExecutable("ffmpeg"), copy));
        // The copy must be executable for the probes to run it.
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));

        MainWindow first;
        Controller chooser(&first, project.session());
        chooser.dialogs.choose_file = [copy](QWidget*, const QString&, const QString&) {
            return std::optional<QString>(copy);
        };
        first.resize(1280, 900);
        first.show();
        QTRY_VERIFY_WITH_TIMEOUT(first._state.sid.has_value(), kWait);
        RecordingPanel* panel = chooser.recording_panel;
        auto* tabs = first.findChild<QTabWidget*>(QStringLiteral("inspectorTabs"));
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                          tabs->tabBar()->tabRect(tabs->indexOf(panel)).center());
        QTRY_VERIFY(panel->isVisible());
        // Returns without waiting for the probes, so the second window and controller are created
        // while the choice is still being checked. Waiting for the status text here would remove
        // the overlap under test.
        click(button(panel, "Choose MP4 encoder"));

        MainWindow second;
        Controller opened(&second, project.session());
        QTRY_COMPARE_WITH_TIMEOUT(first.status_text(), QStringLiteral("MP4 encoder selected."),
                                  kWait);
        // The saved path is compared in canonical form, as the temporary folder may be reached
        // through a symbolic link. A missing setting reads as an empty string and fails.
        QCOMPARE(QString::fromStdString(
                     parse_json(read_all(encoder_setting_file())).value("path", std::string())),
                 QFileInfo(copy).canonicalFilePath());
        opened.close();
        chooser.close();
        initialize_encoder(std::nullopt, std::nullopt);
    }
};

// Supplies main() with an application object, which the widgets need. The include after it brings
// in the meta-object code for the Q_OBJECT class defined in this source file.
QTEST_MAIN(RecordingRefusalTest)
#include "test_recording_refusal.moc"

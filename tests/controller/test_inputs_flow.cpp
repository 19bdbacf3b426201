// Image inputs through the whole app and the real writer: PNG, JPEG and WebP
// pictures are imported from the inputs tab, regions are dragged out with the
// mouse, the AI context is confirmed for an attached agent, and the writer's
// derived images are checked against the source pixels. Pictures that are
// links, empty, too big or not what they claim never reach the library.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>
#include <csignal>

#include "base/sha256.h"
#include "controller/controller.h"
#include "raw_mcp.h"
#include "shell/button_rows.h"
#include "support/page_driving.h"
#include "ui/image_region_view.h"
#include "ui/input_panel.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {
// Takes pictures from the import button to a confirmed AI context and compares what the page shows
// with the files the writer leaves in the project. An Opened holds one workspace, its page and
// controller, and the next answer of the replaced file chooser; the helpers click real widgets,
// mostly found by accessible name. The first two tests open projects of their own, since one moves
// on to another document and the other kills its writer. The refusal rows share a single project
// and therefore compare against counts taken at the start of each row.
constexpr int kWriterWait = 30000;

// Anything but a string, including an absent field's null, becomes an empty string, so a
// comparison fails instead of the conversion throwing.
QString text_of(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// Returns the first descendant whose accessible name matches, or for buttons whose visible text
// matches, and null if there is none.
template <typename T>
T* named(QWidget* root, const QString& name) {
    for (T* w : root->findChildren<T*>()) {
        if (w->accessibleName() == name) return w;
        // Decided at compile time, so T needs a text() method only when it is a button.
        if constexpr (std::is_base_of_v<QAbstractButton, T>)
            if (w->text() == name) return w;
    }
    return nullptr;
}

// Ctrl+A selects what the field holds, so the typed text replaces it instead of being added to it.
void type_into(QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

// A picture with distinct pixels everywhere, so a wrong crop shows.
QImage pattern(int w, int h) {
    // Pixel (10, 20), for example, is red 30, green 100, blue 200. Up to 85 columns red does not
    // wrap, so a crop shifted sideways differs in these small pictures.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 3 % 256, y * 5 % 256, (x * y) % 256));
    return image;
}

// A file that cannot be opened gives null, and invalid JSON gives a discarded value, because
// parsing runs with exceptions turned off.
Json read_json(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(f.readAll().toStdString(), nullptr, false);
}

// Hidden and system entries are listed too, so leftover dot files and broken links count. A folder
// that does not exist gives the same empty list as an empty one.
QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Zero both before any assets entry exists and when it is not an array.
std::size_t asset_count(const MainWindow* page) {
    const Json assets = page->_state.image_inputs.data.value("assets", Json::array());
    return assets.is_array() ? assets.size() : 0;
}

// Owns the workspace; page and controller point into it and are valid only while it lives. An
// empty next_pick stands for a cancelled chooser.
struct Opened {
    std::unique_ptr<WorkspaceWindow> workspace;
    MainWindow* page = nullptr;
    Controller* controller = nullptr;
    std::optional<QString> next_pick;  // what the file chooser answers
};

// A workspace with a new vector project; its inputs tab is shown.
void open_project(Opened& o, const QString& project) {
    o.workspace = std::make_unique<WorkspaceWindow>();
    // The project path is captured by value because the workspace keeps the lambda after this
    // function has returned.
    o.workspace->choose_folder = [project](QWidget*, const QString&) {
        return std::optional<QString>(project);
    };
    o.workspace->ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
        return std::optional<QString>(QStringLiteral("Inputs"));
    };
    // Refers to o itself, so each import can set a new next_pick, and o must stay at the same
    // address while the workspace is in use.
    const auto setup = [&o](Controller* c) {
        c->dialogs.choose_file = [&o](QWidget*, const QString&, const QString&) {
            return o.next_pick;
        };
    };
    // Controllers that already exist are set up here; those created later go through
    // controller_setup.
    for (Controller* c : o.workspace->controllers()) setup(c);
    o.workspace->controller_setup = setup;
    o.workspace->resize(1400, 1000);
    o.workspace->show();
    o.page = o.workspace->active_page();
    QPushButton* create = nullptr;
    // Several buttons can share this object name, so the visible one is taken, which works only
    // once the window is shown.
    for (auto* b : o.page->findChildren<QPushButton*>(QStringLiteral("primaryButton")))
        if (b->isVisible()) create = b;
    click(create);
    // The session id is waited for as well, because the tests pass it to the agents they attach.
    QTRY_VERIFY_WITH_TIMEOUT(o.page->_state.editable && o.page->_state.sid, kWriterWait);
    o.controller = o.workspace->controllers().front();
    auto* tabs = o.page->findChild<QTabWidget*>(QStringLiteral("inspectorTabs"));
    const int index = tabs->indexOf(o.page->_input_panel);
    // Clicks the tab where it is drawn instead of setting the index, so the panel is reached as a
    // user would reach it.
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
    QCOMPARE(tabs->currentWidget(), o.page->_input_panel);
}

// Picks a file through the import button and waits for the writer's answer.
void import_through_panel(Opened& o, const QString& file) {
    // Must be set before the click, since the chooser lambda reads it when the import starts.
    o.next_pick = file;
    click(named<QPushButton>(o.page->_input_panel, QStringLiteral("Import image")));
    // Waits only for the page to stop being busy. That holds for refused pictures too, so callers
    // check the outcome themselves.
    QTRY_VERIFY_WITH_TIMEOUT(!o.page->_busy, kWriterWait);
}

// Takes scene positions, converted to the nearest view pixels. The move to the midpoint comes
// before the final one, so the outline is dragged and does not jump.
void drag(ImageRegionView* view, QPointF from, QPointF to) {
    QWidget* port = view->viewport();
    QTest::mousePress(port, Qt::LeftButton, {}, view->mapFromScene(from));
    QTest::mouseMove(port, view->mapFromScene((from + to) / 2));
    QTest::mouseMove(port, view->mapFromScene(to));
    QTest::mouseRelease(port, Qt::LeftButton, {}, view->mapFromScene(to));
}

// Finds the row by the id in its user data, not by its label, and scrolls it into view before
// clicking. An unknown id fails the test.
void select_row(ButtonRows* rows, const QString& id) {
    for (int i = 0; i < rows->count(); ++i)
        if (rows->item(i)->data(Qt::UserRole).toString() == id) {
            rows->scrollToItem(rows->item(i));
            QTest::mouseClick(rows->item(i), Qt::LeftButton);
            return;
        }
    QFAIL(qPrintable("no row " + id));
}

// Text counts only while the banner is on screen, so an old message in a hidden banner reads as no
// error.
QString error_text(MainWindow* page) {
    auto* banner = page->findChild<QWidget*>(QStringLiteral("errorBanner"));
    auto* label = page->findChild<QLabel*>(QStringLiteral("errorMessage"));
    return banner && banner->isVisible() && label ? label->text() : QString();
}
}  // namespace

class InputsFlowTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    Opened shared_;  // the project the refusal rows share

  private Q_SLOTS:
    void initTestCase() {
        // Widgets are looked up by their English names and messages are compared in English.
        set_language("en");
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        QVERIFY(tmp.isValid());
        // QImage::save does not create folders, so this one has to exist first.
        QVERIFY(QDir().mkpath(tmp.path() + "/pics"));
    }
    // Closes the shared window while the project folder still exists.
    void cleanupTestCase() { shared_.workspace.reset(); }

    // Follows three pictures through import, region, confirmation and derivative. Index i means
    // the same picture in pictures, assets, corners, regions and the context items, so the order
    // of import and of adding must stay equal.
    void import_compose_confirm_then_stale() {
        const QString project = tmp.path() + "/inputs";
        Opened o;
        open_project(o, project);
        InputPanel* panel = o.page->_input_panel;

        // Three real pictures in three formats, written by Qt's own encoders.
        const struct {
            const char* file;
            const char* format;
            int w, h;
            const char* mime;
        } pictures[] = {{"photo.png", "PNG", 64, 48, "image/png"},
                        {"photo.JPG", "JPEG", 80, 60, "image/jpeg"},
                        {"photo.webp", "WEBP", 50, 40, "image/webp"}};
        for (const auto& pic : pictures) {
            const QString path = tmp.path() + "/pics/" + pic.file;
            QVERIFY2(pattern(pic.w, pic.h).save(path, pic.format, 100), pic.file);
            const std::size_t before = asset_count(o.page);
            import_through_panel(o, path);
            QTRY_COMPARE_WITH_TIMEOUT(asset_count(o.page), before + 1, kWriterWait);
            // The newest import is expected at the end of the list, which keeps assets in the
            // order of pictures.
            const Json asset = o.page->_state.image_inputs.data["assets"].back();
            // The upper-case ending of photo.JPG must still lead to image/jpeg.
            QCOMPARE(text_of(asset["mime"]), QString::fromLatin1(pic.mime));
            QCOMPARE(asset["w"], Json(pic.w));
            QCOMPARE(text_of(asset["name"]), QString::fromLatin1(pic.file));
            // The writer holds its own copy; the staged one is gone.
            QCOMPARE(files_in(project + "/in/talvenor-imports"), QStringList());
        }

        // An agent joins the project; it is offered as the context's target.
        test::RawMcp agent(project, {"--attach-session", *o.page->_state.sid});
        agent.initialize("vision-agent");
        auto* clients =
            named<ButtonRows>(panel, QStringLiteral("Registered MCP connection for AI context"));
        // The agent is listed only after the page has heard of it, and the row has to exist before
        // it can be clicked.
        QTRY_COMPARE_WITH_TIMEOUT(clients->count(), 1, kWriterWait);

        // A region of each picture, dragged out with the mouse.
        const Json assets = o.page->_state.image_inputs.data["assets"];
        auto* library = named<ButtonRows>(panel, QStringLiteral("Input image library"));
        // Half positions lie in the middle of a picture pixel, away from its borders. The second
        // pair runs from bottom right to top left, and the third covers its whole picture.
        const QPointF corners[3][2] = {
            {{5.5, 4.5}, {30.5, 20.5}}, {{70.5, 50.5}, {10.5, 8.5}}, {{0.5, 0.5}, {49.5, 39.5}}};
        std::vector<std::array<int, 4>> regions;
        for (int i = 0; i < 3; ++i) {
            select_row(library, text_of(assets[i]["asset_id"]));
            // The drag is mapped through the preview's scene, so the picture must have loaded
            // before the mouse is pressed.
            QTRY_VERIFY(panel->preview->has_bounds());
            drag(panel->preview, corners[i][0], corners[i][1]);
            regions.push_back(panel->region());
            QVERIFY(panel->preview->outlined().has_value());
            // Stores the region with this picture before the next row is selected.
            click(named<QPushButton>(panel, QStringLiteral("Add / update context")));
        }
        // Left and top are included, right and bottom are not: a drag from pixel (5, 4) to pixel
        // (30, 20) ends at 31 and 21, so the region is 26 by 17.
        QCOMPARE(regions[0], (std::array<int, 4>{5, 4, 31, 21}));
        // Dragged backwards, yet the corners come out sorted.
        QCOMPARE(regions[1], (std::array<int, 4>{10, 8, 71, 51}));
        QCOMPARE(regions[2], (std::array<int, 4>{0, 0, 50, 40}));
        click(named<QRadioButton>(panel, QStringLiteral("Include image in AI context")));
        QTest::mouseClick(clients->item(0), Qt::LeftButton);
        type_into(named<QLineEdit>(panel, QStringLiteral("AI context target client")), "cli");
        type_into(named<QLineEdit>(panel, QStringLiteral("AI context target model")), "model-x");
        click(named<QPushButton>(panel, QStringLiteral("Confirm selected AI context")));
        // Until the writer has answered, the value is null and not an object.
        QTRY_VERIFY_WITH_TIMEOUT(
            o.page->_state.image_inputs.data.value("context", Json()).is_object(), kWriterWait);
        // After the confirmation the panel must hold no unconfirmed change.
        QVERIFY(!panel->_dirty);
        QVERIFY2(panel->status_text().startsWith("Ready for MCP to read · image · cli / model-x"),
                 qPrintable(panel->status_text()));

        // The session file holds the regions and the derivatives the writer made,
        // and each derivative is exactly the chosen part of its picture.
        const Json session = read_json(project + "/.talvenor/native/session.json");
        const Json context = session["image_inputs"]["context"];
        QCOMPARE(context["modality"], Json("image"));
        // The name given to initialize comes back with the prefix "agent:", which ties the clicked
        // row to this connection.
        QCOMPARE(text_of(context["target"]["client_id"]), QStringLiteral("agent:vision-agent"));
        QCOMPARE(context["items"].size(), std::size_t(3));
        for (int i = 0; i < 3; ++i) {
            const Json item = context["items"][i];
            QCOMPARE(item["asset_id"], assets[i]["asset_id"]);
            QCOMPARE(item["region"],
                     Json::array({regions[i][0], regions[i][1], regions[i][2], regions[i][3]}));
            const Json d = item["derivative"];
            // The stored path is relative to the project folder.
            QFile file(project + "/" + text_of(d["path"]));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            const QByteArray bytes = file.readAll();
            // The size and hash recorded in the session must describe the bytes really on disk.
            QCOMPARE(qint64(bytes.size()), qint64(d["bytes"].get<std::int64_t>()));
            QCOMPARE(QString::fromStdString(sha256_hex(bytes)), text_of(d["sha256"]));
            const QImage derived = QImage::fromData(bytes, "PNG");
            // Read back from the saved file instead of calling pattern() again, because JPEG
            // encoding alters pixels and only the decoded file shows what the writer was given.
            const QImage source(tmp.path() + "/pics/" + pictures[i].file);
            const auto& r = regions[i];
            // copy takes a width and a height, so the excluded right and bottom edges subtract
            // directly: 31 - 5 = 26 and 21 - 4 = 17 for the first picture.
            const QImage crop = source.copy(r[0], r[1], r[2] - r[0], r[3] - r[1])
                                    .convertToFormat(QImage::Format_RGBA8888);
            // QImage treats images of different formats as unequal, so both sides are converted to
            // the same one.
            QCOMPARE(derived.convertToFormat(QImage::Format_RGBA8888), crop);
        }
        // The confirmed image of the selected asset is shown beside its source.
        QVERIFY(!o.page->_state.image_inputs.context_previews.empty());

        // The agent starts another document: the context now belongs elsewhere.
        const Json created = agent.tool(
            "doc", Json{{"action", "new"}, {"width", 320}, {"height", 200}, {"title", "Next"}});
        QVERIFY2(created.value("ok", Json(false)) == Json(true), created.dump().c_str());
        QTRY_VERIFY_WITH_TIMEOUT(
            panel->status_text().startsWith("The confirmed context belongs to another document"),
            kWriterWait);
        // The page's data must carry the mark as well as the panel's text.
        QCOMPARE(o.page->_state.image_inputs.data["stale"], Json(true));
    }

    // A confirmation whose answer was lost keeps the panel locked; discarding
    // it reads the confirmed context again instead of keeping the unconfirmed
    // selection under its old request.
    void lost_confirmation_discarded_reads_the_context_again() {
        const QString project = tmp.path() + "/lost";
        Opened o;
        open_project(o, project);
        InputPanel* panel = o.page->_input_panel;
        const QString path = tmp.path() + "/pics/lost.png";
        QVERIFY(pattern(40, 30).save(path, "PNG"));
        import_through_panel(o, path);
        QTRY_COMPARE_WITH_TIMEOUT(asset_count(o.page), std::size_t(1), kWriterWait);
        test::RawMcp agent(project, {"--attach-session", *o.page->_state.sid});
        agent.initialize("vision-agent");
        auto* clients =
            named<ButtonRows>(panel, QStringLiteral("Registered MCP connection for AI context"));
        QTRY_COMPARE_WITH_TIMEOUT(clients->count(), 1, kWriterWait);
        auto* library = named<ButtonRows>(panel, QStringLiteral("Input image library"));
        select_row(library, text_of(o.page->_state.image_inputs.data["assets"][0]["asset_id"]));
        QTRY_VERIFY(panel->preview->has_bounds());
        drag(panel->preview, {2.5, 2.5}, {20.5, 15.5});
        click(named<QPushButton>(panel, QStringLiteral("Add / update context")));
        QTest::mouseClick(clients->item(0), Qt::LeftButton);
        type_into(named<QLineEdit>(panel, QStringLiteral("AI context target client")), "cli");
        type_into(named<QLineEdit>(panel, QStringLiteral("AI context target model")), "m");
        auto* confirm = named<QPushButton>(panel, QStringLiteral("Confirm selected AI context"));
        // Shows that the selection and target are complete. Without it, the disabled button
        // checked later would prove nothing about the lock.
        QVERIFY(confirm->isEnabled());

        QFile lock(project + "/.talvenor/native/writer.lock");
        QVERIFY(lock.open(QIODevice::ReadOnly));
        // The lock file is JSON and names the process to stop.
        const pid_t writer = pid_t(parse_json(lock.readAll()).at("pid").get<long long>());
        // kill treats zero and negative numbers as process groups, so such a value must not reach
        // the calls below.
        QVERIFY(writer > 0);
        // Stopped before the click, so that the request can be sent but not answered. A writer
        // killed at this point would make the sending fail, which is a different case.
        QCOMPARE(::kill(writer, SIGSTOP), 0);  // the request waits in the pipe
        click(confirm);
        QTRY_VERIFY(o.page->_busy);
        // Leaves time for the request to be written while the page is still waiting for its
        // answer.
        QTest::qWait(300);
        // SIGKILL also ends a stopped process, so the writer never gets to answer.
        QCOMPARE(::kill(writer, SIGKILL), 0);
        // With the writer gone nobody can say whether the confirmation took effect, and the page
        // has to record that.
        QTRY_VERIFY_WITH_TIMEOUT(o.page->_uncertain, 15000);
        QVERIFY(!confirm->isEnabled());
        // The label is kept by pointer, so the check after discarding reads the same line.
        QLabel* line = nullptr;
        for (auto* label : panel->findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("1/8 images selected"))) line = label;
        QVERIFY2(line, "the unconfirmed selection is still shown while its outcome is unknown");

        click(o.page->findChild<QPushButton*>(QStringLiteral("reloadDraftButton")));
        // Checked without waiting: the click itself must have settled the uncertain state.
        QVERIFY(!o.page->_uncertain);
        // The old request must not stay behind, or it could still be sent again.
        QVERIFY(!o.controller->pending_mutation.has_value());
        // Nothing had been confirmed before, so reading the context again brings the count from 1
        // back to 0.
        QVERIFY2(line->text().startsWith(QStringLiteral("0/8 images selected")),
                 qPrintable(line->text()));
        QVERIFY(panel->_context_drafts.empty());
    }

    // Refused picks: the app refuses links and sizes before copying anything;
    // the writer refuses content that is not the picture it claims to be, and
    // nothing reaches the library.
    void refused_pictures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // True where the app copies the file into the import folder first and the refusal comes
        // from the writer; one file then stays there.
        QTest::addColumn<bool>("staged_copy_kept");
        QTest::newRow("a symbolic link")
            << "link"
            << "Symbolic links are not allowed in image paths." << false;
        QTest::newRow("inside a linked folder")
            << "linked-folder"
            << "Symbolic links are not allowed in image paths." << false;
        QTest::newRow("empty") << "empty"
                               << "Choose a regular image file no larger than 32 MiB." << false;
        QTest::newRow("32 MiB and one byte")
            << "huge"
            << "Choose a regular image file no larger than 32 MiB." << false;
        QTest::newRow("not an image type") << "gif"
                                           << "Choose a PNG, JPEG, WebP or SVG image." << false;
        // Staging never decodes; the writer's import does, and refuses.
        QTest::newRow("header claims 100000 px") << "lying-header"
                                                 << "not a PNG, JPEG, WebP or SVG image" << true;
        QTest::newRow("cut short") << "truncated"
                                   << "not a PNG, JPEG, WebP or SVG image" << true;
    }
    // Builds one bad file per row, tries to import it and checks that the message appears while
    // the library and the stored inputs stay as they were.
    void refused_pictures() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(bool, staged_copy_kept);
        const QString project = tmp.path() + "/refusals";
        // Only the first row to run opens the project; the others find it open.
        if (!shared_.workspace) open_project(shared_, project);
        const QString dir = tmp.path() + "/bad-" + kind;
        QVERIFY(QDir().mkpath(dir));
        const QString real = dir + "/real.png";
        // A valid picture, so the two link rows are refused for the link and not for the content
        // behind it.
        QVERIFY(pattern(32, 32).save(real, "PNG"));
        QString pick = dir + "/pick.png";
        if (kind == "link") {
            QVERIFY(QFile::link(real, pick));
        } else if (kind == "linked-folder") {
            // The file itself is regular here and only its folder is reached through a link, so
            // the check has to cover the whole path.
            QVERIFY(QFile::link(dir, dir + "-alias"));
            pick = dir + "-alias/real.png";
        } else if (kind == "empty") {
            QFile f(pick);
            // Opening for writing is enough to create a file of zero bytes.
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (kind == "huge") {
            QFile f(pick);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 32 × 1024 × 1024 = 33554432, so this is the smallest size over the limit.
            QVERIFY(f.resize(33554433));
        } else if (kind == "gif") {
            pick = dir + "/pick.gif";
            // Where Qt cannot write GIF, a PNG copied under the .gif name takes its place; the
            // ending is the same in both cases.
            QVERIFY(pattern(8, 8).save(pick, "GIF") || QFile::copy(real, pick));
        } else if (kind == "lying-header" || kind == "truncated") {
            QFile in(real);
            QVERIFY(in.open(QIODevice::ReadOnly));
            QByteArray bytes = in.readAll();
            if (kind == "lying-header") {
                // IHDR width and height (offsets 16 and 20) say 100000 × 100000.
                const char big[4] = {0x00, 0x01, char(0x86), char(0xA0)};
                // PNG stores numbers with the high byte first: 0x000186A0 is 65536 + 34304 + 160 =
                // 100000.
                bytes.replace(16, 4, QByteArray(big, 4));
                bytes.replace(20, 4, QByteArray(big, 4));
            } else {
                // The PNG signature and the header chunk take 33 bytes, so the file still begins
                // like a real picture but breaks off before it is complete.
                bytes.truncate(60);
            }
            QFile out(pick);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        // A banner left by the previous row would satisfy the wait below when both rows expect the
        // same message.
        if (auto* dismiss =
                shared_.page->findChild<QPushButton*>(QStringLiteral("dismissErrorButton"));
            dismiss->isVisible())
            click(dismiss);
        QVERIFY(error_text(shared_.page).isEmpty());
        const std::size_t before = asset_count(shared_.page);
        const QStringList stored = files_in(project + "/.talvenor/inputs");
        const QStringList staged = files_in(project + "/in/talvenor-imports");
        import_through_panel(shared_, pick);
        // The message is searched for within the banner, so text around it does not matter.
        QTRY_VERIFY_WITH_TIMEOUT(error_text(shared_.page).contains(message), kWriterWait);
        QCOMPARE(asset_count(shared_.page), before);
        QCOMPARE(files_in(project + "/.talvenor/inputs"), stored);
        const QStringList after = files_in(project + "/in/talvenor-imports");
        // Kept copies add up in the shared project: the header row leaves one file, so the
        // cut-short row after it starts with 1 and must end with 2.
        QCOMPARE(after.size(), staged.size() + (staged_copy_kept ? 1 : 0));
        // A .part file would mean that a copy into the import folder was left half done.
        for (const QString& f : after) QVERIFY2(!f.endsWith(".part"), qPrintable(f));
    }
};

QTEST_MAIN(InputsFlowTest)
#include "test_inputs_flow.moc"

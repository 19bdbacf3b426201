// The document page fed with state records that the real writer produced and
// the app's own session reader verified: what a user sees and may do.
#include <QGraphicsRectItem>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include "raw_mcp.h"
#include "shell/appearance.h"
#include "shell/button_rows.h"
#include "store/native_session.h"
#include "ui/main_window.h"
#include "ui/preview_view.h"

using namespace talvenor;

namespace {
// Builds one "set" operation with the given fields beside the op and id keys. set_op("title",
// {"text": "second"}) gives {"op": "set", "id": "title", "text": "second"}. The fields are copied
// last, so a field called "op" or "id" would replace the value set first.
Json set_op(const std::string& id, const Json& fields) {
    Json op{{"op", "set"}, {"id", id}};
    for (auto it = fields.begin(); it != fields.end(); ++it) op[it.key()] = it.value();
    return op;
}
}  // namespace

// The record fixture is made once in initTestCase and read by the tests after it. Each test builds
// its own MainWindow and changes only copies of the records, so no selection or draft passes
// between tests. The language is different: it is process-wide, so a test that switches it has to
// end in English, which the expected texts elsewhere rely on.
class DocumentPageTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Reads the files that the writer leaves under tmp. It is declared after tmp, so it is
    // destroyed before the directory is removed.
    std::unique_ptr<NativeSession> session;
    // Kept exactly as it was sent to the writer, so that a later test can compare the text
    // editor's content with it character by character.
    QString hostile;

  private Q_SLOTS:
    void initTestCase() {
        set_language("en");
        // Styled as the app runs: the sheet's paddings decide what fits.
        apply_theme(qApp, QStringLiteral("paper"));
        // Set before RawMcp is constructed below. The path is put together from
        // TALVENOR_BUILD_DIR; with that variable unset it would be just "/talvenor".
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        // Four revisions made by the real writer; the last one holds hostile text.
        test::RawMcp mcp(tmp.path());
        mcp.initialize("page-fixture");
        // Creating the document makes revision 1 and the three applies below make revisions 2, 3
        // and 4. The history test counts on exactly these four, so another apply here changes its
        // row numbers as well.
        mcp.tool("doc", Json{{"action", "new"},
                             {"width", 800},
                             {"height", 600},
                             {"title", "Page <b>fixture</b>"}});
        // Joins several kinds of difficult text: markup, a right-to-left override closed by its
        // pop character, an "e" with a separate combining accent, and 300 letters without a break.
        hostile = QStringLiteral("<script>alert(1)</script> \u202Eabc\u202C e\u0301 ") +
                  QString(300, QChar('x'));
        for (const Json& fields : {Json{{"text", "second"}}, Json{{"fill", "#123456"}},
                                   Json{{"text", hostile.toStdString()}}}) {
            // The edit context is fetched again for every apply, since the apply before it has
            // moved the document on by one revision.
            const Json r = mcp.tool("apply", Json{{"ops", Json::array({set_op("title", fields)})},
                                                  {"edit", mcp.edit()}});
            // A reply without an "ok" key counts as success; only an explicit false stops the
            // setup, with the whole reply as the message.
            QVERIFY2(r.value("ok", true), r.dump().c_str());
        }
        // Opened once all four revisions have been written, so the newest state it reads is the
        // one with the hostile text.
        session = std::make_unique<NativeSession>(tmp.path() + "/.talvenor/native/session.json");
    }

    // Follows the page from the newest revision to a past one and then to busy, delivering each
    // state by hand as the application would.
    void history_and_past_revision_read_only() {
        MainWindow page;
        page.resize(1280, 800);
        page.show();
        StateRecord latest = session->state(std::nullopt, true);
        // The connection is set by hand on the copy, because the check on the reason label below
        // expects a page that may edit.
        latest.connection = QStringLiteral("owned");
        page.set_state(latest);
        auto* history = page.findChild<ButtonRows*>(QStringLiteral("revisionList"));
        QCOMPARE(history->count(), 4);
        // Rows run from newest to oldest, so with four revisions row i shows revision 4 - i: row 0
        // is r4 and row 2 is r2.
        QVERIFY(history->item(0)->text().startsWith(QStringLiteral("r4 · ")));
        QCOMPARE(history->currentItem(), history->item(0));
        QVERIFY(!page.findChild<QLabel*>(QStringLiteral("readOnlyReason"))->isVisible());

        QSignalSpy selected(&page, &MainWindow::select_revision);
        // The click is expected to ask for a revision through the signal. The test has to fetch
        // and deliver that record itself, which it does next.
        QTest::mouseClick(history->item(2), Qt::LeftButton);
        QCOMPARE(selected.size(), 1);
        // Row 2 stands for revision 4 - 2 = 2. The signal carries the revision number, which here
        // happens to equal the row index.
        QCOMPARE(selected.at(0).at(0).toInt(), 2);

        StateRecord past = session->state(2, false);
        page.set_state(past);
        auto* reason = page.findChild<QLabel*>(QStringLiteral("readOnlyReason"));
        QVERIFY(reason->isVisible());
        QVERIFY(reason->text().startsWith(QStringLiteral("Read-only")));
        // The marked row has to agree with the revision on show, so after revision 2 arrives it is
        // row 2 and not the newest.
        QCOMPARE(history->currentItem(), history->item(2));
        QVERIFY(!page._undo->isEnabled());
        QVERIFY(!page._save->isEnabled());
        QVERIFY(page._export_png->isEnabled());  // reading exports works on past revisions
        auto* tree = page.findChild<ButtonRows*>(QStringLiteral("objectTree"));
        // The row is found by the object id stored under Qt::UserRole in column 0, so the test
        // does not depend on the order of the objects.
        for (int i = 0; i < tree->count(); ++i)
            if (tree->item(i)->data(0, Qt::UserRole).toString() == "title")
                QTest::mouseClick(tree->item(i), Qt::LeftButton);
        // Selecting an object still works on a past revision and fills in its id; what is closed
        // is the editing, as the two checks below show.
        QCOMPARE(page.findChild<QLineEdit*>(QStringLiteral("selectedId"))->text(),
                 QStringLiteral("title"));
        QVERIFY(!page.findChild<QPlainTextEdit*>(QStringLiteral("textEditor"))->isEnabled());
        QVERIFY(!page.findChild<QPushButton*>(QStringLiteral("applyEditButton"))->isEnabled());

        // While busy, history cannot be used.
        page.set_busy(true);
        QVERIFY(!history->isEnabled());
    }

    // A page that opens a project shows the last session read-only while its own
    // writer starts; a row chosen meanwhile stays chosen when the new session
    // of the same document arrives. Another document starts with nothing chosen.
    void chosen_row_survives_the_session_start_data() {
        // An empty root means that the started record keeps its own root, which makes it the same
        // document. Any other value replaces the root and stands for another project.
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same document, new session") << QString() << true;
        QTest::newRow("another project") << QStringLiteral("/elsewhere") << false;
    }
    // Plays the start of a session in order: a read-only state, busy on, a click by the user, busy
    // off, then the state of the new session. The selection is checked only after the last step.
    void chosen_row_survives_the_session_start() {
        QFETCH(QString, root);
        QFETCH(bool, kept);
        MainWindow page;
        page.resize(1280, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        StateRecord starting = session->state(std::nullopt, false);
        starting.connection = QStringLiteral("readonly");
        page.set_state(starting);
        // Busy is on before the click, so the object tree has to accept a choice at a time when
        // the history list is disabled.
        page.set_busy(true);
        auto* tree = page.findChild<ButtonRows*>(QStringLiteral("objectTree"));
        ButtonRow* title = nullptr;
        for (int i = 0; i < tree->count(); ++i)
            if (tree->item(i)->data(0, Qt::UserRole).toString() == "title") title = tree->item(i);
        // Stops here if no row carries the id, since the click below would otherwise be given a
        // null pointer.
        QVERIFY(title);
        QTest::mouseClick(title, Qt::LeftButton);
        auto* selected = page.findChild<QLineEdit*>(QStringLiteral("selectedId"));
        QCOMPARE(selected->text(), QStringLiteral("title"));

        StateRecord started = session->state(std::nullopt, true);
        // The session id changes in both data rows. What tells them apart is the root, so a
        // selection tied to the session id would be lost in the "same document" row.
        started.sid = QStringLiteral("a-new-session");
        started.connection = QStringLiteral("owned");
        if (!root.isEmpty()) started.root = root;
        page.set_busy(false);
        page.set_state(started);
        // Runs the event loop briefly, so that work the page has put off is done before the
        // selection is read.
        QTest::qWait(10);
        // The id field and the tree's current row must agree: both are filled when the choice is
        // kept and both are empty when it is not. An empty QString compares equal to a null one.
        QCOMPARE(selected->text(), kept ? QStringLiteral("title") : QString());
        QCOMPARE(tree->currentItem() != nullptr, kept);
        // A kept id alone is not enough. The editor must also hold the object's full text, with
        // markup, direction marks and long run unchanged.
        if (kept)
            QCOMPARE(page.findChild<QPlainTextEdit*>(QStringLiteral("textEditor"))->toPlainText(),
                     hostile);
    }

    // The preview's gesture hint shows with the preview and the empty state,
    // not over a kind's editor, which has hint lines of its own.
    void preview_hint_follows_the_shown_page_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("shown");
        QTest::newRow("vector") << "vector" << true;
        QTest::newRow("pixel") << "pixel" << false;
        QTest::newRow("music") << "music" << false;
        QTest::newRow("audio") << "audio" << false;
    }
    // Goes from the vector page to the mode under test and back, which also shows that a hidden
    // hint returns. In the "vector" row the middle step changes nothing and the hint stays.
    void preview_hint_follows_the_shown_page() {
        QFETCH(QString, mode);
        QFETCH(bool, shown);
        MainWindow page;
        page.show();
        auto* hint = page.findChild<QLabel*>("previewHint");
        QVERIFY(hint);
        StateRecord latest = session->state(std::nullopt, true);
        page.set_state(latest);
        QVERIFY(hint->isVisible());
        StateRecord other = latest;
        // Only the mode differs from the record shown before, so a change in the hint can come
        // from nothing but the mode.
        other.mode = mode;
        page.set_state(other);
        QCOMPARE(hint->isVisible(), shown);
        page.set_state(latest);
        QVERIFY(hint->isVisible());
    }

    // The object form's placeholder follows a language switch in every mode,
    // also in the modes whose editor replaces the form and stops refreshing it.
    void text_placeholder_follows_the_language_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("vector") << "vector";
        QTest::newRow("pixel") << "pixel";
        QTest::newRow("music") << "music";
        QTest::newRow("audio") << "audio";
    }
    // The page is built in Korean and switched to English only after the mode under test is on
    // show. A placeholder refreshed only while the form is filled in would still be Korean at the
    // end.
    void text_placeholder_follows_the_language() {
        QFETCH(QString, mode);
        set_language("ko");
        MainWindow page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        StateRecord state = session->state(std::nullopt, true);
        // The vector state comes first so that the form has been shown before another mode's
        // editor can take its place.
        page.set_state(state);
        state.mode = mode;
        page.set_state(state);
        set_language("en");
        QTest::qWait(10);
        auto* text = page.findChild<QPlainTextEdit*>(QStringLiteral("textEditor"));
        // No object has been chosen, so the placeholder asks for a selection. With an editable
        // text object chosen it reads "Enter text.", as the typing test below expects.
        QCOMPARE(text->placeholderText(), QStringLiteral("Select a text object."));
    }

    // An unconfirmed change offers its check and discard actions in every
    // mode, also where the inspector is hidden, and keeps them across a switch.
    void conflict_actions_reachable_in_every_mode_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("vector") << "vector";
        QTest::newRow("pixel") << "pixel";
        QTest::newRow("music") << "music";
        QTest::newRow("audio") << "audio";
    }
    // The conflict is raised while the mode under test is on show; the page then returns to vector
    // without raising it again, so the banner has to survive the move.
    void conflict_actions_reachable_in_every_mode() {
        QFETCH(QString, mode);
        MainWindow page;
        page.resize(1280, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        StateRecord state = session->state(std::nullopt, true);
        state.mode = mode;
        page.set_state(state);
        // The Korean sentence is the lookup key for the translation, so it must match the
        // application's own wording exactly.
        page.show_conflict(
            talvenor::tr(QStringLiteral("변경 결과를 아직 확인할 수 없습니다. 새 변경은 보내지 "
                                        "않고 같은 요청의 결과만 다시 확인할 수 있습니다.")),
            true);
        for (const char* name : {"retryRequestButton", "reloadDraftButton"}) {
            auto* button = page.findChild<QPushButton*>(QString::fromLatin1(name));
            QVERIFY2(button && button->isVisible(), name);
            // isVisible() is also true for a widget that is clipped away or covered. A non-empty
            // visible region shows that some part of the button can really be painted.
            QVERIFY2(!button->visibleRegion().isEmpty(), name);
        }
        // The spy has to exist before the click, because it records only what is emitted after its
        // construction.
        QSignalSpy retried(&page, &MainWindow::retry_requested);
        QTest::mouseClick(page.findChild<QPushButton*>("retryRequestButton"), Qt::LeftButton);
        QCOMPARE(retried.size(), 1);
        // Back to the vector page: the banner is still shown, in the inspector.
        state.mode = QStringLiteral("vector");
        page.set_state(state);
        auto* banner = page.findChild<QFrame*>("conflictBanner");
        QVERIFY(banner->isVisible());
        // An equal parent shows that the banner sits in the same container as the read-only
        // reason, and not in a place used for the other modes.
        QCOMPARE(banner->parentWidget(), page.findChild<QLabel*>("readOnlyReason")->parentWidget());
    }

    // Checks that text from a document is shown as characters and not read as markup, in the row's
    // labels, in its tool tip and in the project title.
    void hostile_text_stays_plain() {
        MainWindow page;
        page.show();
        page.set_state(session->state(std::nullopt, true));
        auto* tree = page.findChild<ButtonRows*>(QStringLiteral("objectTree"));
        ButtonRow* title = nullptr;
        for (int i = 0; i < tree->count(); ++i)
            if (tree->item(i)->data(0, Qt::UserRole).toString() == "title") title = tree->item(i);
        QVERIFY(title);
        QVERIFY(title->text(2).contains(QStringLiteral("<script>")));
        // A Qt tool tip has no plain-text setting: text that looks like markup is drawn as rich
        // text. So the angle brackets must be replaced by look-alikes, and "<script>" becomes
        // "‹script›".
        QVERIFY(!title->toolTip(2).contains(QLatin1Char('<')));
        QVERIFY(title->toolTip(2).contains(QStringLiteral("\u2039script\u203A")));
        // A QLabel left on its default format guesses whether its text is markup, so every label
        // inside the row has to be set to plain text.
        for (QLabel* label : title->findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        // The fixture's title contains a <b> tag, so the heading needs the plain format as much as
        // the rows do.
        QVERIFY(!page.findChild<QLabel*>(QStringLiteral("projectTitle"))->text().isEmpty());
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("projectTitle"))->textFormat(),
                 Qt::PlainText);
    }

    // The banner shows the first 2500 characters, counted as characters:
    // letters outside the Basic Multilingual Plane take two UTF-16 units each
    // and are neither cut in half nor counted twice.
    void error_banner_cuts_by_characters_data() {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("cut");
        // One character made of two UTF-16 units, so 2500 of them fill 5000 units of the string
        // and still count as 2500 characters.
        const QString astral = QString::fromUcs4(U"\U0001F600");
        QTest::newRow("3000 letters") << QStringLiteral("a") << 3000 << true;
        QTest::newRow("2500 letters") << QStringLiteral("a") << 2500 << false;
        QTest::newRow("2500 astral characters") << astral << 2500 << false;
        // One character over the limit. Counting UTF-16 units instead would cut this row, and the
        // one before it, after 1250 characters.
        QTest::newRow("2501 astral characters") << astral << 2501 << true;
    }
    void error_banner_cuts_by_characters() {
        QFETCH(QString, unit);
        QFETCH(int, count);
        QFETCH(bool, cut);
        MainWindow page;
        page.show();
        const QString text = unit.repeated(count);
        page.show_error(LocalizedText::plain(text));
        auto* label = page.findChild<QLabel*>(QStringLiteral("errorMessage"));
        // The ellipsis comes on top of the 2500 characters: 3000 letters are shown as 2500 letters
        // and "…", while a text of exactly 2500 stays as it is.
        const QString expected = cut ? unit.repeated(2500) + QStringLiteral("…") : text;
        QCOMPARE(label->text(), expected);
        // The tool tip keeps the whole message, so what the banner cuts off can still be read.
        QCOMPARE(label->toolTip(), text);
    }

    // Compares the outline with the stored box in scene coordinates, then measures the same box in
    // view pixels at two zoom levels.
    void outline_follows_zoom() {
        MainWindow page;
        page.resize(1280, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.set_state(session->state(std::nullopt, true));
        auto* tree = page.findChild<ButtonRows*>(QStringLiteral("objectTree"));
        Json bbox;
        for (int i = 0; i < tree->count(); ++i)
            if (tree->item(i)->data(0, Qt::UserRole).toString() == "title")
                QTest::mouseClick(tree->item(i), Qt::LeftButton);
        // The box comes from the record that the page holds. An item without an id yields a null
        // value here, which does not equal "title", so it is passed over.
        for (const Json& item : page._state.items)
            if (item.value("id", Json()) == Json("title")) bbox = item["bbox"];
        // bbox stays null when no item matched; stopping here keeps the indexing below from
        // running on it.
        QVERIFY(bbox.is_array());
        PreviewView* view = page._preview;
        QVERIFY(view->outline() && view->outline()->isVisible());
        // The writer stores left, top, width, height.
        const QRectF box(bbox[0].get<double>(), bbox[1].get<double>(), bbox[2].get<double>(),
                         bbox[3].get<double>());
        QCOMPARE(view->outline()->rect(), box);
        // Fixes the starting zoom, so that the doubling below ends at exactly 2.0 whatever the
        // page chose when it opened.
        view->actual_size();
        const QRect at1 = view->mapFromScene(box).boundingRect();
        view->zoom_by(2.0);
        QCOMPARE(view->zoom(), 2.0);
        const QRect at2 = view->mapFromScene(box).boundingRect();
        // Corners are rounded to whole pixels and the bounding rectangle counts both edge pixels.
        // A box 100 wide measures 101 at zoom 1 and 201 at zoom 2, one short of 202, so a small
        // difference is allowed.
        QVERIFY(qAbs(at2.width() - 2 * at1.width()) <= 2);
        QVERIFY(qAbs(at2.height() - 2 * at1.height()) <= 2);
        view->zoom_by(100);
        // 2.0 times 100 would be 200; the zoom is expected to stop at the limit instead of
        // refusing the step.
        QCOMPARE(view->zoom(), PreviewView::kMaxZoom);
    }

    // Types into an object without applying it, then switches the language twice. The labels must
    // change while the typed text and its dirty mark stay.
    void language_switch_keeps_typing() {
        MainWindow page;
        page.show();
        page.set_state(session->state(std::nullopt, true));
        auto* tree = page.findChild<ButtonRows*>(QStringLiteral("objectTree"));
        for (int i = 0; i < tree->count(); ++i)
            if (tree->item(i)->data(0, Qt::UserRole).toString() == "note")
                QTest::mouseClick(tree->item(i), Qt::LeftButton);
        auto* text = page.findChild<QPlainTextEdit*>(QStringLiteral("textEditor"));
        text->setFocus();
        // Ctrl+End moves the cursor behind the existing text, so the typed letters are added at
        // the end, where endsWith looks for them.
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(text, " typed");
        QVERIFY2(text->toPlainText().endsWith(QStringLiteral(" typed")),
                 qPrintable(text->toPlainText()));
        QVERIFY(page._draft_dirty);
        // Passed on as a translatable message and not as finished text, which is what lets the
        // banner follow both switches below.
        page.show_error(talvenor::tr(QStringLiteral("미적용 초안을 먼저 확인하세요.")));
        set_language("ko");
        // Checked right after the switch without running the event loop, so the page has to update
        // within the call itself. Refilling the form from the record would drop " typed" here.
        QVERIFY(text->toPlainText().endsWith(QStringLiteral(" typed")));
        QVERIFY(page._draft_dirty);
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("errorMessage"))->text(),
                 QStringLiteral("미적용 초안을 먼저 확인하세요."));
        QCOMPARE(page.findChild<QPushButton*>(QStringLiteral("applyEditButton"))->text(),
                 QStringLiteral("변경 적용"));
        QCOMPARE(text->placeholderText(), QStringLiteral("문구를 입력하세요."));
        set_language("en");
        QCOMPARE(text->placeholderText(), QStringLiteral("Enter text."));
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("errorMessage"))->text(),
                 QStringLiteral("Check unapplied drafts first."));
        // Only the start is compared, because a count follows the word in this tab's title.
        QVERIFY(page.findChild<QTabWidget*>(QStringLiteral("inspectorTabs"))
                    ->tabText(1)
                    .startsWith(QStringLiteral("Findings")));
    }

    // Every inspector tab can be seen and clicked at the window sizes people
    // use, in both languages: a title that does not fit is shortened, never
    // pushed behind scroll arrows, and its whole text is the tab's tool tip.
    void inspector_tabs_all_in_sight_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::newRow("English, 1280 × 800") << "en" << QSize(1280, 800);
        QTest::newRow("English, 800 × 600") << "en" << QSize(800, 600);
        QTest::newRow("Korean, 1280 × 800") << "ko" << QSize(1280, 800);
        QTest::newRow("Korean, 800 × 600") << "ko" << QSize(800, 600);
    }
    // Runs at two window sizes in two languages, since the longest titles and the narrowest
    // inspector need not come together.
    void inspector_tabs_all_in_sight() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        set_language(language);
        MainWindow page;
        page.resize(size);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.set_state(session->state(std::nullopt, true));
        // Switches away and back again, so the titles measured below are ones set on a live page
        // and not those from its construction.
        set_language(language == "en" ? "ko" : "en");  // titles set again by a switch
        set_language(language);
        // Lets the pending layout work finish; tabRect() could otherwise still give positions from
        // before the switch.
        QApplication::processEvents();
        auto* tabs = page.findChild<QTabWidget*>(QStringLiteral("inspectorTabs"));
        QTabBar* bar = tabs->tabBar();
        QCOMPARE(tabs->count(), 4);
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i) {
            const QRect r = bar->tabRect(i);
            // The whole rectangle must lie inside the bar, so a tab that is even partly pushed out
            // fails, and the message gives its position and the bar's width.
            QVERIFY2(bar->rect().contains(r),
                     qPrintable(QStringLiteral("tab %1 at %2,%3 %4 wide in a bar %5 wide")
                                    .arg(i)
                                    .arg(r.x())
                                    .arg(r.y())
                                    .arg(r.width())
                                    .arg(bar->width())));
            // tabText() gives the title as it was set, even where the bar draws it shortened, so
            // it can be compared with the tool tip directly.
            QCOMPARE(bar->tabToolTip(i), bar->tabText(i));
            titles << bar->tabText(i);
        }
        const QString recordings = talvenor::tr(QStringLiteral("기록 · 동영상")).text();
        QCOMPARE(titles.at(3), recordings);
        QVERIFY(titles.at(1).startsWith(language == "en" ? QStringLiteral("Findings (")
                                                         : QStringLiteral("검사 결과 (")));
        // The last tab is clicked first. The click on tab 0 then has to move the index back from
        // 3, so it cannot pass just because that tab was already open.
        for (int i : {3, 0}) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
            QCOMPARE(tabs->currentIndex(), i);
        }
        // Puts back the language that initTestCase chose for the whole process.
        set_language("en");
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included below
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(DocumentPageTest)
#include "test_document_page.moc"

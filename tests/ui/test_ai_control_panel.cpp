// The AI control strip: what it offers in each gate and request state, and how
// it behaves under the keyboard.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "shell/i18n.h"
#include "store/state_record.h"
#include "ui/ai_control_panel.h"

using namespace talvenor;

namespace {

// Drives an AiControlPanel the way its page would: record() builds the state for a chosen gate and
// document, set_state() and then set_pending() pass it in, and the tests read back status, message
// and offered controls. offered() folds the six controls into one short string, so a table row can
// state the whole expected panel. The remaining tests follow the requested signal, the instruction
// field and the language. Buttons are found by their visible English text, so the helpers depend
// on init() having set that language.
StateRecord record(const char* gate, const char* doc = "doc-1") {
    StateRecord r;
    r.root = QStringLiteral("/p");
    r.sid = QStringLiteral("sid-1");
    // The document id is what a test varies to stand for a switch to another document; root and
    // sid stay fixed.
    r.doc = Json{{"id", doc}};
    // A null gate leaves ai_control at its default, which is how the "no record" row is made.
    if (gate)
        r.ai_control = Json{{"state", gate}, {"epoch", 3}, {"inference_control", "unavailable"}};
    return r;
}

// The search covers hidden and nested buttons too and needs the exact text; it gives null when no
// label matches.
QPushButton* button(AiControlPanel& p, const QString& text) {
    for (QPushButton* b : p.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Which controls are offered, as a compact string: P pause, R resume, I
// instruction, T retry, V resolve, Q query; lower case when shown but disabled,
// absent when hidden.
QString offered(AiControlPanel& p) {
    QString out;
    // The order here is the order of letters in the result, so expected strings must keep to P, R,
    // I, T, V, Q.
    const struct {
        QWidget* w;
        char c;
    } controls[] = {{button(p, "Pause AI editing"), 'P'},
                    {button(p, "Resume AI editing"), 'R'},
                    {p.instruction(), 'I'},
                    {button(p, "Check the same control request"), 'T'},
                    {button(p, "Finish waiting with the checked status"), 'V'},
                    {button(p, "Check AI editing status"), 'Q'}};
    for (const auto& c : controls) {
        // The states() test never shows its panel, so isVisible() would be false for every
        // control. isVisibleTo() asks whether the control would show if the panel did.
        if (!c.w->isVisibleTo(&p)) continue;
        out += c.w->isEnabled() ? QChar(c.c) : QChar(c.c).toLower();
    }
    return out;
}

}  // namespace

// Qt Test runs init() before each test and each data row, so the Korean set by
// follows_the_language() cannot leak into tests that look up English labels.
class AiControlPanelTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() { set_language(QStringLiteral("en")); }

    // The status, offered and message columns hold the expected results, the ones before them the
    // input. For example "prI" means that Pause and Resume are shown but disabled, the instruction
    // can be edited, and the three request controls are hidden.
    void states_data() {
        QTest::addColumn<QString>("gate");  // empty: no record
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("drafts");
        QTest::addColumn<bool>("resumeBusy");
        QTest::addColumn<QString>("request");  // "", "pending", "busy", "resolved"
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("message");
        const QString draftsMsg =
            "Apply or explicitly discard unapplied drafts before resuming AI editing.";
        QTest::newRow("no record") << "" << true << false << false << ""
                                   << "AI editing control unavailable"
                                   << "pr"
                                   << "";
        QTest::newRow("running") << "running" << true << false << false << ""
                                 << "AI editing enabled"
                                 << "Pr"
                                 << "";
        QTest::newRow("pausing sends pause again") << "pausing" << true << false << false << ""
                                                   << "Pausing AI editing"
                                                   << "Pr"
                                                   << "";
        QTest::newRow("paused") << "paused" << true << false << false << ""
                                << "AI editing paused"
                                << "pRI"
                                << "";
        // Unapplied drafts hold back Resume alone: the instruction stays editable, and the message
        // tells the user what to do first.
        QTest::newRow("paused with drafts") << "paused" << true << true << false << ""
                                            << "AI editing paused"
                                            << "prI" << draftsMsg;
        // A busy page gives the same controls as drafts do, but no message, so the two causes must
        // stay apart.
        QTest::newRow("paused while the page is busy") << "paused" << true << false << true << ""
                                                       << "AI editing paused"
                                                       << "prI"
                                                       << "";
        QTest::newRow("running, page busy, pause still offered")
            << "running" << true << false << true << ""
            << "AI editing enabled"
            << "Pr"
            << "";
        // Without availability every shown control is disabled, yet the status still reports the
        // gate.
        QTest::newRow("not available") << "paused" << false << false << false << ""
                                       << "AI editing paused"
                                       << "pri"
                                       << "";
        // An open request replaces the gate's status text. While it is busy, retry and query are
        // shown but disabled, and Pause is disabled although the gate is running.
        QTest::newRow("waiting") << "running" << true << false << false << "busy"
                                 << "Waiting for AI editing control"
                                 << "prtq"
                                 << "";
        QTest::newRow("unconfirmed") << "running" << true << false << false << "pending"
                                     << "AI editing control outcome needs checking"
                                     << "prTQ"
                                     << "";
        // Only a resolved request offers V, and its status puts the gate's own text after a
        // prefix.
        QTest::newRow("resolved") << "paused" << true << false << false << "resolved"
                                  << "Checked AI editing status: AI editing paused"
                                  << "priTVQ"
                                  << "";
    }
    void states() {
        QFETCH(QString, gate);
        QFETCH(bool, available);
        QFETCH(bool, drafts);
        QFETCH(bool, resumeBusy);
        QFETCH(QString, request);
        QFETCH(QString, status);
        QFETCH(QString, offered);
        QFETCH(QString, message);
        AiControlPanel panel;
        // An empty gate has to become null here; passed on as an empty string it would create a
        // record with an empty state.
        panel.set_state(record(gate.isEmpty() ? nullptr : qPrintable(gate)), available, drafts,
                        resumeBusy);
        // The same pause action serves all three request states; only the flags given to
        // set_pending() differ.
        const Json pending{{"action", "ai_pause"}};
        if (request == "busy") panel.set_pending(pending, true);
        if (request == "pending") panel.set_pending(pending);
        if (request == "resolved") panel.set_pending(pending, false, {}, true);
        QCOMPARE(panel.status_text(), status);
        // The fetched variable hides the function of the same name, hence the global scope prefix.
        QCOMPARE(::offered(panel), offered);
        QCOMPARE(panel.message_text(), message);
    }

    void buttons_ask_and_keep_focus() {
        QWidget window;
        auto* editor = new QPlainTextEdit(&window);
        auto* panel = new AiControlPanel(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(panel);
        layout->addWidget(editor);
        window.show();
        // Qt delivers shortcuts only in the active window, so the key presses below depend on this
        // wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        editor->setFocus();
        // The spy is never cleared, so the sizes and indexes below count on through the whole
        // test: 0 is the pause, 1 the resume by key, 2 the resume by mouse.
        QSignalSpy asked(panel, &AiControlPanel::requested);

        panel->set_state(record("running"), true, false, false);
        // The key goes to the editor, not to the panel, to show that the shortcut works while the
        // user is writing.
        QTest::keyClick(editor, Qt::Key_P, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("ai_pause"));
        QVERIFY(editor->hasFocus());

        panel->set_state(record("paused"), true, false, false);
        QTest::keyClicks(panel->instruction(), QStringLiteral("go on gently"));
        // Focus is set again after typing the instruction, so the later check tests the shortcut
        // and not the typing.
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_R, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(1).at(0).toString(), QStringLiteral("ai_resume"));
        QCOMPARE(asked.at(1).at(1).toString(), QStringLiteral("go on gently"));
        QVERIFY(editor->hasFocus());
        // A mouse click is the harder case for focus, since a button that accepts click focus
        // would take it from the editor.
        QTest::mouseClick(button(*panel, "Resume AI editing"), Qt::LeftButton);
        QCOMPARE(asked.size(), 3);
        QVERIFY(editor->hasFocus());
    }

    void instruction_is_bounded_and_per_document() {
        AiControlPanel panel;
        panel.show();
        panel.set_state(record("paused"), true, false, false);
        // 1001 characters outside the basic plane are 2002 UTF-16 code units.
        QString astral;
        for (int i = 0; i < 1001; ++i) astral += QString::fromUcs4(U"\U0001F3B5", 1);
        panel.instruction()->setFocus();
        // Each step sends one surrogate pair as a single key event. The first 1000 pairs fill the
        // 2000 code units and the last one is dropped whole.
        for (int i = 0; i < astral.size(); i += 2)
            QTest::sendKeyEvent(QTest::Click, panel.instruction(), Qt::Key_unknown,
                                astral.mid(i, 2), Qt::NoModifier);
        QCOMPARE(panel.instruction()->text().size(), 2000);

        // A refresh for the same document must not wipe what the user has typed.
        panel.set_state(record("paused"), true, false, false);  // same document
        QCOMPARE(panel.instruction()->text().size(), 2000);
        // Leaves a pending request and an error message behind, so that the document switch below
        // has more than the instruction to clear.
        panel.set_pending(Json{{"action", "ai_resume"}}, false,
                          LocalizedText::plain(QStringLiteral("refused")));
        panel.set_state(record("paused", "doc-2"), true, false, false);
        QVERIFY(panel.instruction()->text().isEmpty());
        // If the request had survived the switch, the status would speak of an outcome that needs
        // checking instead of the gate.
        QCOMPARE(panel.status_text(), QStringLiteral("AI editing paused"));
        QCOMPARE(panel.message_text(), QString());
    }

    void follows_the_language() {
        AiControlPanel panel;
        panel.show();
        panel.set_state(record("paused"), true, true, false);
        set_language(QStringLiteral("ko"));
        // Setting the same state again refreshes the panel, so the checks cover the texts after a
        // refresh in the new language, not a change made by set_language() alone.
        panel.set_state(record("paused"), true, true, false);
        QCOMPARE(panel.status_text(), QStringLiteral("AI 편집 일시정지됨"));
        QCOMPARE(panel.message_text(),
                 QStringLiteral("AI를 재개하기 전에 미적용 초안을 적용하거나 직접 버리세요."));
        QVERIFY(button(panel, "AI 편집 재개"));
    }
};

// The test class is declared in this source file, so its moc output has to be included after it.
QTEST_MAIN(AiControlPanelTest)
#include "test_ai_control_panel.moc"

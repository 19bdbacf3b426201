// The recordings tab: rows and lines shown for a session summary, which
// controls it offers, the export options it raises, and prompt handling.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "recording/panel/recording_panel.h"
#include "shell/button_rows.h"
#include "shell/i18n.h"

using namespace talvenor;

namespace {

// Drives a RecordingPanel as the application and a user would, feeding it session JSON through its
// setters and sending mouse and key events to its widgets. Results are read back from widget text,
// enabled states, getters and signal spies. The helpers build one session entry and find widgets
// by their English wording, so that language has to be active first. Each test function builds its
// own panel, loads a session before selecting or clicking, and shares no state with the others.
Json summary(const char* id, const char* status, int frames = 3, int prompts = 1) {
    return Json{
        {"recording_id", id},    {"status", status},        {"started_at", "2026-12-15 10:00"},
        {"frame_count", frames}, {"prompt_count", prompts}, {"elapsed_ms", 75000}};
}

// Matches the exact visible caption and returns the first hit, or null when no button carries it.
// A change to the panel's English wording has to be repeated in the callers.
QPushButton* button(RecordingPanel& p, const QString& text) {
    for (QPushButton* b : p.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The panel holds more than one ButtonRows, so the accessible name tells the recordings list from
// the prompt links.
ButtonRows* list_named(RecordingPanel& p, const QString& accessible) {
    for (ButtonRows* r : p.findChildren<ButtonRows*>())
        if (r->accessibleName() == accessible) return r;
    return nullptr;
}

}  // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class RecordingPanelTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // QtTest calls this before every test function and every data row, so a language set elsewhere
    // cannot leak into the captions compared below.
    void init() { set_language(QStringLiteral("en")); }

    void minutes_and_seconds_data() {
        QTest::addColumn<double>("ms");
        QTest::addColumn<QString>("shown");
        QTest::newRow("75 s") << 75000.0 << "01:15";
        QTest::newRow("fraction dropped") << 59999.0 << "00:59";
        // A negative duration is clamped to zero instead of printing a minus sign.
        QTest::newRow("negative") << -5.0 << "00:00";
        // Minutes do not roll over into hours: 6000000 ms is 6000 s, shown as 100 minutes.
        QTest::newRow("long") << 6000000.0 << "100:00";
    }
    void minutes_and_seconds() {
        QFETCH(double, ms);
        QFETCH(QString, shown);
        QCOMPARE(minutes_seconds(ms), shown);
    }

    void controls_data() {
        QTest::addColumn<QString>("active");  // status of the active record, or empty
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("busy");
        // The letters must stay in the order S, T, E, because controls() appends them in that
        // order and compares whole strings.
        QTest::addColumn<QString>("enabled");  // S start, T stop, E export
        QTest::newRow("idle, stopped one selected") << ""
                                                    << "b" << true << false << "SE";
        // An active recording swaps Start for Stop, while the selected stopped recording can still
        // be exported.
        QTest::newRow("recording") << "recording"
                                   << "b" << true << false << "TE";
        // Export needs no edit rights, so it alone stays enabled.
        QTest::newRow("not editable") << ""
                                      << "b" << false << false << "E";
        QTest::newRow("writer busy") << ""
                                     << "b" << true << true << "";
        // This entry is stopped but has zero frames, which rules out Export and leaves Start
        // alone.
        QTest::newRow("empty stopped recording") << ""
                                                 << "empty" << true << false << "S";
        // Here the frame count is the default 3, so it is the status that blocks Export.
        QTest::newRow("incomplete recording") << ""
                                              << "bad" << true << false << "S";
    }
    void controls() {
        QFETCH(QString, active);
        QFETCH(QString, selected);
        QFETCH(bool, editable);
        QFETCH(bool, busy);
        QFETCH(QString, enabled);
        RecordingPanel panel;
        panel.show();
        // Only whether the active column is empty matters: any text yields the same record "a" in
        // state recording, and an empty one yields a null JSON value.
        Json s{{"items", Json::array({summary("b", "stopped"), summary("empty", "stopped", 0),
                                      summary("bad", "incomplete")})},
               {"active", active.isEmpty() ? Json() : summary("a", "recording")}};
        panel.set_session(s, editable);
        panel.set_operation_busy(busy);
        // Selecting comes last because the id must already be in the loaded session, and the
        // buttons must then reflect the busy flag and the new selection together.
        QVERIFY(panel.select_recording(selected));
        QString got;
        if (button(panel, "Start recording")->isEnabled()) got += 'S';
        if (button(panel, "Stop recording")->isEnabled()) got += 'T';
        if (button(panel, "Export MP4")->isEnabled()) got += 'E';
        QCOMPARE(got, enabled);
    }

    void rows_and_session_line() {
        RecordingPanel panel;
        // The spy is attached before the first session is loaded, so the count of 1 after the
        // click also proves that loading raised no selection.
        QSignalSpy selected(&panel, &RecordingPanel::recording_selected);
        panel.set_session(Json{{"items", Json::array({summary("b", "stopped")})},
                               {"active", summary("a", "recording", 5, 2)}},
                          true);
        ButtonRows* list = list_named(panel, "Document recordings");
        // One finished item plus the active record, which is listed after it.
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(),
                 QStringLiteral("2026-12-15 10:00 · Stopped\n3 frames · 1 prompts · 01:15"));
        QCOMPARE(list->item(1)->text(),
                 QStringLiteral("2026-12-15 10:00 · Recording\n5 frames · 2 prompts · 01:15"));
        QCOMPARE(panel.session_line(), QStringLiteral("Recording this document · 2 prompts"));
        // Kept as a pointer so that the refresh can be checked for reusing the same widget, not
        // just the same text.
        ButtonRow* kept = list->item(0);

        // The user's choice raises a selection; the same row survives a refresh.
        panel.show();
        QTest::mouseClick(kept, Qt::LeftButton);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), QStringLiteral("b"));
        panel.set_session(
            Json{{"items", Json::array({summary("b", "stopped"), summary("a", "stopped")})},
                 {"active", Json()}},
            true);
        QCOMPARE(list->item(0), kept);
        QCOMPARE(panel.selected_recording_id(), QStringLiteral("b"));
        QCOMPARE(panel.session_line(),
                 QStringLiteral("Ready · start and stop recording for each document."));
        // A selection that vanished leaves none and raises nothing.
        panel.set_session(Json{{"items", Json::array({summary("a", "stopped")})}}, true);
        // Recording "a" is still listed, yet the selection does not move to it.
        QCOMPARE(panel.selected_recording_id(), QString());
        QCOMPARE(selected.size(), 1);
        QVERIFY(!button(panel, "Export MP4")->isEnabled());
    }

    void export_options_data() {
        QTest::addColumn<bool>("prompts");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("sentHold");
        QTest::addColumn<bool>("holdEnabled");
        // The spin box is in seconds and the request in milliseconds, so 2.5 becomes 2500.
        QTest::newRow("hold of 2.5 s") << true << true << 2.5 << 2500 << true;
        // The hold box is ticked here, but leaving prompts out disables it and sends 0.
        QTest::newRow("hold without prompts") << false << true << 2.5 << 0 << false;
        QTest::newRow("no hold") << true << false << 2.5 << 0 << true;
    }
    void export_options() {
        QFETCH(bool, prompts);
        QFETCH(bool, hold);
        QFETCH(double, seconds);
        QFETCH(int, sentHold);
        QFETCH(bool, holdEnabled);
        RecordingPanel panel;
        panel.show();
        panel.set_session(Json{{"items", Json::array({summary("b", "stopped")})}}, true);
        panel.select_recording(QStringLiteral("b"));
        QSignalSpy exported(&panel, &RecordingPanel::export_requested);
        QCheckBox* hold_box = nullptr;
        QCheckBox* prompts_box = nullptr;
        for (QCheckBox* c : panel.findChildren<QCheckBox*>()) {
            if (c->text() == QLatin1String("Add minimum prompt reading time")) hold_box = c;
            if (c->text() == QLatin1String("Show prompts below")) prompts_box = c;
        }
        // The hold box is clicked before prompts are switched off, since a disabled box ignores
        // clicks. The click lands 5 pixels from the left edge because the centre of a stretched
        // check box can lie outside its clickable area.
        if (hold)
            QTest::mouseClick(hold_box, Qt::LeftButton, {}, QPoint(5, hold_box->height() / 2));
        QDoubleSpinBox* holdSeconds = nullptr;
        for (QDoubleSpinBox* b : panel.findChildren<QDoubleSpinBox*>())
            if (b->accessibleName() == QStringLiteral("Minimum reading time per prompt · seconds"))
                holdSeconds = b;
        // Set even when the hold box is unticked, so the "no hold" row shows that 2.5 is ignored
        // and 0 is sent.
        holdSeconds->setValue(seconds);
        if (!prompts)
            QTest::mouseClick(prompts_box, Qt::LeftButton, {},
                              QPoint(5, prompts_box->height() / 2));
        QCOMPARE(hold_box->isEnabled(), holdEnabled);
        QTest::mouseClick(button(panel, "4×"), Qt::LeftButton);
        QVERIFY(button(panel, "4×")->isChecked());
        QVERIFY(!button(panel, "1×")->isChecked());
        // Clicking the chosen preset again keeps it chosen.
        QTest::mouseClick(button(panel, "4×"), Qt::LeftButton);
        QVERIFY(button(panel, "4×")->isChecked());
        QTest::mouseClick(button(panel, "Export MP4"), Qt::LeftButton);
        QCOMPARE(exported.size(), 1);
        const Json options = exported.at(0).at(0).value<Json>();
        QCOMPARE(options.value("recording_id", Json()), Json("b"));
        QCOMPARE(options.value("speed", Json()), Json(4.0));
        QCOMPARE(options.value("include_prompts", Json()), Json(prompts));
        QCOMPARE(options.value("minimum_prompt_hold_ms", Json()), Json(sentHold));
    }

    void prompt_typed_meanwhile_is_kept() {
        RecordingPanel panel;
        panel.show();
        panel.set_session(Json{{"active", summary("a", "recording")}}, true);
        QSignalSpy asked(&panel, &RecordingPanel::prompt_requested);
        QSignalSpy unlinked(&panel, &RecordingPanel::linked_prompt_changed);
        auto* text = panel.findChild<QPlainTextEdit*>();
        QTest::mouseClick(text->viewport(), Qt::LeftButton);
        QTest::keyClicks(text, QStringLiteral("  draw a cat "));
        QVERIFY(panel.has_unsubmitted_prompt());
        QTest::mouseClick(button(panel, "Register prompt"), Qt::LeftButton);
        QCOMPARE(asked.size(), 1);
        // The surrounding spaces must survive, so the text is not trimmed before it is sent.
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("  draw a cat "));  // as typed
        QTest::keyClicks(text, QStringLiteral("and a dog"));
        // The box now holds more than the registered text, so this reply must not clear it.
        panel.prompt_registered(Json{{"prompt_id", "p1"}, {"text", "  draw a cat "}});
        QCOMPARE(text->toPlainText(), QStringLiteral("  draw a cat and a dog"));

        // The new prompt is offered for linking; picking it links the edits.
        ButtonRows* links = list_named(panel, "Prompt linked to my edits");
        // The fixed no-link row comes first, followed by the prompt just registered.
        QCOMPARE(links->count(), 2);
        QCOMPARE(links->item(0)->text(), QStringLiteral("No link · user edit"));
        QTest::mouseClick(links->item(1), Qt::LeftButton);
        QCOMPARE(panel.linked_prompt_id(), QStringLiteral("p1"));
        // A new recording starts with nothing to link, and says the link ended.
        panel.set_session(Json{{"active", summary("z", "recording")}}, true);
        // The active id changed from "a" to "z", so p1 is dropped and just the no-link row
        // remains.
        QCOMPARE(links->count(), 1);
        QCOMPARE(panel.linked_prompt_id(), QString());
        // The spy also recorded the earlier link to p1, hence the check on the last signal: it
        // must carry an empty id.
        QCOMPARE(unlinked.last().at(0).toString(), QString());
    }
};

// Supplies main() with the Qt application object that widgets need. The moc output is included
// after it because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(RecordingPanelTest)
#include "test_recording_panel.moc"

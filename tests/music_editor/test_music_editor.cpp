// The music editor driven like a person would: mouse gestures on its roll,
// typing into its fields, its buttons; checked by the exact music operations
// it drafts, its local preview against the model's, and how it keeps a draft
// through refreshes, conflicts, failures and language switches.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest/QtTest>

#include "model/json_edit.h"
#include "music/editor/music_editor.h"
#include "music/editor/music_settings.h"
#include "music/music_operations.h"
#include "shell/button_rows.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// 512 ticks per quarter at zoom 64: one pixel is 8 ticks. "lead" has n1
// (512..1024, C4) and n3 (1536..1664, C4); "bass" has b1. The first meter
// carries its optional members, which a meter change must keep.
Json fixture_json() {
    // Several tests rely on these numbers. The latest note end is n3 at 1536 + 128 = 1664, so a
    // song length of 1000 is too short. n1 and n3 share a track and a key, which makes an overlap
    // possible, while 4000 ticks are 4000 / 512 = 7.8125 quarter notes, the figure behind the zoom
    // checks.
    return json_of(R"({
      "kind": "talvenor.music", "v": 1, "ppq": 512, "length_ticks": 4000,
      "tempos": [{"tick": 0, "us_per_quarter": 500000}],
      "meters": [{"tick": 0, "numerator": 4, "denominator": 4, "clocks_per_click": 24, "thirty_seconds_per_quarter": 8}],
      "tracks": [
        {"id": "lead", "name": "Lead", "channel": 0, "program": 0, "mute": false, "solo": false,
         "notes": [{"id": "n1", "tick": 512, "pitch": 60, "duration": 512, "velocity": 90},
                   {"id": "n3", "tick": 1536, "pitch": 60, "duration": 128, "velocity": 90}]},
        {"id": "bass", "name": "Bass", "channel": 1, "program": 33, "mute": false, "solo": false,
         "notes": [{"id": "b1", "tick": 0, "pitch": 48, "duration": 1024, "velocity": 70}]}]})");
}

// Goes through validation, so only a document the validator accepts reaches a test this way. A
// deliberately broken one has to be built by hand, as damaged_document_is_absent does.
std::shared_ptr<const MusicDocument> doc_of(const Json& j) {
    return std::make_shared<const MusicDocument>(validate_music_document(j));
}

// The revision is what a draft is pinned to: tests read it back through draft_context() to see
// whether a draft still stands on its old base or has moved to a newer one.
Json context(int rev) {
    return Json{{"sid", "s1"}, {"doc", "d1"}, {"base_rev", rev}, {"shared", false}};
}

// Revision and snapshot key travel separately: the key is set here, the revision in context().
// Tests that simulate a newer document change both, for example "k4" with revision 4. The default
// null source stands for a document without import details, which hides the source line.
StateRecord record(std::shared_ptr<const MusicDocument> doc, const QString& key,
                   const Json& source = Json()) {
    StateRecord r;
    r.mode = "music";
    r.music = std::move(doc);
    r.music_snapshot_key = key;
    r.music_source = source;
    return r;
}

// Holds only at zoom 64, where a pixel is 8 ticks. Division drops the remainder, so use ticks that
// are multiples of 8: tick 600 lands 75 pixels right of the keys. The extra 8 pixels move the
// point down from the row's top edge.
QPoint at(int tick, int pitch) {
    return QPoint(PianoRoll::KEYS + tick / 8, PianoRoll::row_top(pitch) + 8);
}

// A move event has no button of its own, so the fourth argument stays empty and the held buttons
// go in the fifth. Without the left button there, the roll would see a hover instead of a drag.
// sendEvent delivers before it returns, so the result can be checked at once.
void move_to(QWidget* w, const QPoint& pos, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent event(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, buttons, {});
    QApplication::sendEvent(w, &event);
}

// Generated identifiers are random; rows name them "<note>" / "<track>".
Json without_generated_ids(Json ops) {
    // Takes the operations by value, so the caller's real identifiers stay usable. The patterns
    // ask for a prefix and exactly 16 hex digits, which leaves fixture ids such as "n1" alone.
    // Only ids inside "note" and "track" objects are replaced; "note_id", "track_id" and "order"
    // keep theirs.
    static const QRegularExpression note("^n_[0-9a-f]{16}$"), track("^t_[0-9a-f]{16}$");
    for (Json& op : ops) {
        for (const char* holder : {"note", "track"}) {
            // An operation carries at most the holder that fits its kind, so the missing one is
            // skipped before it is indexed.
            if (!op.contains(holder)) continue;
            const QString id = to_qstring(op[holder]["id"]);
            if (note.match(id).hasMatch()) op[holder]["id"] = "<note>";
            if (track.match(id).hasMatch()) op[holder]["id"] = "<track>";
        }
    }
    return ops;
}

// Gives a test its own visible, active editor holding the fixture document at revision 3 with an
// empty draft. Tests build one inside the function body, so no draft leaks from one data row to
// the next.
struct Fixture {
    MusicEditor editor;
    // Kept apart from the editor so that a test can compare the working document with the
    // untouched original by value.
    std::shared_ptr<const MusicDocument> base = doc_of(fixture_json());
    Fixture() {
        editor.resize(1280, 800);
        editor.show();
        // Active, as for a person: a click then moves focus and lets a box put
        // its last value back, which is what the property buffer must survive.
        QApplication::setActiveWindow(&editor);
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        editor.set_state(record(base, "k3"), context(3), true);
        // The snap step decides the ticks expected in the gesture rows: 128 is a quarter of a
        // 512-tick quarter note. It is typed after the document is set and must not count as a
        // draft.
        type_into(spin("musicSnap"), "128");
    }
    PianoRoll* roll() { return editor.roll(); }
    QSpinBox* spin(const QString& name) { return editor.findChild<QSpinBox*>(name); }
    QPushButton* button(const QString& name) { return editor.findChild<QPushButton*>(name); }
    QLabel* label(const QString& name) { return editor.findChild<QLabel*>(name); }
    // Select-all and Backspace come first, so the text replaces the old value; an empty text
    // leaves the field blank. QVERIFY is a plain return on failure, which is why these helpers
    // return void, and it ends the helper rather than the calling test.
    static void type_into(QWidget* w, const QString& text) {
        QVERIFY(w && w->isEnabled());
        w->setFocus();
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w, Qt::Key_Backspace);
        QTest::keyClicks(w, text);
    }
    // A mouse click on a disabled button has no effect and raises no error, so the state is
    // checked first. That also makes each use of this helper an assertion that the button is
    // enabled at that point.
    static void click(QPushButton* b) {
        QVERIFY2(b && b->isEnabled(), "button must be enabled");
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Press, move with the button held, release. With equal points it still sends a move, which a
    // gesture has to treat as a plain click.
    void drag(const QPoint& from, const QPoint& to) {
        QTest::mousePress(roll(), Qt::LeftButton, {}, from);
        move_to(roll(), to, Qt::LeftButton);
        QTest::mouseRelease(roll(), Qt::LeftButton, {}, to);
    }
    // Leaves the Select tool active afterwards. Tests that later click on empty roll space depend
    // on this, because the pencil would add a note there.
    void select_note(int tick, int pitch) {
        click(button("musicSelect"));
        QTest::mouseClick(roll(), Qt::LeftButton, {}, at(tick, pitch));
    }
    // Conflicts, refused edits and failed requests share this one label. A hidden label counts as
    // no message, whatever text it still holds. Visibility needs a shown window, which the fixture
    // provides.
    QString conflict_text() {
        QLabel* l = label("readOnlyReason");
        return l->isVisible() ? l->text() : QString();
    }
};

}  // namespace

// Qt Test runs the private slots in order of declaration and pairs a slot with the one of the same
// name plus "_data", calling it once per row. Language and ruler choice are shared by the whole
// process, so a test that changes either must put it back.
class TestMusicEditor : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase() {
        // The ruler choice is remembered in the settings: keep it off the
        // person's own.
        QStandardPaths::setTestModeEnabled(true);
        // The messages expected in these tests are the English ones, so the language is fixed
        // before any editor exists.
        set_language("en");
    }

    // Each row: one drag on the roll with the given tool and what the draft
    // holds afterwards; the working document must equal the model's own preview.
    void gestures_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QString>("ops");
        QTest::addColumn<QString>("error");
        // The new note covers the dragged 2560 - 2048 = 512 ticks plus the snap step under the
        // pointer: 512 + 128 = 640.
        QTest::newRow("add")
            << "musicPencil" << at(2048, 64) << at(2560, 64)
            << R"([{"op": "note_add", "track_id": "lead", "note": {"id": "<note>", "tick": 2048, "duration": 640, "pitch": 64, "velocity": 96}}])"
            << "";
        // The pointer travels 200 ticks, which would put the note at 712. The nearest multiple of
        // 128 is 768; rounding down would have given 640.
        QTest::newRow("move changes tick and pitch")
            << "musicPencil" << at(600, 60) << at(800, 62)
            << R"([{"op": "note_update", "track_id": "lead", "note_id": "n1", "changes": {"tick": 768, "pitch": 62}}])"
            << "";
        // Moved by 512 ticks, n1 covers 1024 to 1536 and ends exactly where n3 of the same key
        // begins. Touching is allowed. The unchanged pitch must not appear among the changes.
        QTest::newRow("move along the row changes only the tick")
            << "musicSelect" << at(600, 60) << at(1112, 60)
            << R"([{"op": "note_update", "track_id": "lead", "note_id": "n1", "changes": {"tick": 1024}}])"
            << "";
        // The press at tick 992 is 32 ticks, or 4 pixels, before the end of n1, close enough to
        // grab its edge instead of moving it. The release at 1400 snaps to 1408, and 1408 - 512 =
        // 896.
        QTest::newRow("resize")
            << "musicPencil" << at(992, 60) << at(1400, 60)
            << R"([{"op": "note_update", "track_id": "lead", "note_id": "n1", "changes": {"duration": 896}}])"
            << "";
        // Even with the pencil, a press on an existing note takes hold of that note. Without
        // movement there is nothing to stage, so the draft stays empty.
        QTest::newRow("a click on a note adds nothing")
            << "musicPencil" << at(600, 60) << at(600, 60) << "[]"
            << "";
        // n3 is dragged back by 896 ticks to 640, so it would cover 640 to 768, inside n1 at 512
        // to 1024 on the same key. Nothing is staged and the reason is shown.
        QTest::newRow("a drag that would nest notes of one key is refused")
            << "musicPencil" << at(1544, 60) << at(648, 60) << "[]"
            << "Check note bounds, overlaps and song settings. Your existing draft is retained.";
    }
    void gestures() {
        QFETCH(QString, tool);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QString, ops);
        QFETCH(QString, error);
        Fixture f;
        QSignalSpy changed(&f.editor, &MusicEditor::draft_changed);
        f.click(f.button(tool));
        f.drag(from, to);
        QCOMPARE(without_generated_ids(f.editor.draft_operations()), json_of(ops));
        // Exact counts are avoided because the moves in between may signal as well.
        QVERIFY(changed.count() >= 2);  // the gesture's start and its end
        QCOMPARE(f.conflict_text(), error);
        const Json drafted = f.editor.draft_operations();
        QCOMPARE(f.editor.has_draft(), !drafted.empty());
        if (drafted.empty()) {
            // A refused or empty gesture must leave no trace, so the document has to equal the
            // original by value.
            QVERIFY(*f.editor.working_document() == *f.base);
            return;
        }
        // The editor's local result is checked against the operations replayed on the base by the
        // model. This catches a local preview that drifts from what the staged operations really
        // mean.
        QVERIFY(*f.editor.working_document() == apply_preview(*f.base, drafted));
        QVERIFY(f.button("primaryButton")->isEnabled());
        // The dropped note is what the roll now shows and selects.
        if (drafted[0]["op"] == "note_add")
            QCOMPARE(*f.editor.selected_note_id(), drafted[0]["note"]["id"].get<std::string>());
    }

    // Each row: a property field typed into, the button that stages its group,
    // and the resulting operations (or the message when nothing is staged).
    void properties_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("apply");
        QTest::addColumn<QString>("ops");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("buffered");  // the typed input is still held
        QTest::newRow("note velocity")
            << "music_velocity"
            << "50"
            << "musicApplyNote"
            << R"([{"op": "note_update", "track_id": "lead", "note_id": "n1", "changes": {"velocity": 50}}])"
            << "" << false;
        // A blank number has no value to stage, so applying is refused before any operation is
        // made and the field stays blank.
        QTest::newRow("empty duration")
            << "music_duration"
            << ""
            << "musicApplyNote"
            << "[]"
            << "Complete the property values before applying properties." << true;
        QTest::newRow("program")
            << "music_program"
            << "12"
            << "musicApplyTrack"
            << R"([{"op": "track_update", "track_id": "lead", "changes": {"program": 12}}])"
            << "" << false;
        // The box counts channels from 1 and the document from 0, so 4 in the box must be stored
        // as 3.
        QTest::newRow("channel shown from 1")
            << "music_channel"
            << "4"
            << "musicApplyTrack"
            << R"([{"op": "track_update", "track_id": "lead", "changes": {"channel": 3}}])"
            << "" << false;
        // The operation carries the whole meter, so the click and thirty-second values have to be
        // copied from the existing one even though only the numerator was typed.
        QTest::newRow("numerator keeps the meter's other members")
            << "music_numerator"
            << "3"
            << "musicApplySong"
            << R"([{"op": "meter_set", "tick": 0, "numerator": 3, "denominator": 4, "clocks_per_click": 24, "thirty_seconds_per_quarter": 8}])"
            << "" << false;
        // The box accepts 3, so it is the document rules that refuse it. The message is therefore
        // the general one, and the typed value is kept for correction.
        QTest::newRow("denominator not a power of two")
            << "music_denominator"
            << "3"
            << "musicApplySong"
            << "[]"
            << "Check note bounds, overlaps and song settings. Your existing draft is retained."
            << true;
        QTest::newRow("tempo") << "music_tempo"
                               << "400000"
                               << "musicApplySong"
                               << R"([{"op": "tempo_set", "tick": 0, "us_per_quarter": 400000}])"
                               << "" << false;
        // 60,000,000 microseconds per minute / 150 beats = 400,000 per quarter note, the same
        // operation as typing the microseconds.
        QTest::newRow("tempo in BPM")
            << "music_tempo_bpm"
            << "150"
            << "musicApplySong"
            << R"([{"op": "tempo_set", "tick": 0, "us_per_quarter": 400000}])"
            << "" << false;
        // 60,000,000 / 133.33 = 450,011.25, stored as 450,011.
        QTest::newRow("BPM to the nearest microsecond")
            << "music_tempo_bpm"
            << "133.33"
            << "musicApplySong"
            << R"([{"op": "tempo_set", "tick": 0, "us_per_quarter": 450011}])"
            << "" << false;
        // 2 BPM would need 30,000,000 microseconds, above the limit of 16,777,215. That limit is
        // about 3.576 BPM, so 3.58 is the slowest two-decimal value that still fits; the fastest,
        // 60,000,000 BPM, is one microsecond.
        QTest::newRow("BPM slower than a quarter note can last")
            << "music_tempo_bpm"
            << "2"
            << "musicApplySong"
            << "[]"
            << "Tempo (BPM): enter a value from 3.58 to 60000000." << true;
        // A blank BPM field gets the message with its range, unlike the blank duration above,
        // which gets the general request to complete the values.
        QTest::newRow("empty BPM") << "music_tempo_bpm"
                                   << ""
                                   << "musicApplySong"
                                   << "[]"
                                   << "Tempo (BPM): enter a value from 3.58 to 60000000." << true;
        QTest::newRow("zero microseconds")
            << "music_tempo"
            << "0"
            << "musicApplySong"
            << "[]"
            << "Quarter-note time (µs): enter a value from 1 to 16777215." << true;
        // n3 ends at tick 1664, so a song of 1000 ticks would cut notes off. The length itself is
        // a valid number; only the document as a whole refuses it.
        QTest::newRow("length shorter than the last note")
            << "music_length"
            << "1000"
            << "musicApplySong"
            << "[]"
            << "Check note bounds, overlaps and song settings. Your existing draft is retained."
            << true;
        // Retyping holds the input even though the text ends up the same, so the draft checks
        // before applying still pass. Applying then finds no difference, stages nothing and lets
        // go of the input.
        QTest::newRow("track name typed back to itself") << "music_track_name"
                                                         << "Lead"
                                                         << "musicApplyTrack"
                                                         << "[]"
                                                         << "" << false;
    }
    // Follows one input through both stages: typing holds it outside the operations, and the apply
    // button either turns it into an operation and releases it, or refuses and keeps it.
    void properties() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, apply);
        QFETCH(QString, ops);
        QFETCH(QString, error);
        QFETCH(bool, buffered);
        Fixture f;
        f.select_note(600, 60);
        QCOMPARE(f.editor.selected_note_id().value_or(""), std::string("n1"));
        QWidget* w = f.editor.findChild<QWidget*>(field);
        f.type_into(w, typed);
        // A held input already counts as a draft, so it is protected like one, but it cannot be
        // submitted until it has been staged as an operation.
        QVERIFY(f.editor.has_draft());
        QVERIFY(!f.editor.can_submit());
        // Held inputs are keyed by the field's name without its "music_" prefix, six characters:
        // "music_velocity" is held as "velocity".
        QVERIFY(f.editor.draft_properties().contains(field.mid(6).toStdString()));
        // While an input is held, the roll neither selects nor starts gestures.
        QVERIFY(!f.roll()->selection_enabled);
        QVERIFY(!f.button("musicAddNote")->isEnabled());
        f.click(f.button(apply));
        QCOMPARE(f.editor.draft_operations(), json_of(ops));
        QCOMPARE(f.conflict_text(), error);
        QCOMPARE(!f.editor.draft_properties().empty(), buffered);
        if (buffered) {
            // What was typed is still in the box.
            auto* box = qobject_cast<QAbstractSpinBox*>(w);
            // The inner line edit is read because the box's number cannot show a blank field. The
            // cast is valid here since the rows that stay held are all number boxes; the track
            // name row is not one of them.
            QCOMPARE(box->findChild<QLineEdit*>()->text(), typed);
        }
    }

    // Without a selected note, typing into the note boxes is no property
    // input: the boxes are the values of a new note.
    void add_note_with_typed_values() {
        // Pitch and tick come from the typed boxes; duration 120 and velocity 96 are what the
        // untouched boxes hold.
        Fixture f;
        f.type_into(f.spin("music_pitch"), "70");
        f.type_into(f.spin("music_tick"), "2048");
        QVERIFY(!f.editor.has_draft());
        f.click(f.button("musicAddNote"));
        QCOMPARE(
            without_generated_ids(f.editor.draft_operations()),
            json_of(
                R"([{"op": "note_add", "track_id": "lead", "note": {"id": "<note>", "tick": 2048, "duration": 120, "pitch": 70, "velocity": 96}}])"));
        QCOMPARE(*f.editor.selected_note_id(),
                 f.editor.draft_operations()[0]["note"]["id"].get<std::string>());
        QVERIFY(f.button("musicDeleteNote")->isEnabled());
        f.click(f.button("musicDeleteNote"));
        // Deleting a note added in the same draft appends a second operation instead of taking the
        // first one back. The two cancel out, so the working document equals the base although the
        // draft is not empty.
        QCOMPARE(f.editor.draft_operations()[1],
                 Json({{"op", "note_delete"},
                       {"track_id", "lead"},
                       {"note_id", f.editor.draft_operations()[0]["note"]["id"]}}));
        QVERIFY(!f.editor.selected_note_id());
        QVERIFY(*f.editor.working_document() == *f.base);
    }

    // The new track takes channel 2, as the fixture uses 0 and 1, and the list shows it as Ch 3
    // because channels are displayed from 1.
    void add_track_and_reorder() {
        Fixture f;
        f.click(f.button("musicAddTrack"));
        f.click(f.button("musicEarlier"));
        const Json ops = without_generated_ids(f.editor.draft_operations());
        QCOMPARE(ops.size(), std::size_t(2));
        QCOMPARE(
            ops[0],
            json_of(
                R"({"op": "track_add", "track": {"id": "<track>", "name": "Track 3", "channel": 2, "program": 0, "mute": false, "solo": false, "notes": []}})"));
        // Read from the unmodified operations, since the real id is needed to check the order,
        // where the placeholder is never put in.
        const std::string added = f.editor.draft_operations()[0]["track"]["id"];
        // The track was added at the end, so one step earlier puts it between the other two. The
        // operation names the complete order, not just the moved track.
        QCOMPARE(ops[1]["order"], Json::array({"lead", added, "bass"}));
        QCOMPARE(*f.editor.selected_track_id(), added);
        // At the top, earlier does nothing more.
        f.click(f.button("musicEarlier"));
        // The click before this one brings the track to the top; this one has nowhere to go. The
        // total is therefore three operations: the add and two reorders.
        f.click(f.button("musicEarlier"));
        QCOMPARE(f.editor.draft_operations().size(), std::size_t(3));
        QCOMPARE(f.editor.draft_operations()[2]["order"], Json::array({added, "lead", "bass"}));
        // The track list follows the document order.
        auto* list = f.editor.findChild<ButtonRows*>("musicTracks");
        QCOMPARE(list->count(), 3);
        // Each list row carries its track id as user data, which ties a row to a track
        // independently of the displayed text.
        QCOMPARE(list->item(0)->data(0, Qt::UserRole).toString().toStdString(), added);
        QVERIFY(list->item(0)->text().startsWith("Track 3 · Ch 3 · 0 notes"));
    }

    // Fills the draft to one below the limit, then shows that a group of changes is staged whole
    // or not at all.
    void operation_limit() {
        Fixture f;
        f.select_note(600, 60);
        QTest::mouseClick(f.roll(), Qt::LeftButton, {}, at(3000, 100));  // clear the selection
        // Clicks directly instead of through the checking helper; the count that follows proves
        // that all 255 clicks staged a note.
        for (int i = 0; i < 255; ++i) QTest::mouseClick(f.button("musicAddNote"), Qt::LeftButton);
        QCOMPARE(f.editor.draft_operations().size(), std::size_t(255));
        f.type_into(f.spin("music_tempo"), "400000");
        // Tempo and length are two changes and would make 255 + 2 = 257 operations. Both are
        // refused, so the count stays at 255 even though one of them would have fitted.
        f.type_into(f.spin("music_length"), "3999");
        f.click(f.button("musicApplySong"));
        QCOMPARE(
            f.conflict_text(),
            QString("A draft supports up to 256 operations. Apply the current changes first."));
        QCOMPARE(f.editor.draft_operations().size(), std::size_t(255));
        // Typing the document's own length back leaves the tempo as the only change. The tempo is
        // still held from the refused attempt, and 255 + 1 = 256 is exactly allowed.
        f.type_into(f.spin("music_length"), "4000");
        f.click(f.button("musicApplySong"));
        QCOMPARE(f.editor.draft_operations().size(), std::size_t(256));
        QVERIFY(f.editor.can_submit());
    }

    // Typed input survives a newer document; rebase keeps it while its note
    // still exists and refuses when the note is gone.
    void conflict_and_rebase_data() {
        QTest::addColumn<bool>("note_deleted");
        QTest::newRow("note still there") << false;
        QTest::newRow("note deleted meanwhile") << true;
    }
    // The newer document also changes a bass note the draft does not touch. That shows whether a
    // rebase really takes over the new content or just moves the revision number.
    void conflict_and_rebase() {
        QFETCH(bool, note_deleted);
        Fixture f;
        f.select_note(600, 60);
        // Only typed, not applied, so the draft consists of nothing but a held input tied to n1.
        f.type_into(f.spin("music_velocity"), "33");
        Json newer = fixture_json();
        newer["tracks"][1]["notes"][0]["velocity"] = 20;
        // Index 0 in the lead track is n1, the note the held velocity belongs to.
        if (note_deleted) newer["tracks"][0]["notes"].erase(0);
        f.editor.set_state(record(doc_of(newer), "k4"), context(4), true);
        QVERIFY(f.editor.conflicted());
        QCOMPARE(f.conflict_text(),
                 QString("Another change arrived. The draft and its original base are retained."));
        QCOMPARE(f.spin("music_velocity")->value(), 33);
        // The typed value stays visible during a conflict but is locked until the conflict is
        // settled.
        QVERIFY(!f.spin("music_velocity")->isEnabled());
        f.click(f.button("musicRebase"));
        if (note_deleted) {
            QCOMPARE(f.conflict_text(),
                     QString("The draft notes or tracks cannot be applied to the latest document. "
                             "Your draft is retained."));
            QVERIFY(f.editor.conflicted());
            // A refused rebase must change nothing: the draft still stands on revision 3 and the
            // conflict remains.
            QCOMPARE(f.editor.draft_context()["base_rev"], Json(3));
            return;
        }
        QVERIFY(!f.editor.conflicted());
        QCOMPARE(f.editor.draft_context()["base_rev"], Json(4));
        QCOMPARE(f.spin("music_velocity")->value(), 33);
        f.click(f.button("musicApplyNote"));
        QCOMPARE(
            f.editor.draft_operations(),
            json_of(
                R"([{"op": "note_update", "track_id": "lead", "note_id": "n1", "changes": {"velocity": 33}}])"));
        // The lead note has the rebased change while the bass note has the newer velocity 20
        // instead of the original 70, so the draft now sits on the newer document.
        QCOMPARE(f.editor.working_document()->tracks[1].notes[0].velocity, std::int64_t(20));
    }

    // A conflict during a gesture that adds nothing resolves itself; one that
    // arrives during an adding gesture keeps the note on its own base.
    void state_during_a_gesture() {
        // The new state arrives between press and release, when it is not yet known whether the
        // gesture will leave an operation. The decision falls at the release.
        Fixture f;
        Json newer = fixture_json();
        newer["length_ticks"] = 3990;
        f.click(f.button("musicSelect"));
        QTest::mousePress(f.roll(), Qt::LeftButton, {}, at(600, 60));
        f.editor.set_state(record(doc_of(newer), "k4"), context(4), true);
        QVERIFY(f.editor.conflicted());
        QTest::mouseRelease(f.roll(), Qt::LeftButton, {}, at(600, 60));
        QVERIFY(!f.editor.conflicted());
        // With nothing drafted there is nothing to protect, so the newer document is taken over
        // without asking.
        QCOMPARE(f.editor.working_document()->length_ticks, std::int64_t(3990));

        f.click(f.button("musicPencil"));
        QTest::mousePress(f.roll(), Qt::LeftButton, {}, at(2048, 70));
        // The original document serves as the next change, since its length of 4000 differs from
        // the 3990 now shown. The draft must stay on revision 4, the one current when the press
        // happened.
        f.editor.set_state(record(f.base, "k5"), context(5), true);
        QTest::mouseRelease(f.roll(), Qt::LeftButton, {}, at(2048, 70));
        QVERIFY(f.editor.conflicted());
        QCOMPARE(f.editor.draft_operations().size(), std::size_t(1));
        QCOMPARE(f.editor.draft_context()["base_rev"], Json(4));
    }

    // Walks one draft through sending, a definite failure, a second sending and an unknown outcome
    // up to completion. The order matters, as each step starts from the state the one before left.
    void apply_complete_and_failures() {
        Fixture f;
        // No tool is chosen first: a plain click on empty roll space with the starting tool has to
        // leave a draft, or the apply button would not be enabled.
        f.drag(at(2048, 64), at(2048, 64));
        QSignalSpy sent(&f.editor, &MusicEditor::edit_requested);
        f.click(f.button("primaryButton"));
        QCOMPARE(sent.count(), 1);
        const Json payload = sent.at(0).at(0).value<Json>();
        QCOMPARE(payload["music_ops"], f.editor.draft_operations());
        const QString rid = to_qstring(payload["edit"]["request_id"]);
        // The form of a random version 4 UUID: the third group starts with 4 and the fourth with
        // 8, 9, a or b.
        QVERIFY(QRegularExpression(
                    "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(rid)
                    .hasMatch());
        // The random id is removed from a copy so that the rest can be compared exactly. The
        // "shared" member of the context must not be sent.
        Json edit = payload["edit"];
        edit.erase("request_id");
        QCOMPARE(edit, json_of(R"({"sid": "s1", "doc": "d1", "base_rev": 3})"));
        // Pending: nothing is sent twice and nothing can be edited.
        f.editor.submit_draft();
        QCOMPARE(sent.count(), 1);
        QVERIFY(!f.button("musicDiscard")->isEnabled());
        // A definite failure leaves the same draft submittable again.
        f.editor.mark_error(LocalizedText::plain("refused"), false);
        QCOMPARE(f.conflict_text(), QString("refused"));
        QVERIFY(f.editor.can_submit());
        f.click(f.button("primaryButton"));
        QCOMPARE(sent.count(), 2);
        // The second sending has its own id. Below, completing the first id must leave the draft
        // alone, and completing this one must clear it.
        const QString rid2 = to_qstring(sent.at(1).at(0).value<Json>()["edit"]["request_id"]);
        // An unknown outcome locks the editor; only the same request completes it.
        f.editor.mark_error(LocalizedText::plain("unknown"), true);
        QVERIFY(!f.editor.can_submit());
        QVERIFY(!f.button("musicDiscard")->isEnabled());
        // While the outcome is unknown the edit may already have been applied, so discarding has
        // to have no effect.
        f.editor.discard_draft(false);
        QVERIFY(f.editor.has_draft());
        f.editor.complete_mutation(rid);
        QVERIFY(f.editor.has_draft());
        // Stands in for the document that comes back once the edit is applied. It is delivered as
        // revision 4 before the request completes, and completion must then clear the draft
        // without leaving a conflict message.
        const Json applied = to_json(*f.editor.working_document());
        f.editor.set_state(record(doc_of(applied), "k4"), context(4), true);
        f.editor.complete_mutation(rid2);
        QVERIFY(!f.editor.has_draft());
        QCOMPARE(f.conflict_text(), QString());
        QCOMPARE(to_json(*f.editor.working_document()), applied);
        QCOMPARE(f.editor.draft_context()["base_rev"], Json(4));
    }

    void damaged_document_is_absent() {
        // The broken document is built directly, since doc_of would run it through validation. The
        // editor has to notice the zero ppq itself and behave as if no document were there.
        MusicEditor editor;
        editor.show();
        MusicDocument bad = new_music_document();
        bad.ppq = 0;
        editor.set_state(record(std::make_shared<const MusicDocument>(bad), "k1"), context(1),
                         true);
        QVERIFY(!editor.working_document());
        QCOMPARE(editor.findChild<QLabel*>("readOnlyReason")->text(),
                 QString("This MIDI document is unsupported or damaged."));
        QCOMPARE(editor.findChild<QLabel*>("musicStatus")->text(),
                 QString("Create or import a MIDI document."));
        QVERIFY(!editor.findChild<QPushButton*>("musicAddTrack")->isEnabled());
        // A valid document afterwards clears the message.
        editor.set_state(record(doc_of(fixture_json()), "k2"), context(2), true);
        QVERIFY(!editor.findChild<QLabel*>("readOnlyReason")->isVisible());
        QCOMPARE(editor.findChild<QLabel*>("musicStatus")->text(),
                 QString("2 tracks · 3 notes · 512 PPQ · You and AI edit the same MIDI document."));
    }

    void source_line_data() {
        // The label holds a short summary as plain text, while the tooltip is rich text. That is
        // why a name such as a<b>.mid appears unchanged in the line but escaped in the tip.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("tip");
        // Long enough to show that the line cuts the digest to 12 characters while the tooltip
        // keeps all 64.
        const QString sha = QString(64, 'a');
        QTest::newRow("no warnings")
            << QString("{\"filename\": \"song.mid\", \"sha256\": \"%1\", \"bytes\": 120}").arg(sha)
            << "Input MIDI: song.mid · 120 bytes · SHA-256 aaaaaaaaaaaa"
            << QStringList{"song.mid", "SHA-256 " + sha};
        // A negative count is not usable, so the two listed warnings are counted instead. Missing
        // size and digest appear as a question mark and as nothing.
        QTest::newRow("warning count -1 falls back to the list")
            << "{\"filename\": \"a<b>.mid\", \"warnings\": [\"overlap \\\"x\\\"\", \"meta "
               "\'y\'\"], "
               "\"warning_count\": -1}"
            << "Input MIDI: a<b>.mid · ? bytes · SHA-256  · 2 import warnings (details: tooltip)"
            << QStringList{"a&lt;b&gt;.mid", "SHA-256 ", "overlap &quot;x&quot;",
                           "meta &#x27;y&#x27;"};
        // JSON true is not a number and must not be read as a count of 1. Here both readings give
        // 1, since the list has one entry.
        QTest::newRow("warning count true falls back to the list")
            << R"({"filename": "w.mid", "warnings": ["one"], "warning_count": true})"
            << "Input MIDI: w.mid · ? bytes · SHA-256  · 1 import warnings (details: tooltip)"
            << QStringList{"w.mid", "SHA-256 ", "one"};
        // A valid count wins over the list: 40 is reported though one warning is listed. The
        // tooltip order is name, digest, warnings, the notice about missing ones, then the
        // metadata with sorted keys and readable Korean text.
        QTest::newRow("truncated warnings and metadata")
            << R"({"filename": "t.mid", "warnings": ["one"], "warning_count": 40, "warnings_truncated": true, "metadata": {"z": 1, "a": {"k": "한"}}})"
            << "Input MIDI: t.mid · ? bytes · SHA-256  · 40 import warnings (details: tooltip)"
            << QStringList{"t.mid", "SHA-256 ", "one", "Only some import warnings are displayed.",
                           "{&quot;a&quot;: {&quot;k&quot;: &quot;한&quot;}, &quot;z&quot;: 1}"};
    }
    void source_line() {
        QFETCH(QString, source);
        QFETCH(QString, line);
        QFETCH(QStringList, tip);
        MusicEditor editor;
        editor.show();
        editor.set_state(record(doc_of(fixture_json()), "k1", json_of(source)), context(1), true);
        auto* label = editor.findChild<QLabel*>("musicSource");
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), line);
        QCOMPARE(label->toolTip(), "<pre>" + tip.join('\n') + "</pre>");
        // Revision, key and notes are the same as before and only the source is gone, so the line
        // has to follow the source even when the document did not change.
        editor.set_state(record(doc_of(fixture_json()), "k1", Json()), context(1), true);
        QVERIFY(!label->isVisible());
    }

    // The source does not say it was truncated; cutting the list is itself enough to add the
    // notice.
    void many_warnings_are_cut_to_sixteen() {
        MusicEditor editor;
        Json source{{"filename", "m.mid"}, {"warnings", Json::array()}};
        for (int i = 0; i < 20; ++i) source["warnings"].push_back("w" + std::to_string(i));
        editor.set_state(record(doc_of(fixture_json()), "k1", source), context(1), true);
        const QStringList lines = editor.findChild<QLabel*>("musicSource")->toolTip().split('\n');
        // Name and digest make two lines, followed by 16 warnings and the notice, 19 in total. The
        // warnings start at index 2, so index 17 holds w15.
        QCOMPARE(lines.size(), 2 + 16 + 1);
        QCOMPARE(lines[17], QString("w15"));
        QCOMPARE(lines[18], QString("Only some import warnings are displayed.</pre>"));
    }

    // The position is set for the first document only. A later one must leave the scroll position
    // where the person put it.
    void first_document_centres_middle_c() {
        MusicEditor editor;
        editor.resize(1280, 800);
        editor.show();
        editor.set_state(record(doc_of(fixture_json()), "k1"), context(1), true);
        auto* scroll = editor.findChild<QScrollArea*>("musicRollScroll");
        const int centre = PianoRoll::row_top(60) + PianoRoll::ROW / 2;
        const int value = scroll->verticalScrollBar()->value();
        // The expected value is worked out from the real viewport height, so it does not depend on
        // how much room the other controls take.
        QCOMPARE(value, centre - scroll->viewport()->height() / 2);
        scroll->verticalScrollBar()->setValue(100);
        Json newer = fixture_json();
        newer["length_ticks"] = 3999;
        editor.set_state(record(doc_of(newer), "k2"), context(2), true);
        QCOMPARE(scroll->verticalScrollBar()->value(), 100);
    }

    void zoom_actions() {
        Fixture f;
        QSpinBox* zoom = f.spin("musicZoom");
        f.editor.zoom_by(1.25);
        QCOMPARE(zoom->value(), 80);
        // 4000 * 80 / 512 = 625 pixels of notes, plus 62 that do not scale with the zoom, gives
        // 687.
        QCOMPARE(f.roll()->width(), 62 + 4000 * 80 / 512);
        f.editor.zoom_by(0.1);  // kept within the box's range
        QCOMPARE(zoom->value(), 8);
        f.editor.zoom_by(1.25);
        QCOMPARE(zoom->value(), 10);
        f.editor.zoom_by(1.25);  // 12.5 rounds to the even neighbour
        QCOMPARE(zoom->value(), 12);
        f.editor.actual_size();
        QCOMPARE(zoom->value(), 64);
        f.editor.fit_canvas();
        auto* scroll = f.editor.findChild<QScrollArea*>("musicRollScroll");
        // The song is 4000 / 512 = 7.8125 quarter notes long, and the zoom is pixels per quarter
        // note. A viewport 687 pixels wide would give 625 / 7.8125 = 80. The fraction is dropped
        // so that the roll does not become wider than the view.
        const int expected =
            std::clamp(int((scroll->viewport()->width() - 62) / (4000.0 / 512)), 8, 256);
        QCOMPARE(zoom->value(), expected);
    }

    // Typing either tempo box shows the other; the document keeps
    // microseconds, and a BPM no microsecond count matches is shown as the
    // tempo it was stored as once applied.
    void tempo_in_bpm_and_microseconds_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("microseconds");
        QTest::addColumn<QString>("bpm");
        QTest::addColumn<QString>("bpm_applied");
        QTest::newRow("microseconds") << "music_tempo"
                                      << "400000"
                                      << "400000"
                                      << "150"
                                      << "150";
        // 60,000,000 / 500,001 is just under 120 and is shown as 120. Applying must still store
        // 500,001, so the rounded display may not be converted back.
        QTest::newRow("odd microseconds") << "music_tempo"
                                          << "500001"
                                          << "500001"
                                          << "120"
                                          << "120";
        // 60,000,000 / 90 = 666,666.67, stored as 666,667, which still reads as 90 to two
        // decimals.
        QTest::newRow("BPM") << "music_tempo_bpm"
                             << "90"
                             << "666667"
                             << "90"
                             << "90";
        // 60,000,000 / 999.99 = 60,000.6, stored as 60,001. Converted back that is 999.983, so the
        // box keeps the typed 999.99 until applying and then shows 999.98.
        QTest::newRow("BPM between microseconds") << "music_tempo_bpm"
                                                  << "999.99"
                                                  << "60001"
                                                  << "999.99"
                                                  << "999.98";
    }
    void tempo_in_bpm_and_microseconds() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, microseconds);
        QFETCH(QString, bpm);
        QFETCH(QString, bpm_applied);
        Fixture f;
        QSpinBox* us = f.spin("music_tempo");
        auto* beats = f.editor.findChild<QDoubleSpinBox*>("music_tempo_bpm");
        QCOMPARE(beats->text(), QString("120"));
        f.type_into(f.editor.findChild<QAbstractSpinBox*>(field), typed);
        QCOMPARE(us->text(), microseconds);
        QCOMPARE(beats->text(), bpm);
        f.click(f.button("musicApplySong"));
        QCOMPARE(f.editor.working_document()->tempos.front().us_per_quarter,
                 microseconds.toLongLong());
        QVERIFY(f.editor.draft_properties().empty());
        QCOMPARE(beats->text(), bpm_applied);
    }

    // The ruler counts quarter notes or bars and beats; the choice outlives
    // the editor, and hovering names the bar and beat.
    void ruler_counts_bars_or_quarters() {
        // Set at both ends of the test because the choice is remembered: the first check needs the
        // quarter-note ruler, and later tests should not inherit the bar ruler.
        set_ruler_counts_bars(false);
        const auto labels = [](PianoRoll* roll) {
            QStringList out;
            // The range includes both ends: ticks 0 to 2048 at 512 per beat give five marks.
            for (const RulerMark& m : roll->ruler_marks(0, 2048)) out << m.label;
            return out.join(' ');
        };
        {
            // The inner scope destroys this editor before the next one is made, so the second can
            // know the choice only from where it was remembered.
            Fixture f;
            QCOMPARE(labels(f.roll()), QString("1 2 3 4 5"));
            auto* bars = f.editor.findChild<QCheckBox*>("musicRulerBars");
            QVERIFY(!bars->isChecked());
            // Aims at the indicator on the left. The middle of a check box wider than its text can
            // lie outside the area that reacts to clicks.
            QTest::mouseClick(bars, Qt::LeftButton, {}, QPoint(4, bars->height() / 2));
            QVERIFY(bars->isChecked());
            QCOMPARE(labels(f.roll()), QString("1 1.2 1.3 1.4 2"));
            QCOMPARE(f.editor.ruler()->accessibleName(), QString("Bars:beats ruler"));
            move_to(f.roll(), at(1600, 60));
            // 1600 / 512 = 3.125, so three beats have passed and the pointer is in the fourth beat
            // of bar 1. The tick is shown as it is, not snapped to a multiple of 128.
            QCOMPARE(f.label("musicHint")->text(), QString("Tick 1600 · C4 (60) · bar 1.4"));
        }
        Fixture again;
        QVERIFY(again.editor.findChild<QCheckBox*>("musicRulerBars")->isChecked());
        QCOMPARE(labels(again.roll()), QString("1 1.2 1.3 1.4 2"));
        set_ruler_counts_bars(false);
    }

    // A language switch keeps half-typed values and re-renders texts.
    void language_switch_keeps_inputs() {
        Fixture f;
        f.select_note(600, 60);
        QSpinBox* velocity = f.spin("music_velocity");
        // An empty text only clears the box, leaving a blank velocity that counts as a held input.
        f.type_into(velocity, "");
        auto* name = f.editor.findChild<QLineEdit*>("music_track_name");
        f.type_into(name, "Melody");
        // Selected backwards from the end: the cursor stays at the start.
        for (int i = 0; i < 3; ++i) QTest::keyClick(name, Qt::Key_Left, Qt::ShiftModifier);
        set_language("ko");
        QCOMPARE(velocity->findChild<QLineEdit*>()->text(), QString());
        QCOMPARE(name->text(), QString("Melody"));
        QCOMPARE(name->selectedText(), QString("ody"));
        // Three steps back from the end of the six letters of "Melody" leave the cursor at 3.
        // Putting the text back carelessly would move it to the end or drop the selection.
        QCOMPARE(name->cursorPosition(), 3);
        QCOMPARE(f.button("primaryButton")->text(), QString("음악 변경 적용"));
        // The status counts two held property inputs: the blank velocity and the typed track name.
        QVERIFY(f.label("musicStatus")->text().startsWith("속성 입력 2개"));
        set_language("en");
        // Track and note inputs are applied as separate groups, so the blank velocity does not
        // stop the name from being staged.
        f.click(f.button("musicApplyTrack"));
        QCOMPARE(
            f.editor.draft_operations(),
            json_of(
                R"([{"op": "track_update", "track_id": "lead", "changes": {"name": "Melody"}}])"));
        QVERIFY(f.editor.has_draft());  // the empty velocity box is still held
    }
};

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestMusicEditor)
#include "test_music_editor.moc"

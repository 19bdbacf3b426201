// One table of draft stories run against the pixel, music and audio editors
// alike, through a thin adapter per kind. Every step is a real click or a
// state arriving as the page delivers it, and the event loop runs between
// steps, so rows deleted later and focus moves happen as they do for a person.
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <functional>

#include "audio/editor/audio_editor.h"
#include "model/draft.h"
#include "music/editor/music_editor.h"
#include "pixel/editor/pixel_editor.h"
#include "shell/button_rows.h"
#include "shell/i18n.h"

using namespace talvenor;

namespace {

// Session and document stay the same throughout, so two contexts differ only in base_rev. Going
// from context(3) to context(4) is therefore a newer revision of one document, not a change of
// document.
Json context(int rev) {
    return Json{{"sid", "s1"}, {"doc", "d1"}, {"base_rev", rev}};
}

// Document variants every kind offers: the base; a newer one (content
// changed); one whose two rows (frames or tracks) are swapped; one that lost
// the first row, so a draft that reorders the rows no longer fits.
enum Variant { kBase, kNewer, kSwapped, kGone };

// Builds a 4 by 4 document with two frames and one layer. The variants differ only in the frames,
// so a story's result depends on nothing else.
Json pixel_json(Variant v) {
    Json frames = Json::array();
    for (const char* id : {"f0", "f1"}) {
        Json cel = Json::array();
        // The canvas has 4 × 4 = 16 pixels and the cel holds one palette index for each, so this
        // count has to change together with the canvas size.
        for (int i = 0; i < 16; ++i) cel.push_back(0);
        frames.push_back(Json{{"id", id}, {"duration_ms", 100}, {"cels", {{"l0", cel}}}});
    }
    // Changes the second frame and leaves the first one alone. The ids and their order stay, so a
    // draft made on the base can still find its frame.
    if (v == kNewer) frames[1]["duration_ms"] = 250;
    if (v == kSwapped) std::swap(frames[0], frames[1]);
    // Removes f0, so only f1 is left, at index 0. An order that names both frames no longer
    // matches.
    if (v == kGone) frames.erase(0);
    return Json{{"kind", "talvenor.pixel"},
                {"v", 1},
                {"canvas", {4, 4}},
                {"palette", {"#00000000", "#ff0000ff"}},
                {"transparent_index", 0},
                {"layers", {{{"id", "l0"}, {"name", "Layer"}, {"visible", true}}}},
                {"frames", frames}};
}

// Two tracks without notes over 7680 ticks. At 480 ticks per quarter that is 16 quarters, or four
// bars of 4/4.
Json music_json(Variant v) {
    Json tracks = Json::array();
    for (const char* id : {"lead", "bass"})
        tracks.push_back(Json{{"id", id},
                              {"name", id},
                              {"channel", 0},
                              {"program", 0},
                              {"mute", false},
                              {"solo", false},
                              {"notes", Json::array()}});
    // The new name goes to "bass", the second track, while both ids stay as they were.
    if (v == kNewer) tracks[1]["name"] = "renamed";
    if (v == kSwapped) std::swap(tracks[0], tracks[1]);
    if (v == kGone) tracks.erase(0);
    return Json{{"kind", "talvenor.music"},
                {"v", 1},
                {"ppq", 480},
                {"length_ticks", 7680},
                {"tempos", {{{"tick", 0}, {"us_per_quarter", 500000}}}},
                {"meters", {{{"tick", 0}, {"numerator", 4}, {"denominator", 4}}}},
                {"tracks", tracks}};
}

// The same pattern for audio, with no assets or clips: 48000 samples at 48000 per second make one
// second of silence.
Json audio_json(Variant v) {
    Json tracks = Json::array();
    for (const char* id : {"ta", "tb"})
        tracks.push_back(Json{{"id", id},
                              {"name", id},
                              {"gain", 1},
                              {"mute", false},
                              {"solo", false},
                              {"clips", Json::array()}});
    if (v == kNewer) tracks[1]["name"] = "renamed";
    if (v == kSwapped) std::swap(tracks[0], tracks[1]);
    if (v == kGone) tracks.erase(0);
    return Json{{"kind", "talvenor.audio"}, {"v", 1},
                {"sample_rate", 48000},     {"channels", 2},
                {"length_samples", 48000},  {"assets", Json::array()},
                {"tracks", tracks}};
}

// What the table needs of an editor.
struct Subject {
    // A plain pointer here; stories() takes ownership of it. The functions below capture the same
    // editor, so a Subject can be used only while that editor lives.
    DocumentEditor* editor = nullptr;
    std::function<StateRecord(Variant)> record;
    // Returns a reference to the editor's own draft, so each call sees the current state and not a
    // snapshot.
    std::function<const DraftState&()> draft;
    // Text makes documents of different types comparable with one QString. It is empty when the
    // editor has no document.
    std::function<QString()> shown;  // the working document, as text
    // list names the rows that can be reordered, act a button that adds one operation, and earlier
    // the button that moves the chosen row up.
    QString list, act, earlier;      // object names
};

Subject pixel_subject() {
    auto* e = new PixelEditor;
    Subject s;
    s.editor = e;
    s.record = [](Variant v) {
        StateRecord r;
        r.mode = "pixel";
        // Each record gets a newly validated document, so a mistake in the JSON above shows up
        // when the record is made.
        r.pixel = std::make_shared<const PixelDocument>(validate_pixel_document(pixel_json(v)));
        // Each variant has its own key: k0 for the base, k1 for the newer one, k2 for the swapped
        // one and k3 for the one with a row gone. A new variant needs a key of its own too.
        r.pixel_snapshot_key = QStringLiteral("k%1").arg(int(v));
        return r;
    };
    // The return type has to be written out. Without it the lambda would return a copy, and the
    // std::function would hand out a reference to a temporary that is already gone.
    s.draft = [e]() -> const DraftState& { return e->draft(); };
    s.shown = [e] {
        return e->working_document()
                   ? QString::fromStdString(to_json(*e->working_document()).dump())
                   : QString();
    };
    s.list = "pixelFrames";
    s.act = "pixelPaintAt";
    s.earlier = "pixelFrameEarlier";
    return s;
}

// Same shape as the pixel adapter, but the document and its key go into the music fields of the
// record, matching the mode.
Subject music_subject() {
    auto* e = new MusicEditor;
    Subject s;
    s.editor = e;
    s.record = [](Variant v) {
        StateRecord r;
        r.mode = "music";
        r.music = std::make_shared<const MusicDocument>(validate_music_document(music_json(v)));
        r.music_snapshot_key = QStringLiteral("k%1").arg(int(v));
        return r;
    };
    s.draft = [e]() -> const DraftState& { return e->draft(); };
    s.shown = [e] {
        return e->working_document()
                   ? QString::fromStdString(to_json(*e->working_document()).dump())
                   : QString();
    };
    s.list = "musicTracks";
    s.act = "musicAddNote";
    s.earlier = "musicEarlier";
    return s;
}

// Differs from the other two in what it shows: the text comes from preview_document(), not from
// working_document().
Subject audio_subject() {
    auto* e = new AudioEditor;
    Subject s;
    s.editor = e;
    s.record = [](Variant v) {
        StateRecord r;
        r.mode = "audio";
        r.audio = std::make_shared<const AudioDocument>(validate_audio_document(audio_json(v)));
        r.audio_snapshot_key = QStringLiteral("k%1").arg(int(v));
        return r;
    };
    s.draft = [e]() -> const DraftState& { return e->draft(); };
    s.shown = [e] {
        return e->preview_document()
                   ? QString::fromStdString(to_json(*e->preview_document()).dump())
                   : QString();
    };
    s.list = "audioTracks";
    // This action adds a track, so the list can have a third row afterwards. Steps that follow it
    // must not assume two rows.
    s.act = "audioAddTrack";
    s.earlier = "audioEarlier";
    return s;
}

// Clicks as a person would, so the widget has to exist and be enabled. A failed check marks the
// test as failed but returns from this helper alone; the calling step goes on.
void click(QWidget* w) {
    QVERIFY2(w, "widget must exist");
    QVERIFY2(w->isEnabled(), qPrintable(w->objectName() + " must be enabled"));
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    // Runs the event loop, so rows marked for deletion by the click are gone before the next step
    // looks for widgets.
    QTest::qWait(1);
}

// The editors name these buttons differently, so the search takes a part of the object name. It
// respects case and returns the first match, or null when there is none.
QPushButton* named_like(QWidget* root, const char* part) {
    const auto found = root->findChildren<QPushButton*>(QRegularExpression(QLatin1String(part)));
    return found.isEmpty() ? nullptr : found.first();
}

// Writes the flags in a fixed order with one space between them. The table compares the whole
// string, so its entries must keep this order: "edit draft submit error", not "error edit draft
// submit".
QString flags_of(const DraftState& d) {
    QStringList f;
    if (d.can_edit()) f << "edit";
    if (d.has_draft()) f << "draft";
    if (d.can_submit()) f << "submit";
    if (d.pending()) f << "pending";
    if (d.uncertain()) f << "uncertain";
    if (d.conflicted()) f << "conflicted";
    if (d.error()) f << "error";
    return f.join(QLatin1Char(' '));
}

}  // namespace

// There is one test function for all stories. stories_data() fills the table and stories() plays
// one row of it against a new editor.
class TestEditorDrafts : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase() { set_language("en"); }
    void stories_data();
    void stories();
};

void TestEditorDrafts::stories_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("steps");
    // ops, base_rev and flags describe the draft after the last step; nothing in between is
    // compared with them.
    QTest::addColumn<int>("ops");
    QTest::addColumn<int>("base_rev");
    QTest::addColumn<QString>("flags");
    // One story in a form that does not depend on the kind. Steps are separated by "|", and a
    // step's argument follows its verb after a space.
    struct Story {
        const char* name;
        const char* steps;
        int ops, base_rev;
        const char* flags;
        // The kinds the story applies to; all when empty.
        QStringList kinds = {};
    };
    // A reorder and an act count as one operation each, so the first story ends with 2. In the
    // second the new order arrives with the document, and only the act counts. A typed name that
    // has not become an operation gives "draft" with 0 operations and no "submit".
    const Story stories[] = {
        {"reorder then act", "state 3|reorder|rows|act", 2, 3, "edit draft submit"},
        {"an agent's reorder arrives", "state 3|swapped 4|rows|act", 1, 4, "edit draft submit"},
        {"discard undoes a reorder", "state 3|reorder|discard|rows|act", 1, 3, "edit draft submit"},
        {"an answer before its state shows no older picture",
         "state 3|act|submit|remember|ack|shows-remembered", 0, 3, "edit"},
        {"an answer after its state shows it", "state 3|act|submit|newer 4|ack|rows", 0, 4, "edit"},
        {"a stale answer is not ours", "state 3|act|submit|ack-stale", 1, 3, "draft pending"},
        {"a definite failure can be sent again", "state 3|act|submit|fail", 1, 3,
         "edit draft submit error"},
        {"an unknown outcome locks until forced", "state 3|act|submit|unknown|discard|force", 0, 3,
         "edit"},
        {"a conflict is rebased", "state 3|act|newer 4|rebase", 1, 4, "edit draft submit"},
        {"a rebase that no longer fits keeps the draft", "state 3|reorder|gone 4|rebase|rows", 1, 3,
         "draft conflicted error"},
        // Typed properties belong to the track they were typed for, so a
        // rebase must refuse when the latest document no longer has it.
        {"a typed name rebases onto its surviving track",
         "state 3|type 1|gone 4|rebase",
         0,
         4,
         "edit draft",
         {"music", "audio"}},
        {"a typed name whose track is gone is not rebased",
         "state 3|type 0|gone 4|rebase",
         0,
         3,
         "draft conflicted error",
         {"music", "audio"}},
    };
    // Ten stories run for three kinds and two for music and audio only, which makes 10 × 3 + 2 × 2
    // = 34 rows, each named after its kind and story.
    for (const char* kind : {"pixel", "music", "audio"})
        for (const Story& s : stories)
            if (s.kinds.isEmpty() || s.kinds.contains(kind))
                QTest::addRow("%s: %s", kind, s.name)
                    << QString(kind) << QString(s.steps) << s.ops << s.base_rev << QString(s.flags);
}

void TestEditorDrafts::stories() {
    QFETCH(QString, kind);
    QFETCH(QString, steps);
    Subject s = kind == "pixel"   ? pixel_subject()
                : kind == "music" ? music_subject()
                                  : audio_subject();
    // Takes over the editor that the adapter created, so it is also deleted when a failed check
    // leaves the function early.
    std::unique_ptr<DocumentEditor> owner(s.editor);
    DocumentEditor* e = s.editor;
    e->resize(1280, 860);
    e->show();
    // Typing needs keyboard focus, which a window has only while it is active, so the steps wait
    // for that.
    QApplication::setActiveWindow(e);
    QVERIFY(QTest::qWaitForWindowActive(e));
    // Set up before the first step, so that it counts every edit request of the story.
    QSignalSpy sent(e, &DocumentEditor::edit_requested);
    QString remembered;
    const auto button = [e](const QString& name) { return e->findChild<QPushButton*>(name); };
    // Looked up again on each use and not kept, as a step may have replaced widgets in the
    // meantime.
    const auto list = [&] { return e->findChild<ButtonRows*>(s.list); };

    // "newer 4" splits into the verb "newer" and the argument "4". The argument is a revision for
    // the state verbs and a row for "type".
    for (const QString& step : steps.split(QLatin1Char('|'))) {
        const QStringList w = step.split(QLatin1Char(' '));
        const QString verb = w.front();
        if (verb == "state" || verb == "newer" || verb == "swapped" || verb == "gone") {
            const Variant v = verb == "newer"     ? kNewer
                              : verb == "swapped" ? kSwapped
                              : verb == "gone"    ? kGone
                                                  : kBase;
            // The verb chooses the content and the number the revision, so "newer 4" delivers the
            // changed document as revision 4. A missing number would be read as 0.
            e->set_state(s.record(v), context(w.value(1).toInt()), true);
        } else if (verb == "act") {
            click(button(s.act));
        } else if (verb == "reorder") {
            // The second row moves first.
            ButtonRows* rows = list();
            QVERIFY(rows && rows->count() == 2);
            // The click makes the second row the current one; the "earlier" button then moves that
            // row to the front.
            click(rows->item(1));
            click(button(s.earlier));
        } else if (verb == "type") {
            // Types a new name for the track in the given row.
            click(list()->item(w.value(1).toInt()));
            // The name is built from the kind, as in "music_track_name". The stories that type are
            // limited to music and audio, the kinds with tracks.
            auto* name = e->findChild<QLineEdit*>(kind + "_track_name");
            QVERIFY(name && name->isEnabled());
            QTest::mouseClick(name, Qt::LeftButton);
            // Ctrl+A selects the old name first, so the typed text replaces it instead of being
            // added to it.
            QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(name, "typed");
            QTest::qWait(1);
            // The text is held as input and is not an operation yet, which is why the typed
            // stories end with 0 operations.
            QCOMPARE(s.draft().holds_inputs(), true);
        } else if (verb == "rows") {
            // Let deferred deletions run, then use every row: a row the list
            // still holds but that is gone would crash here.
            QTest::qWait(20);
            // Fetched after the wait, so the loop works on the list as it stands once the
            // deletions are done.
            ButtonRows* rows = list();
            QVERIFY(rows);
            for (int i = 0; i < rows->count(); ++i) {
                QVERIFY(!rows->item(i)->text().isEmpty());
                // A locked editor may disable the list. Its rows are then only read, since click()
                // would fail on a disabled widget.
                if (rows->isEnabled()) click(rows->item(i));
            }
            QTest::qWait(20);
        } else if (verb == "submit") {
            click(button("primaryButton"));
            // The count covers the whole story, so a story can submit only once.
            QCOMPARE(sent.count(), 1);
        } else if (verb == "ack") {
            // Answers with the id from the request itself, which is how the editor can tell that
            // the reply belongs to its own edit.
            e->complete_mutation(to_qstring(sent.last().at(0).value<Json>()["edit"]["request_id"]));
        } else if (verb == "ack-stale") {
            // An id that was not sent. The draft has to stay pending with its one operation, as if
            // no reply had come.
            e->complete_mutation(QStringLiteral("00000000-0000-4000-8000-000000000000"));
        } else if (verb == "fail") {
            // The flag tells the two failures apart. With false the edit was surely refused, so
            // the draft can be sent again; with true, as in the next step, its outcome is unknown
            // and the editor locks.
            e->mark_error(LocalizedText::plain("refused"), false);
        } else if (verb == "unknown") {
            e->mark_error(LocalizedText::plain("unknown"), true);
        } else if (verb == "discard") {
            QPushButton* b = named_like(e, "Discard");
            QVERIFY(b);
            // After an unknown outcome the button may be disabled, and this step then does
            // nothing. The story goes on to "force", which is what clears the draft.
            if (b->isEnabled()) click(b);
        } else if (verb == "force") {
            e->discard_draft(true);
        } else if (verb == "rebase") {
            QPushButton* b = named_like(e, "Rebase");
            QVERIFY(b && b->isVisible());
            click(b);
        } else if (verb == "remember") {
            // Taken after the submit and before the answer, so it holds the document with the
            // user's own change in it. After the answer the editor must still show this, although
            // the newest state it received is the older revision 3.
            remembered = s.shown();
        } else if (verb == "shows-remembered") {
            QCOMPARE(s.shown(), remembered);
        } else {
            // A misspelt verb fails the story here instead of being skipped without notice.
            QFAIL(qPrintable("unknown step " + step));
        }
        QTest::qWait(1);
    }
    const DraftState& d = s.draft();
    QTEST(int(d.operations().size()), "ops");
    // A context without a base_rev gives -1, which no story expects, so a lost context shows up as
    // a mismatch.
    QTEST(d.context().value("base_rev", -1), "base_rev");
    QTEST(flags_of(d), "flags");
}

QTEST_MAIN(TestEditorDrafts)
#include "test_editor_drafts.moc"

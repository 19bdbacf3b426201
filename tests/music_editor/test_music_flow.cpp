// Music documents through the whole app and the real writer: the editor's
// local preview against what the writer commits, and a MIDI file made by
// abc2midi imported, edited on the roll, exported and read back with midicsv.
#include <QAction>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "controller/controller.h"
#include "music/editor/music_editor.h"
#include "shell/button_rows.h"
#include "support/page_driving.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {
// Milliseconds, as an upper bound: the waits that use it poll their condition and go on as soon as
// it holds, so a large value costs time only when a test fails.
constexpr int kWriterWait = 30000;

// The cast gives null when the page holds no MusicEditor, and callers use the result unchecked, so
// wait for music_shown first.
MusicEditor* music_editor(MainWindow* page) {
    return qobject_cast<MusicEditor*>(page->_music_editor);
}

// A move event has no causing button, hence NoButton, but it reports the left button as held,
// which is what marks it as part of a drag. sendEvent delivers it before returning, so it falls
// between the press and the release.
void move_to(QWidget* w, const QPoint& pos) {
    QMouseEvent event(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                      {});
    QApplication::sendEvent(w, &event);
}

// The whole path is one move straight to the end point. With from equal to to, it is a press and
// release in place, which still draws a note on an empty cell.
void drag(QWidget* roll, const QPoint& from, const QPoint& to) {
    QTest::mousePress(roll, Qt::LeftButton, {}, from);
    move_to(roll, to);
    QTest::mouseRelease(roll, Qt::LeftButton, {}, to);
}

// Dropping empty parts removes the one after the last newline, so a tool that printed nothing
// gives an empty list, which the import test takes as midicsv not being there.
QStringList midicsv_lines(const QString& file) {
    return run_tool("midicsv", {file}).split('\n', Qt::SkipEmptyParts);
}

// Note lines of a midicsv listing, per track, without the track number.
QStringList note_lines(const QStringList& csv) {
    // Cutting the first field turns "2, 480, Note_on_c, 0, 60, 80" into "480, Note_on_c, 0, 60,
    // 80". Two listings can then match although their tracks are numbered differently, but the
    // order of the lines still counts.
    QStringList out;
    for (const QString& line : csv)
        if (line.contains("Note_on_c") || line.contains("Note_off_c")) out << line.section(", ", 1);
    return out;
}
// sox's measure of a file: its length in samples and its RMS amplitude.
struct SoxMeasure {
    // Minus one means not measured. No real length or RMS is negative, so the checks on either
    // value fail when the tool gave nothing.
    qint64 samples = -1;
    double rms = -1;
};

SoxMeasure sox_measure(const QString& file) {
    SoxMeasure m;
    const QString samples = run_tool("soxi", {"-s", file}).trimmed();
    if (!samples.isEmpty()) m.samples = samples.toLongLong();
    QProcess p;
    // sox writes the result of stat to its error stream, so both streams are read as one.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("sox", {file, "-n", "stat"});
    // This is also false when sox could not be started; rms then stays -1 and fails the caller's
    // loudness check.
    if (!p.waitForFinished(30000)) return m;
    for (const QString& line : QString::fromUtf8(p.readAll()).split('\n'))
        if (line.startsWith("RMS     amplitude:"))
            m.rms = line.section(':', 1).trimmed().toDouble();
    return m;
}

// Samples at 48 kHz the tempo map gives a song, added up segment by segment.
qint64 samples_of(const MusicDocument& d) {
    double seconds = 0;
    for (std::size_t i = 0; i < d.tempos.size(); ++i) {
        // A tempo holds until the tick of the next one, and the last holds to the end of the song.
        const std::int64_t end = i + 1 < d.tempos.size() ? d.tempos[i + 1].tick : d.length_ticks;
        // With ppq 480, 960 ticks at 500000 give 1 s and 480 ticks at 1000000 give another,
        // together 96000 samples. Working in doubles and rounding once after the loop keeps
        // segments from each adding a rounding error.
        seconds += double(end - d.tempos[i].tick) * double(d.tempos[i].us_per_quarter) /
                   double(d.ppq) / 1e6;
    }
    return qRound64(seconds * 48000);
}

}  // namespace

// Each test opens its own window on its own folder below the shared tmp, so the tests do not
// depend on each other's songs. The export helpers use QTRY macros, which on failure return from
// the helper alone; a test must therefore look at currentTestFailed before it reads the exported
// file.
class MusicFlowTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

    // Builds a shown window whose dialogs are answered by fixed replies, so that no modal dialog
    // stops the test. An empty chosenFile or savePath stands for a cancelled dialog.
    std::unique_ptr<WorkspaceWindow> workspace(const QString& folder, const QString& title,
                                               const QString& chosenFile = {},
                                               const QString& savePath = {}) {
        auto w = std::make_unique<WorkspaceWindow>();
        // The replies capture their strings by value because they run long after this function's
        // reference parameters are gone.
        w->choose_folder = [folder](QWidget*, const QString&) {
            return std::optional<QString>(folder);
        };
        w->ask_text = [title](QWidget*, const QString&, const QString&, const QString&) {
            return std::optional<QString>(title);
        };
        w->choose_file = [chosenFile](QWidget*, const QString&, const QString&) {
            return chosenFile.isEmpty() ? std::nullopt : std::optional<QString>(chosenFile);
        };
        const auto setup = [savePath](Controller* c) {
            // The return type has to be spelled out: one branch returns nullopt and the other a
            // QString, from which no common type is deduced.
            c->dialogs.choose_save = [savePath](QWidget*, const QString&, const QString&,
                                                const QString&) -> std::optional<QString> {
                if (savePath.isEmpty()) return std::nullopt;
                return savePath;
            };
        };
        // The replies go to the controllers that already exist and also into the controller_setup
        // hook.
        for (Controller* c : w->controllers()) setup(c);
        w->controller_setup = setup;
        w->resize(1280, 800);
        w->show();
        return w;
    }

    // Exports through the workspace's menu action once the page allows it.
    static void export_midi(WorkspaceWindow& w, MainWindow* page, const QString& path) {
        // The path is just what this helper waits for. The save reply must already give the same
        // path, set through workspace() or on the controllers, and the file must not exist yet, or
        // the wait below would end at once.
        QAction* action = w.findChild<QAction*>("proxy_actionExportMidi");
        QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), kWriterWait);
        action->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(path), qPrintable(page->status_text()),
                                  kWriterWait);
    }

    // Unlike export_midi, this sets the save reply itself, and the reply stays in place for later
    // exports from the same window.
    static void export_wav(WorkspaceWindow& w, MainWindow* page, const QString& path) {
        for (Controller* c : w.controllers())
            c->dialogs.choose_save = [path](QWidget*, const QString&, const QString&,
                                            const QString&) { return std::optional(path); };
        QAction* action = w.findChild<QAction*>("proxy_actionExportWav");
        QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), kWriterWait);
        action->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(path), qPrintable(page->status_text()),
                                  kWriterWait);
    }

    static bool music_shown(MainWindow* page) {
        // The mode is tested before music_editor is called, since the cast result is dereferenced
        // there.
        return page->_state.editable && page->_state.mode == "music" && page->_state.music &&
               music_editor(page)->working_document();
    }

  private Q_SLOTS:
    void initTestCase() {
        set_language("en");
        // Set before the first window is made. TALVENOR_BUILD_DIR must be in the environment, or
        // the path shrinks to "/talvenor".
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        QVERIFY(tmp.isValid());
    }

    // Gestures and fields drafted locally, applied once: the writer's
    // committed document is exactly the editor's preview.
    void apply_commits_the_local_preview() {
        auto w = workspace(tmp.path() + "/new-song", "Song");
        click(creation_button(*w, "New music"));
        MainWindow* page = w->active_page();
        QTRY_VERIFY_WITH_TIMEOUT(music_shown(page), kWriterWait);
        MusicEditor* editor = music_editor(page);
        QVERIFY(editor->isVisible());
        const std::int64_t created = rev_of(page);
        PianoRoll* roll = editor->roll();
        // 480 ticks per quarter at zoom 64: two notes drawn, the first moved.
        const auto at = [roll](std::int64_t tick, int pitch) {
            // The offsets put the point 3 pixels past the tick and 8 below the row's top, inside
            // the cell and not on its border.
            return QPoint(int(roll->x_of(tick)) + 3, PianoRoll::row_top(pitch) + 8);
        };
        drag(roll, at(0, 60), at(960, 60));
        drag(roll, at(1920, 67), at(1920, 67));
        // Tick 100 lies inside the first note, so the press grabs it. The drag to 580 shifts it by
        // 480 ticks, one quarter, and up two semitones from 60 to 62.
        drag(roll, at(100, 60), at(580, 62));
        QCOMPARE(editor->draft_operations().size(), std::size_t(3));
        click(editor->findChild<QPushButton*>("musicAddTrack"));
        // A copy, taken before the draft is applied, so that the comparison below is against what
        // the editor showed beforehand.
        const MusicDocument preview = *editor->working_document();
        QCOMPARE(preview.tracks.size(), std::size_t(2));
        QCOMPARE(preview.tracks[0].notes.size(), std::size_t(2));

        click(editor->findChild<QPushButton*>("primaryButton"));
        // Both conditions are needed: a newer revision alone could be seen while the draft is
        // still laid over the document.
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > created && !editor->has_draft(), kWriterWait);
        QVERIFY(*page->_state.music == preview);
        QVERIFY(*editor->working_document() == preview);
    }

    // The tempo typed in BPM and the length typed in ticks are committed by
    // the writer in its own units; the WAV export of that revision lasts what
    // they say and carries the drawn note.
    void typed_tempo_commits_and_the_wav_follows_it() {
        auto w = workspace(tmp.path() + "/tempo-song", "Tempo");
        click(creation_button(*w, "New music"));
        MainWindow* page = w->active_page();
        QTRY_VERIFY_WITH_TIMEOUT(music_shown(page), kWriterWait);
        MusicEditor* editor = music_editor(page);
        const std::int64_t ppq = page->_state.music->ppq;
        PianoRoll* roll = editor->roll();
        QTRY_VERIFY_WITH_TIMEOUT(roll->editable, kWriterWait);
        const QPoint note(int(roll->x_of(0)) + 3, PianoRoll::row_top(69) + 8);
        // The width comes from a difference of two x_of values, so the note's 3 pixel offset is
        // the same at both ends and the drag spans exactly two quarters.
        drag(roll, note, note + QPoint(int(roll->x_of(2 * ppq) - roll->x_of(0)), 0));
        // 60 BPM is 60000000 / 60 = 1000000 microseconds per quarter, the value checked in the
        // committed document.
        replace_text(editor->findChild<QWidget*>("music_tempo_bpm"), "60");
        replace_text(editor->findChild<QWidget*>("music_length"), QString::number(4 * ppq));
        click(editor->findChild<QPushButton*>("musicApplySong"));
        QVERIFY2(editor->draft_properties().empty(), qPrintable(page->status_text()));
        const std::int64_t base = rev_of(page);
        click(editor->findChild<QPushButton*>("primaryButton"));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > base && !editor->has_draft(), kWriterWait);
        const MusicDocument committed = *page->_state.music;
        QCOMPARE(committed.tempos.size(), std::size_t(1));
        QCOMPARE(committed.tempos.front().us_per_quarter, std::int64_t(1000000));
        QCOMPARE(committed.length_ticks, 4 * ppq);
        QCOMPARE(committed.tracks.front().notes.size(), std::size_t(1));

        const QString wav = tmp.path() + "/exports/tempo.wav";
        export_wav(*w, page, wav);
        if (QTest::currentTestFailed()) return;
        const SoxMeasure m = sox_measure(wav);
        QVERIFY2(m.samples >= 0, "sox must be installed");
        QCOMPARE(m.samples, qint64(4 * 48000));  // four quarters at 60 BPM
        // Rules out a silent file of the right length; the drawn note fills two of the four
        // quarters.
        QVERIFY2(m.rms > 0.005, qPrintable(QString::number(m.rms)));
    }

    // A two-track file with a tempo and a meter change, made by abc2midi,
    // opened from the workspace; one note is moved up a whole tone on the
    // roll and the exported file differs from the untouched export by that
    // note's two events only, while its notes match the original file's.
    void midi_import_edit_export() {
        const QString abc = tmp.path() + "/two.abc";
        const QString mid = tmp.path() + "/two.mid";
        QFile f(abc);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Both voices hold ten quarter notes and change meter at the same bar, so they stay
        // aligned. The tempo changes after 4 + 3 = 7 quarters.
        f.write(
            "X:1\nT:Two voices\nM:4/4\nL:1/4\nQ:1/4=120\nK:C\n"
            "V:1\nC D E F | [M:3/4] G A B | [Q:1/4=90] c d e |\n"
            "V:2\nC, E, G, C | [M:3/4] E, G, C | G, E, C, |\n");
        f.close();
        QVERIFY2(!run_tool("abc2midi", {abc, "-o", mid}).isNull(), "abc2midi must be installed");
        // A MIDI header chunk is 14 bytes: 4 of tag, 4 of length and 6 of data. A larger file
        // holds more than the header.
        QVERIFY(QFileInfo(mid).size() > 14);
        const QStringList original = midicsv_lines(mid);
        QVERIFY2(!original.isEmpty(), "midicsv must be installed");

        const QString before = tmp.path() + "/exports/before.mid";
        const QString after = tmp.path() + "/exports/after.mid";
        QVERIFY(QDir().mkpath(tmp.path() + "/exports"));
        auto w = workspace(tmp.path() + "/imported", "two", mid, before);
        click(w->findChild<QToolBar*>("workspaceToolbar")
                  ->widgetForAction(w->findChild<QAction*>("workspaceImportMidi")));
        MainWindow* page = w->active_page();
        QTRY_VERIFY_WITH_TIMEOUT(music_shown(page), kWriterWait);
        MusicEditor* editor = music_editor(page);
        const MusicDocument doc = *editor->working_document();
        QVERIFY(doc.tempos.size() >= 2);
        QVERIFY(doc.meters.size() >= 2);
        // The staged copy is what the writer opened; it keeps the file's bytes.
        QVERIFY(page->_state.music_source.is_object());

        export_midi(*w, page, before);
        if (QTest::currentTestFailed()) return;
        const QStringList exported = midicsv_lines(before);
        // Notes alone are compared here, as the other events need not be written the same way by
        // both programs.
        QCOMPARE(note_lines(exported), note_lines(original));

        // The second note of the first voice (D, 62) becomes E (64).
        auto* list = editor->findChild<ButtonRows*>("musicTracks");
        // The first track with notes, so a track without any is passed over. The pointer leads
        // into the local copy doc and stays valid while the editor changes its own document.
        const MusicTrack* voice = nullptr;
        for (const MusicTrack& t : doc.tracks)
            if (!t.notes.empty() && !voice) voice = &t;
        QVERIFY(voice);
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(0, Qt::UserRole).toString().toStdString() == voice->id)
                click(list->item(i));
        const MusicNote note = voice->notes[1];
        QCOMPARE(note.pitch, std::int64_t(62));
        PianoRoll* roll = editor->roll();
        const QPoint grab = roll->note_rect(note).center().toPoint();
        QTRY_VERIFY_WITH_TIMEOUT(roll->editable, kWriterWait);
        QCOMPARE(editor->selected_track_id().value_or(""), voice->id);
        // Higher pitches lie further up, so y is reduced by two rows for two semitones; x is
        // unchanged, which keeps the note's start.
        drag(roll, grab, grab - QPoint(0, 2 * PianoRoll::ROW));
        QCOMPARE(editor->draft_operations().size(), std::size_t(1));
        const std::int64_t base = rev_of(page);
        click(editor->findChild<QPushButton*>("primaryButton"));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > base && !editor->has_draft(), kWriterWait);

        // The reply from workspace() still names before.mid, so it is replaced before the second
        // export.
        for (Controller* c : w->controllers())
            c->dialogs.choose_save = [after](QWidget*, const QString&, const QString&,
                                             const QString&) { return std::optional(after); };
        export_midi(*w, page, after);
        if (QTest::currentTestFailed()) return;
        const QStringList edited = midicsv_lines(after);
        // Equal line counts also keep the index into exported within range in the loop below.
        QCOMPARE(edited.size(), exported.size());
        QStringList changed;
        for (int i = 0; i < edited.size(); ++i)
            if (edited[i] != exported[i]) changed << exported[i] + " => " + edited[i];
        QCOMPARE(changed.size(), 2);
        // Each entry holds the old and the new line, so both pitches are looked for in one string.
        // The ticks are the same in both, which shows that the note changed pitch without moving
        // in time.
        QVERIFY2(changed[0].contains(", 481, Note_on_c, 0, 62, ") &&
                     changed[0].contains(", 481, Note_on_c, 0, 64, "),
                 qPrintable(changed.join('\n')));
        QVERIFY2(changed[1].contains(", 960, Note_off_c, 0, 62, ") &&
                     changed[1].contains(", 960, Note_off_c, 0, 64, "),
                 qPrintable(changed.join('\n')));

        // Its WAV lasts what the tempo map says: two tempos, neither alone.
        const QString wav = tmp.path() + "/exports/two.wav";
        export_wav(*w, page, wav);
        if (QTest::currentTestFailed()) return;
        // Ten quarters, seven at 120 and three at 90, last 3.5 + 2 = 5.5 s, against 5 s at 120
        // throughout and about 6.67 s at 90.
        const MusicDocument shown = *page->_state.music;
        QCOMPARE(shown.tempos.size(), std::size_t(2));
        const SoxMeasure m = sox_measure(wav);
        // The synthesizer counts whole frames; the sum here rounds once.
        QVERIFY2(qAbs(m.samples - samples_of(shown)) <= 1,
                 qPrintable(QStringLiteral("%1 vs %2").arg(m.samples).arg(samples_of(shown))));
        QVERIFY2(m.rms > 0.005, qPrintable(QString::number(m.rms)));
    }
};

// Makes the QApplication that the widgets need and runs the slots. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(MusicFlowTest)
#include "test_music_flow.moc"

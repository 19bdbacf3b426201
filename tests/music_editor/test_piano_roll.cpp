// The piano roll driven with real mouse events: what each press, drag and
// release reports, where it refuses to start, its geometry and its paint.
#include <QScrollArea>
#include <QSignalSpy>
#include <QtTest/QtTest>
#include <random>

#include "model/json_edit.h"
#include "music/editor/piano_roll.h"

using namespace talvenor;
using namespace talvenor::testing;

Q_DECLARE_METATYPE(talvenor::RollGesture)

namespace {

// 512 ticks per quarter at zoom 64 make exactly 1/8 pixel per tick, so every
// tick that is a multiple of 8 has an exact pixel column. "lead" is active.
MusicDocument fixture() {
    return validate_music_document(json_of(R"({
      "kind": "talvenor.music", "v": 1, "ppq": 512, "length_ticks": 4000,
      "tempos": [{"tick": 0, "us_per_quarter": 500000}],
      "meters": [{"tick": 0, "numerator": 4, "denominator": 4}, {"tick": 2048, "numerator": 3, "denominator": 8}],
      "tracks": [
        {"id": "lead", "name": "Lead", "channel": 0, "program": 0, "mute": false, "solo": false,
         "notes": [{"id": "n1", "tick": 512, "pitch": 60, "duration": 512, "velocity": 90},
                   {"id": "n2", "tick": 2048, "pitch": 72, "duration": 256, "velocity": 90}]},
        {"id": "bass", "name": "Bass", "channel": 1, "program": 33, "mute": false, "solo": false,
         "notes": [{"id": "b1", "tick": 0, "pitch": 48, "duration": 1024, "velocity": 70}]}]})"));
}

// The widget point of a tick (a multiple of 8) and the middle of a pitch row.
QPoint at(int tick, int pitch) {
    return QPoint(PianoRoll::KEYS + tick / 8, PianoRoll::row_top(pitch) + 8);
}

// A pointer move as the window system delivers it. QTest's own move warps the
// cursor, which the offscreen screen clamps to its size, and the roll is
// taller than that screen.
void move_to(QWidget* w, const QPoint& pos, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent event(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, buttons, {});
    QApplication::sendEvent(w, &event);
}

struct Roll {
    PianoRoll roll;
    Roll() {
        roll.set_document(std::make_shared<const MusicDocument>(fixture()), std::string("lead"));
        roll.snap = 128;
        roll.editable = true;
        roll.show();
    }
};

}  // namespace

class TestPianoRoll : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<RollGesture>(); }

    void pitch_names_data() {
        QTest::addColumn<int>("pitch");
        QTest::addColumn<QString>("name");
        QTest::newRow("middle C") << 60 << "C4";
        QTest::newRow("sharp") << 61 << QString::fromUtf8("C\u266F4");
        QTest::newRow("lowest") << 0 << "C-1";
        QTest::newRow("highest") << 127 << "G9";
        QTest::newRow("B below middle C") << 59 << "B3";
    }
    void pitch_names() {
        QFETCH(int, pitch);
        QFETCH(QString, name);
        QCOMPARE(pitch_name(pitch), name);
    }

    void geometry() {
        PianoRoll roll;
        QCOMPARE(roll.width(), 3840);
        QCOMPARE(roll.height(), 2206);
        QCOMPARE(PianoRoll::row_top(60), 1169);
        MusicDocument doc = new_music_document();  // 480 PPQ, 15360 ticks
        roll.set_document(std::make_shared<const MusicDocument>(doc), std::string("track1"));
        QCOMPARE(roll.pixels_per_tick() * 480, 64.0);
        QCOMPARE(roll.width(), 62 + 15360 * 64 / 480);
        // A song too long for zoom 64 is scaled to exactly the widest roll.
        doc.length_ticks = 200000000;
        roll.set_document(std::make_shared<const MusicDocument>(doc), std::string("track1"));
        QCOMPARE(roll.width(), PianoRoll::kMaxWidth);
        // A short song still leaves room to click.
        doc.length_ticks = 10;
        roll.set_document(std::make_shared<const MusicDocument>(doc), std::string("track1"));
        QCOMPARE(roll.width(), 440);
    }

    // Each row: tool, editable, horizontal offset, press and release points,
    // and what the roll reports: the gesture kind ("" for none) with the
    // dropped note, and the selection after the press.
    void gestures_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<int>>("result");  // tick, duration, pitch
        QTest::addColumn<QString>("selected");

        const QString pencil = "pencil", select = "select";
        QTest::newRow("add by click is one snap")
            << pencil << true << 0 << at(1000, 64) << at(1000, 64) << "add"
            << QList<int>{896, 128, 64} << "";
        QTest::newRow("add dragged right") << pencil << true << 0 << at(1000, 64) << at(1600, 70)
                                           << "add" << QList<int>{896, 768, 64} << "";
        QTest::newRow("add dragged left keeps one snap")
            << pencil << true << 0 << at(1000, 64) << at(200, 64) << "add"
            << QList<int>{896, 128, 64} << "";
        QTest::newRow("add near the end is cut at the song end")
            << pencil << true << 0 << at(3960, 50) << at(3992, 50) << "add"
            << QList<int>{3840, 160, 50} << "";
        QTest::newRow("add released off the roll keeps the last preview")
            << pencil << true << 0 << at(1000, 64) << QPoint(10, 5) << "add"
            << QList<int>{896, 128, 64} << "";
        QTest::newRow("move snaps the delta") << pencil << true << 0 << at(600, 60) << at(800, 62)
                                              << "move" << QList<int>{768, 512, 62} << "n1";
        QTest::newRow("move stops at the song end")
            << pencil << true << 0 << at(600, 60) << at(3960, 60) << "move"
            << QList<int>{3488, 512, 60} << "n1";
        QTest::newRow("move stops at tick 0") << pencil << true << 0 << at(704, 60) << at(0, 60)
                                              << "move" << QList<int>{0, 512, 60} << "n1";
        QTest::newRow("resize from the right edge")
            << pencil << true << 0 << at(992, 60) << at(1400, 60) << "resize"
            << QList<int>{512, 896, 60} << "n1";
        QTest::newRow("resize left of the start leaves one tick")
            << pencil << true << 0 << at(992, 60) << at(200, 60) << "resize"
            << QList<int>{512, 1, 60} << "n1";
        QTest::newRow("select tool on empty space only clears")
            << select << true << 0 << at(1000, 64) << at(1600, 64) << "" << QList<int>{} << "";
        QTest::newRow("select tool on a note moves it")
            << select << true << 0 << at(600, 60) << at(1112, 60) << "move"
            << QList<int>{1024, 512, 60} << "n1";
        QTest::newRow("read-only selects without a gesture")
            << pencil << false << 0 << at(600, 60) << at(1112, 60) << "" << QList<int>{} << "n1";
        QTest::newRow("other tracks' notes are not hit")
            << select << true << 0 << at(200, 48) << at(400, 48) << "" << QList<int>{} << "";
        QTest::newRow("key column pinned at the scroll position")
            << pencil << true << 400 << at(2944, 64) << at(2944, 64) << "" << QList<int>{} << "n1";
        QTest::newRow("ruler strip") << pencil << true << 0 << QPoint(200, 20) << QPoint(200, 20)
                                     << "" << QList<int>{} << "n1";
    }
    void gestures() {
        QFETCH(QString, tool);
        QFETCH(bool, editable);
        QFETCH(int, offset);
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(QString, kind);
        QFETCH(QList<int>, result);
        QFETCH(QString, selected);
        Roll r;
        r.roll.tool = tool;
        r.roll.editable = editable;
        r.roll.horizontal_offset = offset;
        r.roll.selected_note_id = "n1";  // a press that does nothing keeps it
        QSignalSpy started(&r.roll, &PianoRoll::gesture_started);
        QSignalSpy done(&r.roll, &PianoRoll::gesture);
        QTest::mousePress(&r.roll, Qt::LeftButton, {}, press);
        QCOMPARE(r.roll.selected_note_id.value_or(""), selected.toStdString());
        move_to(&r.roll, release, Qt::LeftButton);
        QTest::mouseRelease(&r.roll, Qt::LeftButton, {}, release);
        QCOMPARE(started.count(), kind.isEmpty() ? 0 : 1);
        QCOMPARE(done.count(), kind.isEmpty() ? 0 : 1);
        QVERIFY(!r.roll.dragging());
        if (kind.isEmpty()) return;
        const auto g = done.at(0).at(0).value<RollGesture>();
        QCOMPARE(g.kind, kind);
        QCOMPARE(QList<int>({int(g.result.tick), int(g.result.duration), int(g.result.pitch)}),
                 result);
        QCOMPARE(g.note.has_value(), kind != "add");
        if (kind == "add") QCOMPARE(g.result.velocity, std::int64_t(96));
        if (g.note) QCOMPARE(g.note->id, selected.toStdString());
    }

    void right_button_and_disabled_selection() {
        Roll r;
        QSignalSpy selectedSpy(&r.roll, &PianoRoll::note_selected);
        QTest::mousePress(&r.roll, Qt::RightButton, {}, at(600, 60));
        QTest::mouseRelease(&r.roll, Qt::RightButton, {}, at(600, 60));
        r.roll.selection_enabled = false;
        QTest::mousePress(&r.roll, Qt::LeftButton, {}, at(600, 60));
        QTest::mouseRelease(&r.roll, Qt::LeftButton, {}, at(600, 60));
        QCOMPARE(selectedSpy.count(), 0);
        QVERIFY(!r.roll.selected_note_id);
    }

    void hover_reports_tick_and_pitch() {
        Roll r;
        QSignalSpy hover(&r.roll, &PianoRoll::hover_note);
        move_to(&r.roll, at(1000, 64));
        move_to(&r.roll, QPoint(20, 500));  // the key column: no report
        QCOMPARE(hover.count(), 1);
        QCOMPARE(hover.at(0).at(0).toLongLong(), 1000);
        QCOMPARE(hover.at(0).at(1).toInt(), 64);
    }

    // The searched hit test answers like a walk over every note, topmost first,
    // for overlapping notes, very short notes and long ones alike.
    void hit_test_matches_a_full_walk() {
        MusicDocument doc = fixture();
        MusicTrack& lead = doc.tracks[0];
        lead.notes.clear();
        std::mt19937 rng(7);
        for (int i = 0; i < 3000; ++i) {
            MusicNote n;
            n.id = "h" + std::to_string(i);
            n.tick = rng() % 3900;
            n.pitch = 40 + rng() % 8;
            n.duration = 1 + (i % 10 == 0 ? rng() % 3000 : rng() % 40);
            n.duration = std::min<std::int64_t>(n.duration, 4000 - n.tick);
            n.channel = i % 16;  // different channels may nest freely
            n.velocity = 80;
            lead.notes.push_back(n);
        }
        std::sort(lead.notes.begin(), lead.notes.end(), [](const MusicNote& a, const MusicNote& b) {
            return std::tie(a.tick, a.pitch, a.id) < std::tie(b.tick, b.pitch, b.id);
        });
        PianoRoll roll;
        roll.set_document(std::make_shared<const MusicDocument>(doc), std::string("lead"));
        int hits = 0;
        for (int x = 50; x < 62 + 500; x += 2)
            for (int pitch = 39; pitch <= 48; ++pitch)
                for (int dy : {1, 3, 9, 15, 16}) {
                    const QPointF p(x + 0.5, PianoRoll::row_top(pitch) + dy);
                    const MusicNote* a = roll.note_at(p);
                    QCOMPARE(a, roll.note_at_linear(p));
                    hits += a != nullptr;
                }
        QVERIFY(hits > 1000);
    }

    // Paint: the active track in colour, others dimmed, the selected note
    // highlighted, the keys over everything at the scroll position.
    void paint_colours() {
        Roll r;
        r.roll.selected_note_id = "n2";
        const auto color_at = [&](const QPoint& p) {
            const QImage image = r.roll.grab(QRect(p, QSize(1, 1))).toImage();
            return image.pixelColor(0, 0).name();
        };
        QCOMPARE(color_at(at(768, 60) + QPoint(0, -3)), QString("#58baca"));  // lead, n1
        QCOMPARE(color_at(at(2248, 72)), QString("#f4c46d"));                 // selected n2
        QCOMPARE(color_at(at(768, 48)), QString("#48616d"));                  // bass, dimmed
        QCOMPARE(color_at(at(3000, 61)), QString("#18252f"));                 // black-key row
        QCOMPARE(color_at(at(3000, 60) + QPoint(0, 2)), QString("#1d2c37"));  // white-key row
        QCOMPARE(color_at(QPoint(30, PianoRoll::row_top(62) + 14)), QString("#d3dde3"));
        // Grid: beat and minor lines run down every row, each row starts
        // with its line; a note's outline leaves its corners to the row.
        const int rowTop61 = PianoRoll::row_top(61);
        QCOMPARE(color_at(QPoint(at(3072, 61).x(), rowTop61 + 5)), QString("#405563"));
        QCOMPARE(color_at(QPoint(at(3200, 61).x(), rowTop61 + 5)), QString("#2b3b48"));
        QCOMPARE(color_at(QPoint(at(3200, 62).x(), PianoRoll::row_top(62) + 5)),
                 QString("#2b3b48"));
        QCOMPARE(color_at(QPoint(at(3000, 61).x(), rowTop61)), QString("#293a46"));
        const QPoint n1(at(512, 60).x() + 1, PianoRoll::row_top(60) + 2);
        QCOMPARE(color_at(n1), QString("#1d2c37"));                   // corner
        QCOMPARE(color_at(n1 + QPoint(0, 5)), QString("#8adddf"));    // left edge
        QCOMPARE(color_at(n1 + QPoint(61, 5)), QString("#8adddf"));   // right edge
        QCOMPARE(color_at(n1 + QPoint(13, 0)), QString("#8adddf"));   // top edge
        QCOMPARE(color_at(n1 + QPoint(13, 13)), QString("#8adddf"));  // bottom edge
        QCOMPARE(color_at(n1 + QPoint(13, 5)), QString("#58baca"));   // fill
        QCOMPARE(color_at(n1 + QPoint(62, 5)), QString("#1d2c37"));   // past the end
        r.roll.horizontal_offset = 300;
        QCOMPARE(color_at(QPoint(330, PianoRoll::row_top(61) + 14)), QString("#354550"));
        QCOMPARE(color_at(QPoint(20, PianoRoll::row_top(61) + 4)), QString("#152028"));
    }

    // The corner above the keys is the keys' colour, with or without a song.
    void ruler_corner_data() {
        QTest::addColumn<bool>("with_song");
        QTest::newRow("song") << true;
        QTest::newRow("empty roll") << false;
    }
    void ruler_corner() {
        QFETCH(bool, with_song);
        PianoRoll roll;
        if (with_song)
            roll.set_document(std::make_shared<const MusicDocument>(fixture()),
                              std::string("lead"));
        QScrollArea scroll;
        PianoRuler ruler(&roll, &scroll);
        ruler.resize(400, 30);
        const QImage image = ruler.grab().toImage();
        QCOMPARE(image.pixelColor(1, 1).name(), QString("#354550"));
        QCOMPARE(image.pixelColor(PianoRoll::KEYS + 3, 1).name(), QString("#263744"));
    }
};

QTEST_MAIN(TestPianoRoll)
#include "test_piano_roll.moc"

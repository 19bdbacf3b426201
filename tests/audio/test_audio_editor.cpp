// The audio editor on the real timeline: mouse gestures become exactly the
// operations a person means, the local preview is the contract's own
// preview of the draft, and the draft survives refreshes, refusals and
// conflicts the way the person expects.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>
#include <cmath>
#include <limits>

#include "audio/audio_operations.h"
#include "audio/editor/audio_editor.h"
#include "audio/editor/audio_playback.h"
#include "audio/editor/audio_timeline.h"
#include "audio/editor/audio_transport.h"
#include "audio/editor/audio_waveform.h"
#include "base/uuid.h"
#include "shell/i18n.h"
#include "support/audio_session.h"

using namespace talvenor;

namespace {

// Has the length and the lower-case hex digits that the contract asks of a sha256 value.
const std::string kSha(64, 'a');

// Two tracks; clip c1 plays the first second of a 2 s stereo asset from 1 s on.
Json fixture_json() {
    // The text is cut around the hash so that the same constant fills both sha256 and path. Track
    // "tb" starts empty, which leaves a free lane to drag the clip to.
    return parse_json(
        std::string(
            R"({"kind":"talvenor.audio","v":1,"sample_rate":48000,"channels":2,"length_samples":480000,"assets":[{"id":"a1","name":"tone.wav","sha256":")") +
        kSha + R"(","path":".talvenor/assets/)" + kSha +
        R"(.wav","bytes":384044,"frames":96000,"channels":2,"sample_rate":48000}],"tracks":[{"id":"ta","name":"Lead","gain":1,"mute":false,"solo":false,"clips":[{"id":"c1","asset_id":"a1","source_start":0,"length":48000,"timeline_start":48000,"gain":1,"fade_in":0,"fade_out":0,"mute":false}]},{"id":"tb","name":"Bed","gain":1,"mute":false,"solo":false,"clips":[]}]})");
}

// Validates afresh on each call and returns a new pointer, so tests must compare documents by
// value and not by address.
std::shared_ptr<const AudioDocument> fixture() {
    return std::make_shared<const AudioDocument>(validate_audio_document(fixture_json()));
}

// Names the session, the document and the revision that a draft is based on. The editor keeps it
// with the draft, and draft_context returns it for comparison.
Json context(int rev) {
    return Json{{"sid", "s1"}, {"doc", "d1"}, {"base_rev", rev}};
}

// A summary in which each bin has the same low, high and rms value. It fits asset "a1" with two
// channels and 96000 frames, so a test can spoil one field and know what caused the refusal. With
// 0 bins the lists are empty and still agree with the count.
Json waveform(double low, double high, int bins = 4) {
    Json peaks = Json::array();
    for (int c = 0; c < 2; ++c)
        peaks.push_back({{"min", Json(std::vector<double>(std::size_t(bins), low))},
                         {"max", Json(std::vector<double>(std::size_t(bins), high))},
                         {"rms", Json(std::vector<double>(std::size_t(bins), 0.1))}});
    return Json{{"frames", 96000}, {"channels", 2}, {"bins", bins}, {"peaks", peaks}};
}

// A visible editor that already shows the fixture as revision 3 under key "k3". Receiving the
// document before any input means that a test starts without a draft.
struct Editor {
    AudioEditor editor;
    Editor() {
        editor.resize(1280, 800);
        editor.show();
        editor.receive(fixture(), context(3), true, QStringLiteral("k3"));
        // Active, as for a person, so clicks move focus as they do in the app.
        QApplication::setActiveWindow(&editor);
        QVERIFY(QTest::qWaitForWindowActive(&editor));
    }
    AudioTimeline* timeline() { return editor.timeline(); }
    // Looks a child up by its object name. The names in these tests are therefore part of the
    // interface: renaming a widget in the editor breaks the lookup, which then returns null.
    template <class T>
    T* find(const char* name) {
        return editor.findChild<T*>(QString::fromLatin1(name));
    }
    void click(const char* name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
};

}  // namespace

class TestAudioEditor : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Messages, button texts and window titles are compared literally below, so the language has
    // to be fixed before the first test.
    void initTestCase() { set_language(QStringLiteral("en")); }

    // The change column is a keyword that waveform_rules translates into one edit of a valid
    // summary. A keyword it does not know leaves the summary valid.
    void waveform_rules_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("valid") << "" << true;
        // Peaks beyond full scale are allowed as data; waveform_painting checks that they are
        // clamped when drawn.
        QTest::newRow("peaks of two full scales") << "peaks2" << true;
        QTest::newRow("bins 0") << "bins0" << false;
        QTest::newRow("bins 4097") << "bins4097" << false;
        QTest::newRow("bins 4096") << "bins4096" << true;
        QTest::newRow("one peak record for two channels") << "onepeak" << false;
        QTest::newRow("list one short") << "short" << false;
        QTest::newRow("boolean in max") << "bool" << false;
        QTest::newRow("not a number") << "nan" << false;
        QTest::newRow("min above max") << "minmax" << false;
        QTest::newRow("negative rms") << "rms" << false;
        QTest::newRow("frames of another asset") << "frames" << false;
        QTest::newRow("fractional bins") << "fracbins" << false;
        QTest::newRow("extra keys ignored") << "extra" << true;
    }
    void waveform_rules() {
        QFETCH(QString, change);
        QFETCH(bool, accepted);
        const AudioAsset asset = fixture()->assets.front();
        Json w = waveform(-0.5, 0.5);
        if (change == "peaks2") w = waveform(-2, 2);
        // The lists are built with the same number of bins as the field says, so only the limits
        // of 1 and 4096 are tested here and not a mismatch.
        if (change == "bins0") w = waveform(-0.5, 0.5, 0);
        if (change == "bins4097") w = waveform(-0.5, 0.5, 4097);
        if (change == "bins4096") w = waveform(-0.5, 0.5, 4096);
        if (change == "onepeak") w["peaks"].erase(1);
        // Three entries remain in a list that should have four, one for each bin.
        if (change == "short") w["peaks"][1]["rms"].erase(0);
        if (change == "bool") w["peaks"][0]["max"][2] = true;
        // JSON text has no way to write this value, so it is stored in the Json object directly.
        if (change == "nan") w["peaks"][0]["min"][1] = std::numeric_limits<double>::quiet_NaN();
        // The smallest value becomes 0.7 in a bin whose largest is 0.5.
        if (change == "minmax") w["peaks"][1]["min"][3] = 0.7;
        if (change == "rms") w["peaks"][0]["rms"][0] = -0.01;
        if (change == "frames") w["frames"] = 95999;
        // The value equals the number of bins, but the count has to be an integer in type too.
        if (change == "fracbins") w["bins"] = 4.0;
        if (change == "extra") w["note"] = "x";
        // A refused summary comes back as an empty optional and not as an exception, so the caller
        // can simply go without a waveform.
        QCOMPARE(validate_waveform(w, asset).has_value(), accepted);
    }

    // Gestures on the real timeline at zoom 96 (500 samples per pixel). Clip
    // c1's box spans x 235 to 329 on lane 0 (y 24 to 108); lane 1 starts at y 116.
    void gestures_data() {
        // The expected column is the exact draft after the gesture. Sample 0 lies at x 138, and
        // 48000 samples are 96 px wide; the box is drawn one pixel in from each end.
        QTest::addColumn<int>("snap");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<QString>("expected");
        // Seven pixels are 3500 samples, or 1.4 steps of 2500, rounded to one. The step applies to
        // the distance and not to the position: 48000 + 2500 = 50500 is no multiple of 2500.
        QTest::newRow("move 1.4 snap steps moves one step")
            << 2500 << QPoint(280, 60) << QPoint(287, 60)
            << R"([{"op":"clip_move","track_id":"ta","clip_id":"c1","to_track_id":"ta","timeline_start":50500}])";
        // Three pixels are 1500 samples, halfway between one and two steps of 1000; the half
        // rounds up, giving 48000 + 2000.
        QTest::newRow("move 1.5 snap steps moves two steps")
            << 1000 << QPoint(280, 60) << QPoint(283, 60)
            << R"([{"op":"clip_move","track_id":"ta","clip_id":"c1","to_track_id":"ta","timeline_start":50000}])";
        // The start is unchanged, but the new lane alone makes this an operation.
        QTest::newRow("move to the other lane")
            << 480 << QPoint(280, 60) << QPoint(280, 170)
            << R"([{"op":"clip_move","track_id":"ta","clip_id":"c1","to_track_id":"tb","timeline_start":48000}])";
        // 140 px to the left are 70000 samples, more than the 48000 in front of the clip, so the
        // start is held at 0.
        QTest::newRow("move stops at the start")
            << 480 << QPoint(280, 60) << QPoint(140, 60)
            << R"([{"op":"clip_move","track_id":"ta","clip_id":"c1","to_track_id":"ta","timeline_start":0}])";
        QTest::newRow("click without motion sends nothing")
            << 480 << QPoint(280, 60) << QPoint(280, 60) << "[]";
        // Twenty pixels are 10000 samples, nearest to 21 steps of 480, which is 10080. Start and
        // source move forward by that amount and the length shrinks by it, so the remaining sound
        // stays at its place in time.
        QTest::newRow("left edge trims inwards")
            << 480 << QPoint(240, 60) << QPoint(260, 60)
            << R"([{"op":"clip_trim","track_id":"ta","clip_id":"c1","source_start":10080,"length":37920,"timeline_start":58080}])";
        // The clip already begins at the asset's first frame, so nothing lies before it to uncover
        // and no operation results.
        QTest::newRow("left edge at source frame 0 cannot extend")
            << 480 << QPoint(240, 60) << QPoint(200, 60) << "[]";
        // One sample must remain: source and start advance by 47999 at most, to 47999 and 95999.
        QTest::newRow("left edge stops at a length of 1")
            << 480 << QPoint(240, 60) << QPoint(700, 60)
            << R"([{"op":"clip_trim","track_id":"ta","clip_id":"c1","source_start":47999,"length":1,"timeline_start":95999}])";
        // The pointer asks for 374 px, or 187000 samples more, but the asset has 96000 frames from
        // source 0.
        QTest::newRow("right edge stops at the asset's end")
            << 480 << QPoint(326, 60) << QPoint(700, 60)
            << R"([{"op":"clip_trim","track_id":"ta","clip_id":"c1","source_start":0,"length":96000,"timeline_start":48000}])";
        QTest::newRow("right edge shortens to a length of 1")
            << 480 << QPoint(326, 60) << QPoint(150, 60)
            << R"([{"op":"clip_trim","track_id":"ta","clip_id":"c1","source_start":0,"length":1,"timeline_start":48000}])";
        // The pointer ends over the second lane, but a trim uses only the horizontal distance:
        // 48000 + 10080 = 58080.
        QTest::newRow("trim stays on its lane")
            << 480 << QPoint(326, 60) << QPoint(346, 170)
            << R"([{"op":"clip_trim","track_id":"ta","clip_id":"c1","source_start":0,"length":58080,"timeline_start":48000}])";
        // The header column ends at x 138, left of sample 0, so a press there never starts a drag,
        // wherever it is released.
        QTest::newRow("press over the header column does nothing")
            << 480 << QPoint(60, 60) << QPoint(300, 60) << "[]";
        QTest::newRow("press below the last lane does nothing")
            << 480 << QPoint(280, 300) << QPoint(320, 300) << "[]";
    }
    void gestures() {
        QFETCH(int, snap);
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(QString, expected);
        Editor e;
        // The snap step is set through the real box, so its link to the timeline is tested as
        // well.
        e.find<QSpinBox>("audioSnap")->setValue(snap);
        AudioTimeline* t = e.timeline();
        QSignalSpy gestures(t, &AudioTimeline::gesture);
        QTest::mousePress(t, Qt::LeftButton, {}, press);
        // A stop halfway gives the drag more than one move event. The result must depend on the
        // whole distance from the press, not on adding up rounded steps.
        QTest::mouseMove(t, (press + release) / 2);
        QTest::mouseMove(t, release);
        QTest::mouseRelease(t, Qt::LeftButton, {}, release);
        const Json ops = e.editor.draft_operations();
        QCOMPARE(QString::fromStdString(ops.dump()),
                 QString::fromStdString(parse_json(expected.toStdString()).dump()));
        QVERIFY(!t->dragging());
        // A gesture without effect must not leave an empty draft behind, since a draft blocks
        // playback and causes conflicts.
        QVERIFY(!e.editor.has_draft() || !ops.empty());
        if (!ops.empty()) {
            // What the person sees is the contract's own preview of the draft.
            QVERIFY(*e.editor.preview_document() == apply_preview(*fixture(), ops));
        } else if (gestures.count() == 1) {
            // A gesture may be reported even if nothing changed. In that case its result has to
            // equal the clip it started from.
            const auto g = gestures.front().front().value<AudioGesture>();
            QVERIFY(g.result == g.clip);
        }
    }

    void edge_zones_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("kind");
        // Box widths: 94 px, 12 px (edge zone 3) and 3 px (edge zone 1).
        QTest::newRow("wide box, 6 px in") << 48000 << 6 << "trim_left";
        QTest::newRow("wide box, 7 px in") << 48000 << 7 << "move";
        QTest::newRow("12 px box, 3 px in") << 7000 << 3 << "trim_left";
        QTest::newRow("12 px box, middle") << 7000 << 6 << "move";
        QTest::newRow("12 px box, 3 px from right") << 7000 << 9 << "trim_right";
        QTest::newRow("3 px box, left pixel") << 500 << 1 << "trim_left";
        QTest::newRow("3 px box, right pixel") << 500 << 3 << "trim_right";
    }
    void edge_zones() {
        QFETCH(int, length);
        QFETCH(int, offset);
        QFETCH(QString, kind);
        Json doc = fixture_json();
        doc["tracks"][0]["clips"][0]["length"] = length;
        Editor e;
        // The revision is the same but the key is new. There is no draft yet, so the editor takes
        // the changed document at once.
        e.editor.receive(std::make_shared<const AudioDocument>(validate_audio_document(doc)),
                         context(3), true, QStringLiteral("k4"));
        AudioTimeline* t = e.timeline();
        // Asking the timeline for the box keeps the offsets relative to where the clip is really
        // drawn.
        const QRectF box = t->clip_rect(e.editor.preview_document()->tracks[0].clips[0], 0);
        QSignalSpy gestures(t, &AudioTimeline::gesture);
        const QPoint at(int(box.left()) + offset, 60);
        // Press and release at one point still report a gesture, and its kind tells which zone was
        // hit without a drag.
        QTest::mousePress(t, Qt::LeftButton, {}, at);
        QTest::mouseRelease(t, Qt::LeftButton, {}, at);
        QCOMPARE(gestures.count(), 1);
        QCOMPARE(gestures.front().front().value<AudioGesture>().kind, kind);
    }

    void geometry() {
        AudioTimeline t;
        // Ten seconds, and five more of room to drag a clip past the end.
        QCOMPARE(t.size(), QSize(1578, 360));
        // At this zoom 15 seconds need only 138 + 120 = 258 px, so the width of 580 is a lower
        // limit. The field is a plain value; update_size has to be called before the new zoom
        // shows in the size.
        t.zoom = 8;
        t.update_size();
        QCOMPARE(t.size(), QSize(580, 360));
        t.zoom = 96;
        t.set_document(fixture(), {}, std::nullopt, std::nullopt);
        // The track can be given by index or by id. Sample 48000 is one second, so x = 138 + 96 =
        // 234.
        QCOMPARE(t.sample_position(48000, 1), QPoint(234, 174));
        // An id that no track has falls back to the first lane instead of failing.
        QCOMPARE(t.sample_position(48000, std::string("nope")), QPoint(234, 58));
        // The box is one pixel narrower at each end than the time it covers: 234 + 1 = 235, and 96
        // - 2 = 94.
        QCOMPARE(t.clip_rect(fixture()->tracks[0].clips[0], 0), QRectF(235, 24, 94, 84));
    }

    void seeks_only_when_ready() {
        Editor e;
        QSignalSpy seeks(&e.editor, &AudioEditor::seek_requested);
        AudioTimeline* t = e.timeline();
        // The point lies on the empty second track, so the click means a position and does not
        // select a clip.
        QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(700, 150));
        QTest::mouseClick(e.editor.ruler(), Qt::LeftButton, {}, QPoint(700, 10));
        QCOMPARE(seeks.count(), 0);
        // The same two places are clicked again in kind, now with playback ready; before this,
        // neither the timeline nor the ruler asked for a seek.
        e.editor.set_playback_ready(true);
        QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(700, 150));
        QTest::mouseClick(e.editor.ruler(), Qt::LeftButton, {}, QPoint(140, 10));
        QCOMPARE(seeks.count(), 2);
        // Pixels turn into samples from the header's edge: (700 - 138) * 500 = 281000 and (140 -
        // 138) * 500 = 1000.
        QCOMPARE(seeks.at(0).at(0).toLongLong(), 281000LL);
        QCOMPARE(seeks.at(1).at(0).toLongLong(), 1000LL);
        // The playhead moves with the request itself; no answer from a player is needed.
        QCOMPARE(t->playhead_samples, std::int64_t(1000));
    }

    // A mix the player refuses leaves Play off, and the next state offers the
    // same mix again, so a passing fault can clear; a mix it took is not
    // offered twice.
    void refused_mix_is_offered_again() {
        // Stands in for the sound device: it takes each call, does nothing and reports no error.
        // The test therefore depends on what the player thinks of the mix and not on the machine's
        // audio hardware.
        struct Silent : PlaybackSink {
            void start(QIODevice*) override {}
            void suspend() override {}
            void resume() override {}
            void stop() override {}
            qint64 processed_usecs() const override { return 0; }
            State state() const override { return State::Stopped; }
            bool has_error() const override { return false; }
        };
        QWidget host;
        // The host is the Qt parent and deletes the editor when it goes out of scope at the end of
        // the slot.
        auto* editor = new AudioEditor(&host);
        auto* player = new AudioPlayback(
            nullptr, [] { return QAudioDevice(); },
            [](const QAudioDevice&, const QAudioFormat&, QObject*) {
                return std::unique_ptr<PlaybackSink>(new Silent);
            },
            [](const QAudioDevice&, const QAudioFormat&) { return true; });
        attach_audio_playback(editor, &host, player);
        host.show();
        QSignalSpy offered(editor, &AudioEditor::mix_offered);
        auto* play = editor->findChild<QPushButton*>("audioPlay");
        // Delivers a state that differs from the last one only in the mix bytes. Snapshot key, mix
        // key and revision stay the same, so a repeated offer cannot be explained by a changed
        // key.
        const auto state_with = [&](const QByteArray& mix) {
            StateRecord r;
            r.mode = "audio";
            r.audio = fixture();
            r.audio_snapshot_key = QStringLiteral("k3");
            r.snapshot_ready = true;
            r.current_wav_data = mix;
            r.current_wav_key = QStringLiteral("w3");
            r.doc = Json{{"id", "d1"}, {"rev", 3}};
            editor->set_state(r, context(3), true);
            // Runs the event loop briefly, so that queued work from the new state is done before
            // the checks.
            QTest::qWait(1);
        };
        // Begins like a WAV file but has no usable content, so the player has to refuse it.
        const QByteArray unplayable("RIFF....WAVEjunk");
        state_with(unplayable);
        QCOMPARE(offered.count(), 1);
        QVERIFY(!editor->playback_ready());
        QVERIFY(!play->isEnabled());
        state_with(unplayable);
        // The same bytes are offered a second time because the first offer was not taken.
        QCOMPARE(offered.count(), 2);
        QVERIFY(!play->isEnabled());
        // Silence that matches the fixture in length, 480000 frames, and in its two channels.
        const QByteArray good = test::pcm16_wav(480000, 2, [](std::int64_t, int) { return 0.0; });
        state_with(good);
        QCOMPARE(offered.count(), 3);
        QVERIFY(play->isEnabled());
        state_with(good);
        // The player holds this mix already, so the count stays at 3 and Play stays on.
        QCOMPARE(offered.count(), 3);
        QVERIFY(play->isEnabled());
    }

    void transport_follows_draft() {
        Editor e;
        auto* play = e.find<QPushButton>("audioPlay");
        QVERIFY(!play->isEnabled());  // no verified mix yet
        e.editor.set_playback_ready(true);
        QVERIFY(play->isEnabled());
        // The press alone, before any movement, is enough to switch Play off, because the preview
        // may be about to differ from the mix.
        QTest::mousePress(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        QVERIFY(!play->isEnabled());  // a drag counts as a draft
        QTest::mouseRelease(e.timeline(), Qt::LeftButton, {}, QPoint(300, 60));
        QVERIFY(e.editor.has_draft());
        QVERIFY(!play->isEnabled());
        QSignalSpy plays(&e.editor, &AudioEditor::play_requested);
        // A disabled button swallows the click, so no request to play is sent while the draft
        // exists.
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(plays.count(), 0);
        e.click("audioDiscard");
        QVERIFY(!e.editor.has_draft());
        // The mix still belongs to the committed document, so discarding the draft makes Play
        // available again without a new mix.
        QVERIFY(play->isEnabled());
        QTest::mouseClick(play, Qt::LeftButton);
        QCOMPARE(plays.count(), 1);
        // A new committed revision is not yet a verified mix.
        e.editor.receive(fixture(), context(4), true, QStringLiteral("k4"));
        QVERIFY(!play->isEnabled());
    }

    // Several boxes of one group are joined with "+" in the box and typed columns, in the same
    // order. The apply column names the button that turns the typed values into operations.
    void property_groups_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("apply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("clip gain")
            << "audio_clip_gain"
            << "0.5"
            << "audioApplyClip"
            << R"([{"op":"clip_update","track_id":"ta","clip_id":"c1","changes":{"gain":0.5}}])";
        QTest::newRow("clip fade in")
            << "audio_fade_in"
            << "4800"
            << "audioApplyClip"
            << R"([{"op":"clip_update","track_id":"ta","clip_id":"c1","changes":{"fade_in":4800}}])";
        // The box yields a floating-point number, so the operation holds 2.0 and not 2; the
        // comparison by text would notice the difference.
        QTest::newRow("track gain")
            << "audio_track_gain"
            << "2"
            << "audioApplyTrack"
            << R"([{"op":"track_update","track_id":"ta","changes":{"gain":2.0}}])";
        // One press of the button gives two operations in a fixed order. The new length of 240000
        // still holds the clip, which ends at 96000.
        QTest::newRow("length and channels together, length first")
            << "audio_document_length+audio_output_channels"
            << "240000+1"
            << "audioApplyDocument"
            << R"([{"op":"length_set","length_samples":240000},{"op":"channels_set","channels":1}])";
        // Seconds are converted at 48000 samples each: 0.1 gives 4800, and 1.5 in the next row
        // gives 72000.
        QTest::newRow("fade in typed in seconds")
            << "audio_fade_in_seconds"
            << "0.1"
            << "audioApplyClip"
            << R"([{"op":"clip_update","track_id":"ta","clip_id":"c1","changes":{"fade_in":4800}}])";
        QTest::newRow("timeline start typed in seconds")
            << "audio_timeline_start_seconds"
            << "1.5"
            << "audioApplyClip"
            << R"([{"op":"clip_update","track_id":"ta","clip_id":"c1","changes":{"timeline_start":72000}}])";
        // A level in dB becomes a factor of 10^(dB/20), kept to six decimals: 10^0.3 = 1.995262.
        // In the same way, -6.02 dB gives 0.500035 for the track below.
        QTest::newRow("clip gain typed in dB")
            << "audio_clip_gain_db"
            << "6"
            << "audioApplyClip"
            << R"([{"op":"clip_update","track_id":"ta","clip_id":"c1","changes":{"gain":1.995262}}])";
        QTest::newRow("clip gain silenced in dB")
            << "audio_clip_gain_db"
            << "-inf"
            << "audioApplyClip"
            << R"([{"op":"clip_update","track_id":"ta","clip_id":"c1","changes":{"gain":0.0}}])";
        QTest::newRow("track gain typed in dB")
            << "audio_track_gain_db"
            << "-6.02"
            << "audioApplyTrack"
            << R"([{"op":"track_update","track_id":"ta","changes":{"gain":0.500035}}])";
        QTest::newRow("document length typed in seconds")
            << "audio_document_length_seconds"
            << "5"
            << "audioApplyDocument"
            << R"([{"op":"length_set","length_samples":240000}])";
        // Typing the value that is already stored makes a draft of typed input, but applying it
        // yields no operation.
        QTest::newRow("unchanged value sends nothing") << "audio_fade_out"
                                                       << "0"
                                                       << "audioApplyClip"
                                                       << "[]";
    }
    void property_groups() {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, apply);
        QFETCH(QString, expected);
        Editor e;
        // Selecting the clip comes first: it fills the clip boxes and also selects its track for
        // the rows that change track values.
        QTest::mouseClick(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        QVERIFY(e.editor.selected_clip_id() == std::optional<std::string>("c1"));
        const QStringList boxes = box.split('+'), texts = typed.split('+');
        for (int i = 0; i < boxes.size(); ++i) {
            QAbstractSpinBox* b = e.editor.findChild<QAbstractSpinBox*>(boxes[i]);
            QVERIFY(b);
            b->setFocus();
            b->selectAll();
            QTest::keyClicks(b, texts[i]);
        }
        // Typed text counts as a draft at once, but it cannot be submitted until Apply has turned
        // it into operations.
        QVERIFY(e.editor.has_draft());
        QVERIFY(!e.editor.can_submit());
        e.click(apply.toLatin1().constData());
        QCOMPARE(QString::fromStdString(e.editor.draft_operations().dump()),
                 QString::fromStdString(parse_json(expected.toStdString()).dump()));
        // Applying consumes the typed values; what remains of the draft is the list of operations.
        QVERIFY(e.editor.draft_properties() == Json::object());
        // apply_preview refuses an empty batch, so the row without operations is compared with the
        // fixture directly.
        QVERIFY(*e.editor.preview_document() ==
                (e.editor.draft_operations().empty()
                     ? *fixture()
                     : apply_preview(*fixture(), e.editor.draft_operations())));
    }

    // Each stored value shows beside it in the unit people think in, at a
    // sensible precision, and follows what is typed in either box.
    void unit_boxes_follow_each_other_data() {
        // The before column is what the second box shows once the clip is selected, and after is
        // what it shows when the first box has been typed into.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("samples to seconds") << "audio_timeline_start"
                                            << "72000"
                                            << "audio_timeline_start_seconds"
                                            << "1 s"
                                            << "1.5 s";
        // 47 / 48000 is about 0.00098 and is shown rounded. The rounded text must not be written
        // back, since 0.001 s would turn into 48 samples.
        QTest::newRow("a sample shows to the millisecond") << "audio_fade_out"
                                                           << "47"
                                                           << "audio_fade_out_seconds"
                                                           << "0 s"
                                                           << "0.001 s";
        QTest::newRow("seconds to samples") << "audio_length_seconds"
                                            << "0.25"
                                            << "audio_length"
                                            << "48000"
                                            << "12000";
        QTest::newRow("linear gain to dB") << "audio_clip_gain"
                                           << "0.5"
                                           << "audio_clip_gain_db"
                                           << "0 dB"
                                           << "-6.02 dB";
        // Zero gain has no finite level, so the box shows -inf, and it accepts the same word as
        // input in the last row.
        QTest::newRow("no gain is -inf dB") << "audio_clip_gain"
                                            << "0"
                                            << "audio_clip_gain_db"
                                            << "0 dB"
                                            << "-inf dB";
        // 10^(-3/20) = 0.707946. Linear gains show at least two decimals, as in 1.00, and up to
        // six where the value needs them.
        QTest::newRow("dB to linear gain") << "audio_clip_gain_db"
                                           << "-3"
                                           << "audio_clip_gain"
                                           << "1.00"
                                           << "0.707946";
        QTest::newRow("-inf dB to no gain") << "audio_track_gain_db"
                                            << "-inf"
                                            << "audio_track_gain"
                                            << "1.00"
                                            << "0.00";
    }
    void unit_boxes_follow_each_other() {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, other);
        QFETCH(QString, before);
        QFETCH(QString, after);
        Editor e;
        QTest::mouseClick(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        auto* target = e.editor.findChild<QAbstractSpinBox*>(box);
        auto* shown = e.editor.findChild<QAbstractSpinBox*>(other);
        QVERIFY(target && shown);
        // Checking the first text guards against a box that only happens to hold the expected
        // value already.
        QCOMPARE(shown->text(), before);
        target->setFocus();
        target->selectAll();
        QTest::keyClicks(target, typed);
        QCOMPARE(shown->text(), after);
        // Focus leaving either box keeps both as they are.
        QTest::keyClick(target, Qt::Key_Tab);
        // Lets events that the change of focus has queued run before the text is read again.
        QTest::qWait(0);
        QCOMPARE(shown->text(), after);
    }

    // Input a unit box cannot take is refused with the box's range, and kept.
    void unit_input_outside_its_range_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("apply");
        QTest::addColumn<QString>("message");
        // A lone minus sign is a possible start of a number but not a number. The upper limit in
        // the message is the gain limit of 4 in dB: 20 * log10(4) = 12.04.
        QTest::newRow("dB sign alone") << "audio_clip_gain_db"
                                       << "-"
                                       << "audioApplyClip"
                                       << "Clip gain (dB): enter a value from -inf dB to 12.04 dB.";
        // The limit of 600 s is the longest document, 28800000 samples, at 48000 a second.
        QTest::newRow("empty seconds") << "audio_fade_in_seconds"
                                       << ""
                                       << "audioApplyClip"
                                       << "Fade in (seconds): enter a value from 0 s to 600 s.";
        QTest::newRow("empty samples")
            << "audio_document_length"
            << ""
            << "audioApplyDocument"
            << "Total length (samples): enter a value from 1 to 28800000.";
    }
    void unit_input_outside_its_range() {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, apply);
        QFETCH(QString, message);
        Editor e;
        QTest::mouseClick(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        auto* b = e.editor.findChild<QAbstractSpinBox*>(box);
        b->setFocus();
        b->selectAll();
        // The key press empties the box first, because typing an empty text sends no keys and
        // would leave the old value in place.
        QTest::keyClick(b, Qt::Key_Backspace);
        QTest::keyClicks(b, typed);
        e.click(apply.toLatin1().constData());
        QVERIFY(e.editor.error());
        QCOMPARE(e.editor.error()->text(), message);
        // A refused value adds nothing to the draft's operations, so the preview cannot change
        // because of it.
        QVERIFY(e.editor.draft_operations().empty());
        // The box must still show exactly what was typed, followed by its unit if it has one. A
        // spin box would normally replace such input with its last valid value when it loses
        // focus.
        QCOMPARE(b->findChild<QLineEdit*>()->text(), typed + b->property("suffix").toString());
    }

    void incomplete_property_keeps_input() {
        Editor e;
        QTest::mouseClick(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        auto* gain = e.find<QDoubleSpinBox>("audio_clip_gain");
        gain->setFocus();
        gain->selectAll();
        // Clearing the box leaves text that is no number, which is different from typing 0.
        QTest::keyClick(gain, Qt::Key_Backspace);
        e.click("audioApplyClip");
        QVERIFY(e.editor.error());
        QCOMPARE(e.editor.error()->text(),
                 QStringLiteral("Clip gain: enter a value from 0.00 to 4.00."));
        // Unfinished input is kept as part of the draft, which is why the refresh below must not
        // overwrite it.
        QVERIFY(e.editor.draft_properties().contains("clip_gain"));
        QVERIFY(e.editor.draft_operations().empty());
        // A refresh of the same revision keeps the typed text.
        e.editor.receive(fixture(), context(3), true, QStringLiteral("k3"));
        QCOMPARE(gain->cleanText(), QString());
    }

    void refused_operation_keeps_draft() {
        Editor e;
        QTest::mouseClick(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        auto* fade = e.find<QSpinBox>("audio_fade_in");
        fade->setFocus();
        fade->selectAll();
        // The number is one the box can take, but the clip has only 48000 samples, so the contract
        // refuses the operation. The typed value remains in draft_properties for the person to
        // correct.
        QTest::keyClicks(fade, "60000");  // longer than the clip
        e.click("audioApplyClip");
        QVERIFY(e.editor.error());
        QVERIFY(e.editor.draft_operations().empty());
        QVERIFY(e.editor.draft_properties().contains("fade_in"));
        // The refused operation leaves no trace in the preview.
        QVERIFY(*e.editor.preview_document() == *fixture());
    }

    void operation_limit() {
        Editor e;
        auto* later = e.find<QPushButton>("audioLater");
        auto* earlier = e.find<QPushButton>("audioEarlier");
        // Moving the track down and up again keeps both buttons usable. Opposite moves are not
        // cancelled against each other, so each click adds one operation up to the limit, which is
        // also the largest batch apply_preview takes.
        for (int i = 0; i < 256; ++i) QTest::mouseClick(i % 2 ? earlier : later, Qt::LeftButton);
        QCOMPARE(e.editor.draft_operations().size(), std::size_t(256));
        QVERIFY(!e.editor.error());
        QTest::mouseClick(later, Qt::LeftButton);
        // The click past the limit is dropped with a message, and the 256 earlier operations stay
        // as they were.
        QCOMPARE(e.editor.draft_operations().size(), std::size_t(256));
        QVERIFY(e.editor.error());
        QCOMPARE(e.editor.error()->text(),
                 QStringLiteral(
                     "A draft supports up to 256 operations. Apply the current changes first."));
    }

    void buttons_build_operations() {
        Editor e;
        QTest::mouseClick(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        e.click("audioSplit");  // at the clip's middle
        // Kept as a copy, because the draft grows with the next buttons.
        const Json split = e.editor.draft_operations().at(0);
        QVERIFY(split["op"] == "clip_split");
        // The clip runs from 48000 for 48000 samples, so its middle is at 72000.
        QVERIFY(split["at_sample"] == 72000);
        QVERIFY(QString::fromStdString(split["new_clip_id"].get<std::string>())
                    .contains(QRegularExpression("^c_[0-9a-f]{16}$")));
        e.click("audioAddTrack");
        const Json add = e.editor.draft_operations().at(1);
        // The document has two tracks, so the new one is the third.
        QVERIFY(add["track"]["name"] == "Track 3");
        // The new track becomes the selected one.
        QVERIFY(e.editor.selected_track_id() == add["track"]["id"].get<std::string>());
        // Adding a clip with the position at the document's end.
        e.editor.set_playback_ready(true);
        // Position 480000 is the end and no longer a sample of the document. The new clip is moved
        // back to the last one, 479999, which leaves room for a length of 1.
        e.editor.set_playback_state(QStringLiteral("stopped"), 480000);
        e.click("audioAddClip");
        const Json clip = e.editor.draft_operations().at(2);
        QVERIFY(clip["clip"]["timeline_start"] == 479999);
        QVERIFY(clip["clip"]["length"] == 1);
        // The new ids are stored in the operations themselves, so replaying them on a fresh
        // fixture gives an equal document.
        QVERIFY(*e.editor.preview_document() ==
                apply_preview(*fixture(), e.editor.draft_operations()));
    }

    void conflicts_and_completion() {
        Editor e;
        QTest::mousePress(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        QTest::mouseRelease(e.timeline(), Qt::LeftButton, {}, QPoint(300, 60));
        const Json ops = e.editor.draft_operations();
        QCOMPARE(ops.size(), std::size_t(1));
        // Only the snapshot key moved: still a conflict for a draft.
        e.editor.receive(fixture(), context(3), true, QStringLiteral("k3b"));
        QVERIFY(e.editor.conflicted());
        QVERIFY(!e.editor.can_submit());
        // Rebasing puts the draft on the newest snapshot and keeps its operations, as the payload
        // shows further down.
        e.click("audioRebase");
        QVERIFY(!e.editor.conflicted());
        QVERIFY(e.editor.can_submit());
        QSignalSpy sent(&e.editor, &AudioEditor::edit_requested);
        e.click("primaryButton");
        QCOMPARE(sent.count(), 1);
        const Json payload = sent.front().front().value<Json>();
        QVERIFY(payload["audio_ops"] == ops);
        // The request id is what later ties an answer to this submission, so it has to be a proper
        // random UUID.
        QVERIFY(is_uuid4_text(to_qstring(payload["edit"]["request_id"])));
        // An answer for some other request must not clear the draft; only the id from the payload
        // does so below.
        e.editor.complete_mutation(QStringLiteral("00000000-0000-4000-8000-000000000000"));
        QVERIFY(e.editor.has_draft());
        e.editor.complete_mutation(to_qstring(payload["edit"]["request_id"]));
        QVERIFY(!e.editor.has_draft());
        // Until the new state arrives the applied change stays on screen: the
        // older document is never shown again in between.
        const AudioDocument applied = apply_preview(*fixture(), ops);
        QVERIFY(*e.editor.preview_document() == applied);
        // The state that arrives equals what is already displayed, so the change from the kept
        // preview to revision 4 is not visible. New edits are then based on 4.
        e.editor.receive(std::make_shared<const AudioDocument>(applied), context(4), true,
                         QStringLiteral("k4"));
        QVERIFY(*e.editor.preview_document() == applied);
        QCOMPARE(e.editor.draft_context()["base_rev"], Json(4));
    }

    void click_during_refresh_adopts_latest() {
        Editor e;
        // The button stays down while the new revision arrives, and a running drag is treated as a
        // draft, hence the conflict.
        QTest::mousePress(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        Json moved = fixture_json();
        moved["tracks"][0]["clips"][0]["timeline_start"] = 0;
        e.editor.receive(std::make_shared<const AudioDocument>(validate_audio_document(moved)),
                         context(4), true, QStringLiteral("k4"));
        QVERIFY(e.editor.conflicted());
        // Released without movement, the press was only a click. With no draft left to protect,
        // the editor takes the waiting revision, in which the clip starts at 0.
        QTest::mouseRelease(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        QVERIFY(!e.editor.has_draft());
        QVERIFY(!e.editor.conflicted());
        QCOMPARE(e.editor.preview_document()->tracks[0].clips[0].timeline_start, std::int64_t(0));
    }

    void rebase_refused_when_clip_vanished() {
        Editor e;
        QTest::mousePress(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        QTest::mouseRelease(e.timeline(), Qt::LeftButton, {}, QPoint(300, 60));
        Json gone = fixture_json();
        // The asset remains without a clip that uses it, which is still a valid document.
        gone["tracks"][0]["clips"] = Json::array();
        e.editor.receive(std::make_shared<const AudioDocument>(validate_audio_document(gone)),
                         context(4), true, QStringLiteral("k4"));
        e.click("audioRebase");
        // The move names a clip that the new revision lacks, so the rebase fails as a whole.
        // Draft, base revision 3 and conflict all stay, and an error tells the person why.
        QVERIFY(e.editor.conflicted());
        QVERIFY(e.editor.error());
        QVERIFY(e.editor.draft_context() == context(3));
        QCOMPARE(e.editor.draft_operations().size(), std::size_t(1));
    }

    void unknown_outcome_locks() {
        Editor e;
        QTest::mousePress(e.timeline(), Qt::LeftButton, {}, QPoint(280, 60));
        QTest::mouseRelease(e.timeline(), Qt::LeftButton, {}, QPoint(300, 60));
        e.click("primaryButton");
        // With true as the second argument the result of the request is unknown: it may have been
        // applied. Sending again could apply it twice, so submitting is blocked, and the discard
        // below has no effect either.
        e.editor.mark_error(LocalizedText::plain("lost"), true);
        QVERIFY(!e.editor.can_submit());
        e.editor.discard_draft(false);
        QVERIFY(e.editor.has_draft());
        // A definite refusal lifts the lock, because nothing was changed on the other side and the
        // same draft may be sent again.
        e.editor.mark_error(LocalizedText::plain("refused"), false);
        QVERIFY(e.editor.can_submit());
        e.editor.discard_draft(true);
        QVERIFY(!e.editor.has_draft());
    }

    void sources_and_waveforms() {
        Editor e;
        // Here the records are an object keyed by asset id. Hash, path, frames and channels match
        // asset "a1" of the fixture.
        Json src{{"a1",
                  {{"sha256", kSha},
                   {"path", ".talvenor/assets/" + kSha + ".wav"},
                   {"frames", 96000},
                   {"channels", 2},
                   {"filename", "tone.mp3"},
                   {"waveform", waveform(-0.5, 0.5)}}}};
        e.editor.set_sources(src);
        QVERIFY(e.editor.sources().at("a1").waveform.has_value());
        QCOMPARE(e.editor.sources().at("a1").filename, QStringLiteral("tone.mp3"));
        // Only the waveform is spoiled, so the record remains usable and merely loses its summary.
        src["a1"]["waveform"]["bins"] = 0;
        // The same record in the second accepted form: a list whose entries carry their asset_id
        // themselves.
        e.editor.set_sources(Json::array({[&] {
            Json r = src["a1"];
            r["asset_id"] = "a1";
            return r;
        }()}));
        QVERIFY(!e.editor.sources().at("a1").waveform.has_value());
        src["a1"]["frames"] = 1;  // a record of another file is not used at all
        e.editor.set_sources(src);
        QCOMPARE(e.editor.sources().count("a1"), std::size_t(0));
    }

    // Peaks of twice full scale are drawn clamped inside each channel's lane;
    // a refused summary draws no waveform at all.
    void waveform_painting() {
        Editor e;
        // Waveform pixels are recognised by this exact colour, so changing it in the timeline
        // means changing it here too.
        const QColor wave(0x83d2db);
        const auto wave_rows = [&] {
            // The strip from x 240 to 319 lies inside the clip's box, and its height covers the
            // first lane only.
            const QImage img = e.timeline()->grab(QRect(240, 0, 80, 116)).toImage();
            // The start values lie outside the picture, so a bottom of -1 means that no pixel of
            // that colour was found.
            int top = 1000, bottom = -1;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixelColor(x, y) == wave) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            return std::pair{top, bottom};
        };
        Json src{{"a1",
                  {{"sha256", kSha},
                   {"path", ".talvenor/assets/" + kSha + ".wav"},
                   {"frames", 96000},
                   {"channels", 2},
                   {"waveform", waveform(-2, 2)}}}};
        e.editor.set_sources(src);
        const auto [top, bottom] = wave_rows();
        // Box 24..108, painting inset to 43..106: clamped peaks reach the lane limits only.
        QVERIFY2(top >= 43 && top <= 47, qPrintable(QString::number(top)));
        QVERIFY2(bottom <= 106 && bottom >= 100, qPrintable(QString::number(bottom)));
        // One bad bin in the first channel is enough to drop the whole summary; the second channel
        // is not drawn on its own.
        src["a1"]["waveform"]["peaks"][0]["min"][0] = 3;  // above its max
        e.editor.set_sources(src);
        QCOMPARE(wave_rows().second, -1);
    }

    // Without outputs the chooser says so and Close leaves the player's
    // device and the button's tip alone.
    void output_chooser_without_devices() {
        Editor e;
        AudioPlayback playback;
        QString shown;
        // The chooser opens a modal dialog and does not return until that is closed. The timer is
        // therefore set beforehand and fires inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            shown = dialog->windowTitle();
            // The title and labels are joined into one text, so a single comparison covers
            // wording, order and the absence of further labels.
            for (QLabel* l : dialog->findChildren<QLabel*>()) shown += "|" + l->text();
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == "Close") QTest::mouseClick(b, Qt::LeftButton);
        });
        // The empty list stands for a machine without outputs. Closing the dialog counts as no
        // choice, so the result is false.
        QVERIFY(!choose_audio_output(&e.editor, &playback, &e.editor, {}));
        QCOMPARE(shown, QStringLiteral("Audio output device|Choose the output device for this "
                                       "app.|No audio output devices are available."));
        QVERIFY(e.editor.output_button()->toolTip().isEmpty());
    }
};

// Widgets need an application object and an event loop, which this main provides.
QTEST_MAIN(TestAudioEditor)
#include "test_audio_editor.moc"

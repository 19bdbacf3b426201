// Pixel, music and audio documents through the real runtime, checked the way
// the desktop app reads them: its own session reader and state view, and its
// receipt check for exports.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QtTest>
#include <cmath>

#include "audio/audio_contract.h"
#include "base/safe_file.h"
#include "base/uuid.h"
#include "music/music_contract.h"
#include "pixel/pixel_contract.h"
#include "raw_mcp.h"
#include "recording/files/recording_export.h"
#include "recording/files/recording_files.h"
#include "store/bundle_workspace.h"
#include "store/native_session.h"
#include "store/state_record.h"
#include "support/png_chunks.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {

// Builds an operation for one pixel on layer1, the layer these tests find in a new pixel document
// along with frame1. Several of them can go into one pixel_ops list and are then applied as one
// change.
Json set_pixel(int x, int y, int index, const std::string& frame = "frame1") {
    return Json{{"op", "set_pixels"},
                {"frame_id", frame},
                {"layer_id", "layer1"},
                {"pixels", Json::array({Json{{"x", x}, {"y", y}, {"index", index}}})}};
}

// The state the app builds from the session file as it is now.
StateRecord app_state(const QString& root) {
    // A new session object is made on every call, so nothing read earlier can hide what the writer
    // has since put in the file. The returned record is a snapshot: call again after each change.
    NativeSession session(root + "/.talvenor/native/session.json");
    return session.state(std::nullopt, true);
}

// Reads the first frame's lowest layer, stored row by row: at width 8, the pixel (2, 1) is entry 1
// * 8 + 2 = 10. After a reorder, cels[0] belongs to whichever layer is then at the bottom.
int pixel_at(const StateRecord& s, int x, int y) {
    return s.pixel->frames[0].cels[0][std::size_t(y * s.pixel->width + x)];
}

// The receipt's files as the app's export step reads them back.
QByteArray verified(const QString& root, const Json& receipt, const char* path = "path",
                    const char* bytes = "bytes", const char* sha = "sha256") {
    // The three key names can be changed because a sprite sheet's receipt describes a second file
    // under metadata_path, metadata_bytes and metadata_sha256. The result is the file's content.
    NativeSession session(root + "/.talvenor/native/session.json");
    return session
        .reference(
            Json{{"path", receipt[path]}, {"bytes", receipt[bytes]}, {"sha256", receipt[sha]}},
            kReferenceWavLimit)
        .second;
}

// Runs an outside tool and returns an empty string on success, or else a message for the test log.
// The error output is handed back on success too, because sox prints its measurements there.
QString run(const QString& program, const QStringList& args, QByteArray* out = nullptr,
            QByteArray* err = nullptr) {
    QProcess p;
    p.start(program, args);
    // This also covers a program that could not be started, for example because it is not
    // installed.
    if (!p.waitForFinished(120000)) return program + " did not finish";
    if (out) *out = p.readAllStandardOutput();
    const QByteArray errors = p.readAllStandardError();
    if (err) *err = errors;
    // Both are asked because the exit code means nothing when the process has crashed.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + " failed: " + QString::fromUtf8(errors);
    return {};
}

// What a MIDI file plays, as midicsv reads it: every note start (time,
// channel, key), the tempo and meter events, ticks per quarter.
QStringList midi_summary(const QString& file) {
    // The result is a sorted list of lines, so two files can be compared by what they play and not
    // by their bytes. When midicsv fails, the list holds its error message, which then shows in
    // the comparison.
    QByteArray csv;
    const QString error = run("midicsv", {file}, &csv);
    if (!error.isEmpty()) return {error};
    QStringList out;
    for (const QByteArray& raw : csv.split('\n')) {
        // Fields are track, time and type, followed by values that depend on the type. For a note
        // they are channel, key and velocity; for the header, the sixth field is the ticks per
        // quarter. A note start with velocity 0 is a note end in MIDI, so it is not counted.
        const QStringList f = QString::fromUtf8(raw).split(", ");
        if (f.size() < 3) continue;
        const QString type = f[2].trimmed();
        if (type == "Note_on_c" && f.size() >= 6 && f[5].trimmed().toInt() > 0)
            out << QString("note %1 %2 %3").arg(f[1], f[3], f[4]);
        else if (type == "Tempo" || type == "Time_signature")
            out << type + " " + f[1] + " " + f.mid(3).join(" ");
        else if (type == "Header")
            out << "ppq " + f[5].trimmed();
    }
    // The track number is left out of the lines and the order is made the same, so an export may
    // arrange its tracks differently and still match.
    out.sort();
    return out;
}

// The rules the app's timeline applies to a waveform summary before it draws
// it; empty when they hold.
QString waveform_fault(const Json& w, const AudioAsset& asset) {
    // Returns the name of the first rule that fails, so the failed comparison says what is wrong.
    if (!w.is_object()) return "not an object";
    const auto bins = strict_int64(w.value("bins", Json()));
    if (!bins || *bins < 1 || *bins > 4096) return "bins";
    // The summary must describe this very asset, so its frame and channel counts are compared with
    // the asset's own.
    if (w.value("frames", Json()) != Json(asset.frames)) return "frames";
    if (w.value("channels", Json()) != Json(asset.channels)) return "channels";
    // There is one entry per channel, and each holds three lists (min, max, rms) with one value
    // per bin. The sizes are checked before the loop below reads them by index.
    const Json& peaks = w["peaks"];
    if (!peaks.is_array() || peaks.size() != std::size_t(asset.channels)) return "peaks";
    for (const Json& p : peaks) {
        for (const char* k : {"min", "max", "rms"})
            if (!p[k].is_array() || p[k].size() != std::size_t(*bins)) return k;
        for (std::size_t i = 0; i < std::size_t(*bins); ++i) {
            if (!p["min"][i].is_number() || !p["max"][i].is_number() || !p["rms"][i].is_number())
                return "value";
            // A bin's lowest sample cannot lie above its highest, and an RMS value cannot be
            // negative. Equal min and max are allowed, as in silence.
            if (p["min"][i].get<double>() > p["max"][i].get<double>() ||
                p["rms"][i].get<double>() < 0)
                return "order";
        }
    }
    return {};
}

// The RMS level sox measures, in dB.
double sox_rms_db(const QString& file) {
    // sox writes the stat report to its error output, and the amplitude on the RMS line is turned
    // into decibels: 0.5 gives 20 * log10(0.5), about -6.02 dB.
    QByteArray out, err;
    run("sox", {file, "-n", "stat"}, &out, &err);
    for (const QByteArray& line : err.split('\n'))
        if (line.startsWith("RMS     amplitude:"))
            return 20.0 * std::log10(line.mid(line.indexOf(':') + 1).trimmed().toDouble());
    // No real level comes near 999, so a missing report makes the caller's comparison fail. Even
    // two missing reports give a difference of 0, not the -6 dB it expects.
    return 999;
}

}  // namespace

// The tests drive a real writer through RawMcp and then read the project with the app's own code:
// app_state for the session, verified for exported files and load_recording for recordings. An
// edit needs the writer's current edit context, so mcp.edit() is called again for each request.
// init gives every test and data row an empty project.
class KindsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir;
    // Valid once init has run, since that is what creates the directory.
    QString root() const { return dir->path(); }

    // Makes the document most pixel tests start from, at revision 1 with one layer and one frame.
    // It becomes the writer's current document, so later requests need not name it.
    Json new_pixel(RawMcp& mcp, int w = 8, int h = 4) {
        const Json r = mcp.tool("doc", Json{{"action", "new"},
                                            {"mode", "pixel"},
                                            {"width", w},
                                            {"height", h},
                                            {"title", "Sprite"},
                                            {"vision", false}});
        // QVERIFY2 contains a plain return, which does not compile in a function that returns a
        // value, so it sits in a lambda of its own. A failure is recorded, but new_pixel carries
        // on and returns the reply.
        [&] { QVERIFY2(r["ok"] == true, r.dump().c_str()); }();
        return r;
    }

  private Q_SLOTS:
    // A document of every kind saved as a bundle, copied by the app's bundle
    // reader (which checks every listed file) and loaded by a writer of its
    // own: the same document, the same preview, and for audio the same mix
    // from assets that travelled in the bundle.
    void bundles_of_every_kind_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("vector") << "vector";
        QTest::newRow("pixel") << "pixel";
        QTest::newRow("music") << "music";
        QTest::newRow("audio") << "audio";
    }
    void bundles_of_every_kind() {
        QFETCH(QString, mode);
        // The project is a subdirectory here, so the copied bundle can lie beside it and not
        // inside it.
        const QString project = root() + "/project";
        QDir().mkpath(project);
        RawMcp mcp(project);
        mcp.initialize("talvenor-desktop", true);
        Json made, edit;
        // The audio document is made by opening a sound file, so that the bundle has an asset to
        // carry. The other kinds start empty and get one edit below.
        if (mode == "audio") {
            QDir(project).mkpath("in/audio-inputs/u1");
            const QString made_tone = run(
                "sox", {"-n", "-r", "44100", "-c", "1", "-b", "16",
                        project + "/in/audio-inputs/u1/tone.wav", "synth", "0.5", "sine", "440"});
            QVERIFY2(made_tone.isEmpty(), qPrintable(made_tone));
            made = mcp.tool("doc", Json{{"action", "open"},
                                        {"path", "in/audio-inputs/u1/tone.wav"},
                                        {"title", "Tone"}});
        } else {
            made = mcp.tool(
                "doc", Json{{"action", "new"}, {"mode", mode.toStdString()}, {"title", "Kept"}});
        }
        QVERIFY2(made["ok"] == true, made.dump().c_str());
        if (mode == "pixel")
            edit = Json{{"pixel_ops", Json::array({set_pixel(1, 1, 3)})}};
        else if (mode == "music")
            edit = Json{{"music_ops", Json::array({Json{{"op", "note_add"},
                                                        {"track_id", "track1"},
                                                        {"note", Json{{"id", "n1"},
                                                                      {"tick", 0},
                                                                      {"duration", 480},
                                                                      {"pitch", 64},
                                                                      {"velocity", 90}}}}})}};
        else if (mode == "vector")
            edit =
                Json{{"ops", Json::array({Json{
                                 {"op", "set"}, {"id", "note"}, {"text", "kept in the bundle"}}})}};
        // edit stays null for audio, whose content came with the opened file.
        if (!edit.is_null()) {
            const Json applied = mcp.tool("apply", with_edit(edit, mcp.edit()));
            QVERIFY2(applied["ok"] == true, applied.dump().c_str());
        }
        // Taken before the save, as the state that the loaded copy has to match.
        const StateRecord before = app_state(project);
        const Json saved = mcp.tool(
            "doc", with_edit(Json{{"action", "bundle_save"}, {"name", "kept"}}, mcp.edit()));
        QVERIFY2(saved["ok"] == true, saved.dump().c_str());

        const auto [copy, load] =
            stage_bundle(project + "/.talvenor/bundles/kept.talvenor", root() + "/copies");
        // The second writer works in the copied directory with a store of its own, so whatever it
        // shows must have come out of the bundle.
        RawMcp other(copy);
        other.initialize("talvenor-desktop", true);
        const Json loaded =
            other.tool("doc", Json{{"action", "bundle_load"}, {"path", load.toStdString()}});
        QVERIFY2(loaded["ok"] == true, loaded.dump().c_str());
        const StateRecord after = app_state(copy);
        QCOMPARE(after.mode, mode);
        QVERIFY(after.snapshot_ready);
        QCOMPARE(after.doc["title"], before.doc["title"]);
        // The preview is compared byte for byte, which is stricter than comparing the pictures.
        QCOMPARE(after.current_png_data, before.current_png_data);
        if (mode == "pixel") QCOMPARE(*after.pixel, *before.pixel);
        if (mode == "music") QCOMPARE(*after.music, *before.music);
        if (mode == "audio") {
            QCOMPARE(*after.audio, *before.audio);
            // Without this line, two missing mixes would compare as equal and the test would pass.
            QVERIFY(!after.current_wav_data.isEmpty());
            QCOMPARE(after.current_wav_data, before.current_wav_data);
        }
        if (mode == "vector") QCOMPARE(after.items, before.items);
    }

    // Qt Test calls this before each test function and each data row. Assigning the new directory
    // deletes the previous one with all its files.
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    void pixel_session_passes_app_reader_through_new_apply_undo_redo() {
        RawMcp mcp(root());
        mcp.initialize("talvenor-desktop", true);
        new_pixel(mcp);
        StateRecord s = app_state(root());
        QCOMPARE(s.mode, QString("pixel"));
        QVERIFY(s.pixel);
        QCOMPARE(s.pixel->width, 8);
        QVERIFY(s.snapshot_ready);
        QVERIFY(s.editable);
        // The canvas starts at index 0, so the 6 found after the edit and the 0 found after the
        // undo both show a real change.
        QCOMPARE(pixel_at(s, 2, 1), 0);

        const Json applied = mcp.tool(
            "apply",
            with_edit(Json{{"pixel_ops", Json::array({set_pixel(2, 1, 6)})}, {"note", "dot"}},
                      mcp.edit()));
        QVERIFY2(applied["ok"] == true, applied.dump().c_str());
        s = app_state(root());
        QCOMPARE(pixel_at(s, 2, 1), 6);
        // Creating the document gave revision 1 and the edit gives 2. The undo below gives 3: it
        // goes forward as a change of its own and does not bring an old number back.
        QCOMPARE(s.doc["rev"].get<int>(), 2);
        // The preview is the composite the app draws: the palette colour of index 6.
        const QImage preview = QImage::fromData(s.current_png_data);
        // The preview has one picture point per document pixel, so the coordinates can be used as
        // they are.
        QCOMPARE(preview.size(), QSize(8, 4));
        QCOMPARE(preview.pixelColor(2, 1), QColor("#ed1c24"));

        Json undone =
            mcp.tool("history", Json{{"action", "undo"}, {"steps", 1}, {"edit", mcp.edit()}});
        QVERIFY2(undone["ok"] == true, undone.dump().c_str());
        s = app_state(root());
        QVERIFY(s.snapshot_ready);
        QCOMPARE(pixel_at(s, 2, 1), 0);
        QCOMPARE(s.doc["rev"].get<int>(), 3);

        // No step count is given here, and a single redo brings the dot back.
        Json redone = mcp.tool("history", Json{{"action", "redo"}, {"edit", mcp.edit()}});
        QVERIFY2(redone["ok"] == true, redone.dump().c_str());
        QCOMPARE(pixel_at(app_state(root()), 2, 1), 6);
    }

    // Layer rename, reorder and delete and a blank frame, applied by the
    // writer and read back by the app's own session reader.
    void pixel_layers_and_blank_frames_through_writer() {
        RawMcp mcp(root());
        mcp.initialize("talvenor-desktop", true);
        new_pixel(mcp);
        // All six operations go in as one change and are applied in order: ink must exist before
        // it can be renamed or placed. The order list runs from the bottom layer to the top, so
        // ink ends below layer1.
        const Json ops =
            Json::array({Json{{"op", "layer_add"}, {"layer_id", "ink"}},
                         Json{{"op", "layer_rename"}, {"layer_id", "ink"}, {"name", "Ink"}},
                         Json{{"op", "layer_reorder"}, {"order", Json::array({"ink", "layer1"})}},
                         Json{{"op", "frame_add"}, {"new_frame_id", "blank"}, {"duration_ms", 40}},
                         set_pixel(2, 1, 6),
                         Json{{"op", "layer_opacity"}, {"layer_id", "layer1"}, {"opacity", 40}}});
        // One refused operation would fail the request, so this reply speaks for the whole list.
        Json r = mcp.tool("apply", with_edit(Json{{"pixel_ops", ops}}, mcp.edit()));
        QVERIFY2(r["ok"] == true, r.dump().c_str());
        StateRecord s = app_state(root());
        QVERIFY(s.pixel);
        QCOMPARE(s.pixel->layers.size(), 2u);
        QCOMPARE(s.pixel->layers[0].name, std::string("Ink"));
        QCOMPARE(s.pixel->layers[1].id, std::string("layer1"));
        QCOMPARE(s.pixel->layers[1].opacity, 40);
        QCOMPARE(s.pixel->layers[0].opacity, 100);
        // The preview lays the 40 % layer over the empty one below it.
        const QImage preview = QImage::fromData(s.current_png_data);
        // An opacity of 40 % over nothing gives an alpha of 255 * 0.4 = 102, while the colour
        // itself stays that of index 6.
        QCOMPARE(preview.pixelColor(2, 1), QColor(0xed, 0x1c, 0x24, 102));
        QCOMPARE(s.pixel->frames.size(), 2u);
        QCOMPARE(s.pixel->frames[1].id, std::string("blank"));
        QCOMPARE(s.pixel->frames[1].duration_ms, 40);
        // The new frame has a cel for layer1 too, all zeros, although the dot was drawn on that
        // layer in frame1. frame_add copies nothing, unlike frame_duplicate.
        QCOMPARE(s.pixel->frames[1].cels[1], PixelCel(s.pixel->frames[1].cels[1].size(), 0));
        // The dot stayed on its layer, now the upper one, through the reorder.
        QCOMPARE(int(s.pixel->frames[0].cels[1][std::size_t(1 * s.pixel->width + 2)]), 6);
        // pixel_at reads the lowest layer, which is now the empty ink, so 0 is right here.
        QCOMPARE(pixel_at(s, 2, 1), 0);

        r = mcp.tool(
            "apply",
            with_edit(Json{{"pixel_ops",
                            Json::array({Json{{"op", "layer_delete"}, {"layer_id", "layer1"}}})}},
                      mcp.edit()));
        // Deleting layer1 takes its cels along. The one left is ink's, which is why the dot is
        // gone below.
        QVERIFY2(r["ok"] == true, r.dump().c_str());
        s = app_state(root());
        QCOMPARE(s.pixel->layers.size(), 1u);
        QCOMPARE(s.pixel->layers[0].id, std::string("ink"));
        QCOMPARE(pixel_at(s, 2, 1), 0);
    }

    void pixel_undo_keeps_other_clients_changes() {
        RawMcp a(root());
        a.initialize("agent-a");
        new_pixel(a);
        QVERIFY(a.tool("apply", with_edit(Json{{"pixel_ops", Json::array({set_pixel(0, 0, 2)})}},
                                          a.edit()))["ok"] == true);
        // A second client of the same writer: its steps are its own.
        RawMcp other(
            root(), {"--attach-session",
                     QString::fromStdString(
                         a.tool("doc", Json{{"action", "status"}})["session"].get<std::string>())});
        // Both clients now work on the same document, and the writer keeps their undo steps apart.
        other.initialize("agent-b");
        QVERIFY(
            other.tool("apply", with_edit(Json{{"pixel_ops", Json::array({set_pixel(1, 1, 3)})}},
                                          other.edit()))["ok"] == true);
        // The latest change belongs to the other client, yet this undo takes back the caller's own
        // earlier one: (0, 0) returns to 0 and (1, 1) keeps its 3.
        QVERIFY(a.tool("history", Json{{"action", "undo"}, {"edit", a.edit()}})["ok"] == true);
        StateRecord s = app_state(root());
        QCOMPARE(pixel_at(s, 0, 0), 0);
        QCOMPARE(pixel_at(s, 1, 1), 3);

        // A pixel another client has since painted over cannot be taken back.
        QVERIFY(a.tool("history", Json{{"action", "redo"}, {"edit", a.edit()}})["ok"] == true);
        QVERIFY(
            other.tool("apply", with_edit(Json{{"pixel_ops", Json::array({set_pixel(0, 0, 4)})}},
                                          other.edit()))["ok"] == true);
        // The redo had put index 2 at (0, 0) and the other client has since painted 4 there.
        // Undoing would wipe out that work, so the writer answers with a conflict and the 4 stays.
        const Json refused = a.tool("history", Json{{"action", "undo"}, {"edit", a.edit()}});
        QCOMPARE(refused["error"]["code"], Json("history_conflict"));
        QCOMPARE(pixel_at(app_state(root()), 0, 0), 4);
    }

    void pixel_apply_refusals_data() {
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown layer")
            << QByteArray(
                   R"({"pixel_ops":[{"op":"set_pixels","frame_id":"frame1","layer_id":"nope","pixels":[]}]})")
            << "invalid_ops";
        // The canvas is 8 wide, so x 8 is the first column outside it.
        QTest::newRow("outside canvas")
            << QByteArray(
                   R"({"pixel_ops":[{"op":"set_pixels","frame_id":"frame1","layer_id":"layer1","pixels":[{"x":8,"y":0,"index":1}]}]})")
            << "invalid_ops";
        QTest::newRow("duration beyond the contract")
            << QByteArray(
                   R"({"pixel_ops":[{"op":"frame_duration","frame_id":"frame1","duration_ms":5}]})")
            << "invalid_ops";
        QTest::newRow("duplicate layer id")
            << QByteArray(R"({"pixel_ops":[{"op":"layer_add","layer_id":"layer1"}]})")
            << "invalid_ops";
        // An empty list is refused and does not count as a change without effect.
        QTest::newRow("empty list") << QByteArray(R"({"pixel_ops":[]})") << "invalid_ops";
        QTest::newRow("opacity beyond 100")
            << QByteArray(
                   R"({"pixel_ops":[{"op":"layer_opacity","layer_id":"layer1","opacity":101}]})")
            << "invalid_ops";
        QTest::newRow("delete the only layer")
            << QByteArray(R"({"pixel_ops":[{"op":"layer_delete","layer_id":"layer1"}]})")
            << "invalid_ops";
        // The order has to name the layers that exist. This one both names a stranger and leaves
        // out layer1.
        QTest::newRow("reorder naming a missing layer")
            << QByteArray(R"({"pixel_ops":[{"op":"layer_reorder","order":["nope"]}]})")
            << "invalid_ops";
        QTest::newRow("blank frame over an existing one")
            << QByteArray(R"({"pixel_ops":[{"op":"frame_add","new_frame_id":"frame1"}]})")
            << "invalid_ops";
        QTest::newRow("vector ops")
            << QByteArray(R"({"ops":[{"op":"delete","id":"x"}]})") << "unsupported_mode";
        // The list is empty, but the expected code is about the mode: the kind of document is
        // judged before the list's content.
        QTest::newRow("music ops") << QByteArray(R"({"music_ops":[]})") << "unsupported_mode";
    }
    void pixel_apply_refusals() {
        QFETCH(QByteArray, args);
        QFETCH(QString, code);
        RawMcp mcp(root());
        mcp.initialize("agent");
        new_pixel(mcp);
        const Json r = mcp.tool("apply", with_edit(parse_json(args), mcp.edit()));
        QCOMPARE(r["ok"], Json(false));
        QCOMPARE(QString::fromStdString(r["error"]["code"].get<std::string>()), code);
        // A refused request must leave no trace, so the document is still at the revision it was
        // created with.
        QCOMPARE(app_state(root()).doc["rev"].get<int>(), 1);
    }

    void pixel_exports_verify_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("png") << "png";
        QTest::newRow("indexed png") << "indexed_png";
        QTest::newRow("pixel source") << "pixel";
        QTest::newRow("sprite sheet") << "spritesheet";
    }
    void pixel_exports_verify() {
        QFETCH(QString, format);
        RawMcp mcp(root());
        mcp.initialize("talvenor-desktop", true);
        new_pixel(mcp);
        // Two frames that differ, so the frame choice and the sheet show.
        const Json ops = Json::array(
            {set_pixel(0, 0, 6),
             Json{{"op", "frame_duplicate"}, {"frame_id", "frame1"}, {"new_frame_id", "frame2"}},
             set_pixel(1, 0, 10, "frame2")});
        // After this change frame1 has index 6 at (0, 0), and frame2 has that dot as well as index
        // 10 at (1, 0), because it was copied between the two drawings.
        QVERIFY(mcp.tool("apply", with_edit(Json{{"pixel_ops", ops}}, mcp.edit()))["ok"] == true);
        // A name of its own for each run, so the receipt must repeat exactly the path that was
        // asked for.
        const std::string uuid = new_uuid4().toStdString();
        // The sheet has a longer suffix, .sheet.png, from which the name of its description,
        // .sheet.json, follows.
        const std::string suffix = format == "png" || format == "indexed_png" ? ".png"
                                   : format == "pixel"                        ? ".pixel.json"
                                                                              : ".sheet.png";
        Json args{{"format", format.toStdString()},
                  {"path", "out/pixel-" + uuid + suffix},
                  {"edit", mcp.edit()}};
        // A flat picture shows one frame and has to be told which. The pixel source and the sheet
        // hold them all, so they get no frame_id.
        if (format != "pixel" && format != "spritesheet") args["frame_id"] = "frame2";
        const Json receipt = mcp.tool("export", args);
        QVERIFY2(receipt["ok"] == true, receipt.dump().c_str());
        QCOMPARE(receipt["path"], Json("out/pixel-" + uuid + suffix));
        const QByteArray bytes = verified(root(), receipt);
        if (format == "png") {
            const QImage image = QImage::fromData(bytes);
            // The dot at (1, 0) exists on frame2 alone, so its colour proves that the asked-for
            // frame was drawn.
            QCOMPARE(image.pixelColor(1, 0), QColor("#00a2e8"));
            QCOMPARE(image.pixelColor(0, 0), QColor("#ed1c24"));
        } else if (format == "indexed_png") {
            // A palette image (colour type 3, eight bits) whose palette is the
            // document's, entry for entry, with index 0 transparent.
            const auto chunks = png_chunks(bytes);
            // A PNG header holds four bytes of width and four of height, followed by the bit depth
            // at offset 8 and the colour type at offset 9, 13 bytes in all.
            QCOMPARE(chunks["IHDR"].size(), 13);
            QCOMPARE(int(chunks["IHDR"][8]), 8);
            QCOMPARE(int(chunks["IHDR"][9]), 3);
            const PixelDocument doc = *app_state(root()).pixel;
            QByteArray palette;
            for (const std::string& c : doc.palette) {
                // The first seven characters are the # and the six hex digits. Anything after them
                // is left out, because PLTE holds three bytes per colour and no alpha.
                const QColor colour(QString::fromStdString(c.substr(0, 7)));
                palette += char(colour.red());
                palette += char(colour.green());
                palette += char(colour.blue());
            }
            QCOMPARE(chunks["PLTE"], palette);
            const QByteArray alpha = chunks["tRNS"];
            QVERIFY(!alpha.isEmpty());
            QCOMPARE(int(alpha[0]), 0);
            // A tRNS chunk may be shorter than the palette, and PNG treats the entries it leaves
            // out as opaque. So the loop checks those that are present.
            for (qsizetype i = 1; i < alpha.size(); ++i) QCOMPARE(quint8(alpha[i]), quint8(255));
            const QImage image = QImage::fromData(bytes);
            QCOMPARE(image.format(), QImage::Format_Indexed8);
            QCOMPARE(image.size(), QSize(8, 4));
            // pixelIndex gives the stored number and not the colour, so a palette with the same
            // colour twice could not hide a wrong index.
            QCOMPARE(image.pixelIndex(0, 0), 6);
            QCOMPARE(image.pixelIndex(1, 0), 10);
            QCOMPARE(image.pixelIndex(2, 0), 0);
            QCOMPARE(image.pixelColor(2, 0).alpha(), 0);
        } else if (format == "pixel") {
            // The exported source is read with the app's own validator, which also turns it into a
            // document to count frames in.
            const PixelDocument doc = validate_pixel_document(parse_json(bytes));
            QCOMPARE(doc.frames.size(), std::size_t(2));
        } else {
            // The sheet's description is read through the second set of receipt keys, so its size
            // and hash go through the same reader as the picture's.
            const Json sidecar = parse_json(
                verified(root(), receipt, "metadata_path", "metadata_bytes", "metadata_sha256"));
            QCOMPARE(sidecar["kind"], Json("talvenor.pixel-sheet"));
            QCOMPARE(sidecar["frames"].size(), std::size_t(2));
            QCOMPARE(receipt["metadata_path"], Json("out/pixel-" + uuid + ".sheet.json"));
            const QImage sheet = QImage::fromData(bytes);
            // Two frames of 8 by 4 lie side by side, which makes 16 by 4.
            QCOMPARE(sheet.size(), QSize(16, 4));
        }
        // The writer knows wav as a format, but a pixel document has no sound to put in it.
        const Json wrong = mcp.tool("export", Json{{"format", "wav"}, {"edit", mcp.edit()}});
        QCOMPARE(wrong["error"]["code"], Json("unsupported_format"));
    }

    void pixel_inspect_findings() {
        RawMcp mcp(root());
        mcp.initialize("agent");
        new_pixel(mcp);
        const Json ops = Json::array(
            {Json{{"op", "layer_add"}, {"layer_id", "ink"}},
             Json{{"op", "layer_visibility"}, {"layer_id", "layer1"}, {"visible", false}},
             set_pixel(0, 0, 1)});
        // The pixel is drawn after layer1 is hidden, and drawing on a hidden layer is accepted.
        QVERIFY(mcp.tool("apply", with_edit(Json{{"pixel_ops", ops}}, mcp.edit()))["ok"] == true);
        const Json r = mcp.tool("inspect", Json{{"lod", "summary"}});
        // Several findings may share a rule, so the names go into a set and the test asks which
        // rules appear, not how often.
        std::set<std::string> rules;
        for (const Json& f : r["findings"]) rules.insert(f["rule"].get<std::string>());
        // layer1 holds the pixel but is hidden; ink is empty; nothing shows.
        QVERIFY(rules.count("hidden_layer"));
        QVERIFY(rules.count("empty_layer"));
        QVERIFY(rules.count("empty_frame"));
        QVERIFY(rules.count("unused_colours"));
        // Hiding a layer does not empty it: the pixel still counts for its layer here and for its
        // palette entry on the next line.
        QCOMPARE(r["layers"][0]["pixels"], Json(1));
        QCOMPARE(r["palette"][1]["uses"], Json(1));
    }

    // A real MIDI file from abc2midi: taken in with its provenance, shown by
    // the app, exported so that midicsv reads the same notes, tempo and meter.
    void music_open_of_staged_midi_round_trips() {
        // The source file is put inside the project, since open refuses a path that leads out of
        // it.
        QDir(root()).mkpath("in/music-inputs/u1");
        const QString abc = root() + "/tune.abc";
        QFile f(abc);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The tune has twelve notes: six eighths in the first bar, three quarters in the second
        // and a chord of three in the last, where z2 is a rest. With L:1/8 and M:3/4 a bar is six
        // units long.
        f.write("X:1\nT:Test\nM:3/4\nL:1/8\nQ:1/4=100\nK:G\nGAB cde|d2 B2 G2|[GBd]4 z2|\n");
        f.close();
        const QString mid = root() + "/in/music-inputs/u1/tune.mid";
        const QString made = run("abc2midi", {abc, "-o", mid});
        QVERIFY2(made.isEmpty(), qPrintable(made));

        RawMcp mcp(root());
        mcp.initialize("talvenor-desktop", true);
        const Json opened = mcp.tool("doc", Json{{"action", "open"},
                                                 {"path", "in/music-inputs/u1/tune.mid"},
                                                 {"title", "Tune"},
                                                 {"vision", false}});
        QVERIFY2(opened["ok"] == true, opened.dump().c_str());
        StateRecord s = app_state(root());
        QCOMPARE(s.mode, QString("music"));
        QVERIFY(s.music);
        QVERIFY(s.snapshot_ready);
        std::size_t notes = 0;
        for (const auto& t : s.music->tracks) notes += t.notes.size();
        // The notes are summed over all tracks, so the test does not depend on how abc2midi or the
        // reader splits them.
        QCOMPARE(notes, std::size_t(12));
        QCOMPARE(s.music_source["filename"], Json("tune.mid"));
        // The recorded source size is that of the file as it was opened, not of anything the
        // writer made from it.
        QCOMPARE(s.music_source["bytes"].get<qint64>(), QFileInfo(mid).size());
        QVERIFY(s.music_source["metadata"].is_object());
        QVERIFY(s.music_source["warnings"].is_array());
        QVERIFY(!QImage::fromData(s.current_png_data).isNull());

        const Json receipt = mcp.tool(
            "export", Json{{"format", "midi"}, {"path", "out/music-x.mid"}, {"edit", mcp.edit()}});
        QVERIFY2(receipt["ok"] == true, receipt.dump().c_str());
        const QByteArray bytes = verified(root(), receipt);
        QVERIFY(bytes.startsWith("MThd"));
        // What counts is the same music, so the summaries are compared and the bytes may differ.
        QCOMPARE(midi_summary(root() + "/out/music-x.mid"), midi_summary(mid));

        // timidity renders the export without complaint.
        QByteArray out, err;
        const QString played = run("timidity",
                                   {"-c", "/etc/timidity/freepats.cfg", "-Ow", "-o",
                                    root() + "/played.wav", root() + "/out/music-x.mid"},
                                   &out, &err);
        QVERIFY2(played.isEmpty(), qPrintable(played));
        // A warning in the output counts as a failure here, because it need not show in the exit
        // code that run checks.
        QVERIFY2(!out.contains("Warning") && !err.contains("Warning"), out.constData());
        // A plain WAV header takes 44 bytes, so a larger file has samples after it.
        QVERIFY(QFileInfo(root() + "/played.wav").size() > 44);
    }

    void music_refusals_of_open_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code");
        QTest::newRow("not midi") << QByteArray("RIFF....WAVE") << "in/x.mid"
                                  << "invalid_midi";
        // The length 24 is given because the text contains zero bytes, at which a plain C string
        // would end. The track announces 0x40, or 64, bytes but just two follow.
        QTest::newRow("truncated chunk")
            << QByteArray("MThd\0\0\0\6\0\1\0\1\1\xe0MTrk\0\0\0\x40\0\x90", 24) << "in/x.mid"
            << "invalid_midi";
        // A file is really written at this path, so the refusal comes from the place and not from
        // a missing file.
        QTest::newRow("inside the store") << QByteArray("MThd") << ".talvenor/x.mid"
                                          << "path_not_allowed";
        // The empty content keeps the test from writing outside its own directory. The path alone
        // must be enough for the refusal.
        QTest::newRow("leaving the project") << QByteArray() << "../x.mid"
                                             << "path_not_allowed";
        QTest::newRow("missing") << QByteArray() << "in/none.mid"
                                 << "input_not_found";
        QTest::newRow("unknown kind of file") << QByteArray("x") << "in/x.txt"
                                              << "unsupported_format";
    }
    void music_refusals_of_open() {
        QFETCH(QByteArray, content);
        QFETCH(QString, path);
        QFETCH(QString, code);
        // Rows without content are meant to name a file that is not there, and a path leading out
        // of the project is not written either.
        if (!content.isEmpty() && !path.startsWith("..")) {
            QDir(root()).mkpath(QFileInfo(root() + "/" + path).path());
            QFile f(root() + "/" + path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file closes when f leaves this block, so its content is complete before the
            // writer is started.
            f.write(content);
        }
        RawMcp mcp(root());
        mcp.initialize("agent");
        const Json r = mcp.tool("doc", Json{{"action", "open"}, {"path", path.toStdString()}});
        QCOMPARE(QString::fromStdString(r["error"]["code"].get<std::string>()), code);
    }

    void music_new_apply_undo_and_exports() {
        RawMcp mcp(root());
        mcp.initialize("talvenor-desktop", true);
        const Json created = mcp.tool("doc", Json{{"action", "new"},
                                                  {"mode", "music"},
                                                  {"title", "Song"},
                                                  {"length_ticks", 15360},
                                                  {"vision", false}});
        QVERIFY2(created["ok"] == true, created.dump().c_str());
        StateRecord s = app_state(root());
        QVERIFY(s.music);
        QCOMPARE(s.music->length_ticks, 15360);
        // A document made from nothing has no source file to report, unlike one opened from MIDI.
        QVERIFY(s.music_source.is_null());
        // This note sounds from tick 0 to 480 at pitch 60. The refused one further down lies
        // inside that span.
        const Json note{
            {"id", "n1"}, {"tick", 0}, {"duration", 480}, {"pitch", 60}, {"velocity", 90}};
        const Json applied = mcp.tool(
            "apply",
            with_edit(
                Json{{"music_ops",
                      Json::array(
                          {Json{{"op", "note_add"}, {"track_id", "track1"}, {"note", note}},
                           Json{{"op", "tempo_set"}, {"tick", 0}, {"us_per_quarter", 400000}}})}},
                mcp.edit()));
        // The note and the tempo go in as one change, so the single undo at the end has to take
        // both back.
        QVERIFY2(applied["ok"] == true, applied.dump().c_str());
        s = app_state(root());
        QCOMPARE(s.music->tracks[0].notes.size(), std::size_t(1));
        // The value is microseconds per quarter note: 400000 is 150 beats a minute, and the 500000
        // expected after the undo is 120.
        QCOMPARE(s.music->tempos[0].us_per_quarter, 400000);
        const Json nested = mcp.tool(
            "apply",
            with_edit(Json{{"music_ops", Json::array({Json{{"op", "note_add"},
                                                           {"track_id", "track1"},
                                                           {"note", Json{{"id", "n2"},
                                                                         {"tick", 10},
                                                                         {"duration", 10},
                                                                         {"pitch", 60},
                                                                         {"velocity", 90}}}}})}},
                      mcp.edit()));
        // The second note runs from tick 10 to 20 at the pitch that is already sounding until 480.
        // A MIDI note end names a key and not a note, so such a pair could not be told apart.
        QCOMPARE(nested["error"]["code"], Json("invalid_ops"));

        std::set<std::string> rules;
        const Json inspected = mcp.tool("inspect", Json{{"lod", "summary"}});
        for (const Json& f : inspected["findings"]) rules.insert(f["rule"].get<std::string>());
        // The note ends at tick 480 of 15360, which leaves 14880 ticks with nothing in them.
        QVERIFY(rules.count("trailing_silence"));

        // No path is given, so the writer picks the place, and the receipt is the way to find the
        // file.
        for (const char* format : {"midi", "music", "png"}) {
            const Json receipt = mcp.tool("export", Json{{"format", format}, {"edit", mcp.edit()}});
            QVERIFY2(receipt["ok"] == true, receipt.dump().c_str());
            const QByteArray bytes = verified(root(), receipt);
            if (std::string(format) == "music")
                QCOMPARE(validate_music_document(parse_json(bytes)).tracks[0].notes.size(),
                         std::size_t(1));
        }

        // The refused note left no undo step behind, so one undo reaches the change that added n1
        // and the tempo.
        QVERIFY(mcp.tool("history", Json{{"action", "undo"}, {"edit", mcp.edit()}})["ok"] == true);
        s = app_state(root());
        QVERIFY(s.snapshot_ready);
        QCOMPARE(s.music->tracks[0].notes.size(), std::size_t(0));
        QCOMPARE(s.music->tempos[0].us_per_quarter, 500000);
    }

    // Mixes are stored once by their hash: a renamed track names the same
    // file. Old revisions keep their mixes only within a bound; beyond it
    // the file is removed and the revision's entry no longer names it, and
    // an edit that brings that mix back renders it again, byte for byte.
    void audio_mixes_are_stored_once_and_rendered_again_when_dropped() {
        QDir(root()).mkpath("in/audio-inputs/u1");
        const QString tone = root() + "/in/audio-inputs/u1/tone.wav";
        // The tone is stereo at 48 kHz, lasts one second and is halved in volume, so the gains
        // used below leave room at first.
        const QString made = run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth",
                                         "1", "sine", "440", "vol", "0.5"});
        QVERIFY2(made.isEmpty(), qPrintable(made));
        RawMcp mcp(root());
        mcp.initialize("talvenor-desktop", true);
        const Json opened =
            mcp.tool("doc", Json{{"action", "open"}, {"path", "in/audio-inputs/u1/tone.wav"}});
        QVERIFY2(opened["ok"] == true, opened.dump().c_str());
        const QDir derived(root() + "/.talvenor/store/derived");
        // Reads the session file itself, because the test compares the stored entries for the mix
        // and not the sound they lead to. The limit is 8 MiB.
        auto session = [&] {
            return parse_json(
                read_regular_limited(root() + "/.talvenor/native/session.json", 8 << 20));
        };
        // Every call makes one new revision. QVERIFY2 returns from the lambda alone, so after a
        // failure the test is marked as failed but goes on.
        auto apply = [&](const Json& op) {
            const Json applied =
                mcp.tool("apply", with_edit(Json{{"audio_ops", Json::array({op})}}, mcp.edit()));
            QVERIFY2(applied["ok"] == true, applied.dump().c_str());
        };
        // The entry for the mix that opening the file produced, kept to compare with the one after
        // the rename.
        const Json first = session()["current"]["wav"];

        apply(Json{{"op", "track_update"},
                   {"track_id", "track_1"},
                   {"changes", Json{{"name", "Renamed"}}}});
        // The name has no influence on the sound, so the new revision refers to the same entry as
        // the first.
        QCOMPARE(session()["current"]["wav"], first);
        QCOMPARE(session()["revisions"][0]["snap"]["wav"], first);
        // Two revisions and still a single file in the directory.
        QCOMPARE(derived.entryList(QDir::Files).size(), 1);

        // Clip ids are given by the writer when a file is opened, so this one has to be looked up.
        const std::string clip = app_state(root()).audio->tracks[0].clips[0].id;
        auto set_gain = [&](double gain) {
            apply(Json{{"op", "clip_update"},
                       {"track_id", "track_1"},
                       {"clip_id", clip},
                       {"changes", Json{{"gain", gain}}}});
        };
        set_gain(0.5);
        const Json dropped = session()["current"]["wav"];
        // Revisions up to and including this one are expected to lose their mix below.
        const long long droppedRev = session()["doc"]["rev"].get<long long>();
        // The bytes are kept in memory, because the file itself will be removed and the later
        // render has to be compared with something.
        const QByteArray droppedBytes =
            read_regular_limited(root() + "/" + QString::fromStdString(dropped["path"]), 1 << 24);
        // Nine later mixes: the latest one and the eight older ones kept.
        for (int k = 1; k <= 9; ++k) set_gain(0.5 + 0.1 * k);
        // The loop has used the gains 0.6 to 1.4, each a mix of its own, and pushed the one at 0.5
        // beyond the bound. Nine files remain: the current mix and eight older ones.
        QCOMPARE(derived.entryList(QDir::Files).size(), 9);
        QVERIFY(!QFileInfo::exists(root() + "/" + QString::fromStdString(dropped["path"])));
        for (const Json& entry : session()["revisions"]) {
            // Older entries must have stopped naming a mix along with its removal, since an entry
            // that names a missing file would make the session unreadable.
            if (entry["rev"].get<long long>() <= droppedRev)
                QVERIFY2(!entry["snap"].contains("wav"), entry.dump().c_str());
            else
                QVERIFY2(entry["snap"].contains("wav"), entry.dump().c_str());
            // The document itself is kept in every entry, also where the mix is gone, and it is
            // what a mix can be rendered from again.
            QVERIFY(entry["snap"].contains("audio"));
        }
        QCOMPARE(validate_session(root()), QString());

        set_gain(0.5);
        // Files are named after their content, so the same sound leads to an equal entry, path
        // included, although the revision is a new one.
        QCOMPARE(session()["current"]["wav"], dropped);
        const QString path = root() + "/" + QString::fromStdString(dropped["path"]);
        QCOMPARE(read_regular_limited(path, 1 << 24), droppedBytes);
        // What was rendered from the previous mix is what a whole render gives.
        const Json receipt = mcp.tool(
            "export", Json{{"format", "wav"}, {"path", "out/again.wav"}, {"edit", mcp.edit()}});
        QVERIFY2(receipt["ok"] == true, receipt.dump().c_str());
        // The exported file, the stored mix and the one remembered from before the removal must
        // all be the same bytes.
        QCOMPARE(verified(root(), receipt), droppedBytes);
        const StateRecord s = app_state(root());
        QVERIFY(s.snapshot_ready);
        QCOMPARE(s.current_wav_data, droppedBytes);
        // The preview drawn from the columns the edits touched is the one
        // drawn from the whole mix.
        const Json picture = mcp.tool(
            "export", Json{{"format", "png"}, {"path", "out/again.png"}, {"edit", mcp.edit()}});
        QVERIFY2(picture["ok"] == true, picture.dump().c_str());
        QCOMPARE(verified(root(), picture), s.current_png_data);
    }

    // A tone made by sox at 44.1 kHz: opened as an audio document, mixed at
    // clip gain -6 dB, and measured by sox again in the 48 kHz mix.
    void audio_open_import_mix_and_undo() {
        QDir(root()).mkpath("in/audio-inputs/u1");
        const QString tone = root() + "/in/audio-inputs/u1/tone.wav";
        // The 44.1 kHz source makes the writer convert the rate, as the document works at 48 kHz.
        QString made = run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "1",
                                   "sine", "440", "vol", "0.5"});
        QVERIFY2(made.isEmpty(), qPrintable(made));

        RawMcp mcp(root());
        mcp.initialize("talvenor-desktop", true);
        const Json opened = mcp.tool("doc", Json{{"action", "open"},
                                                 {"path", "in/audio-inputs/u1/tone.wav"},
                                                 {"title", "Tone"},
                                                 {"vision", false}});
        QVERIFY2(opened["ok"] == true, opened.dump().c_str());
        StateRecord s = app_state(root());
        QCOMPARE(s.mode, QString("audio"));
        QVERIFY(s.audio);
        QVERIFY(s.snapshot_ready);
        // One second is 44100 frames in the file and 48000 samples in the document.
        QCOMPARE(s.audio->length_samples, std::int64_t(48000));
        QCOMPARE(s.audio->assets.size(), std::size_t(1));
        const AudioAsset asset = s.audio->assets[0];
        // The document refers to a copy in the store, so it does not depend on the file that was
        // opened.
        QVERIFY(asset.path.starts_with(".talvenor/assets/"));
        QCOMPARE(s.audio_sources[asset.id]["filename"], Json("tone.wav"));
        QCOMPARE(waveform_fault(s.audio_sources[asset.id]["waveform"], asset), QString());

        const std::string clip = s.audio->tracks[0].clips[0].id;
        // Decibels to a factor: 10 to the power of -6 / 20 is about 0.501.
        const double gain = std::pow(10.0, -6.0 / 20.0);
        const Json applied = mcp.tool(
            "apply",
            with_edit(Json{{"audio_ops", Json::array({Json{{"op", "clip_update"},
                                                           {"track_id", "track_1"},
                                                           {"clip_id", clip},
                                                           {"changes", Json{{"gain", gain}}}}})}},
                      mcp.edit()));
        QVERIFY2(applied["ok"] == true, applied.dump().c_str());
        const Json receipt = mcp.tool(
            "export", Json{{"format", "wav"}, {"path", "out/audio-x.wav"}, {"edit", mcp.edit()}});
        QVERIFY2(receipt["ok"] == true, receipt.dump().c_str());
        verified(root(), receipt);
        QByteArray info;
        QVERIFY(run("soxi", {"-r", root() + "/out/audio-x.wav"}, &info).isEmpty());
        QCOMPARE(info.trimmed(), QByteArray("48000"));
        // The difference between the two levels is measured, so the tone's own loudness cancels
        // out. About -6 dB is expected, and the tolerance of 0.1 dB leaves room for rounding and
        // the rate conversion.
        const double drop = sox_rms_db(root() + "/out/audio-x.wav") - sox_rms_db(tone);
        QVERIFY2(std::fabs(drop + 6.0) <= 0.1, qPrintable(QString::number(drop)));

        // A second file placed by the writer-only import on a new track.
        const QString click = root() + "/in/audio-inputs/u1/click.wav";
        // A different rate, a single channel and twice the length, so that the import has to
        // convert the rate and make the document longer.
        made = run("sox", {"-n", "-r", "22050", "-c", "1", click, "synth", "2", "square", "100"});
        QVERIFY2(made.isEmpty(), qPrintable(made));
        // This change adds the empty track that the import then names. As the two are separate
        // changes, the undo at the end takes back the import alone.
        const Json imported = mcp.tool(
            "apply",
            with_edit(
                Json{{"audio_ops", Json::array({Json{{"op", "track_add"},
                                                     {"track", Json{{"id", "t2"},
                                                                    {"name", "Two"},
                                                                    {"gain", 1},
                                                                    {"mute", false},
                                                                    {"solo", false},
                                                                    {"clips", Json::array()}}}}})}},
                mcp.edit()));
        QVERIFY2(imported["ok"] == true, imported.dump().c_str());
        const Json placed = mcp.tool(
            "apply",
            with_edit(Json{{"audio_ops", Json::array({Json{{"op", "asset_import"},
                                                           {"path", "in/audio-inputs/u1/click.wav"},
                                                           {"asset_id", "asset_0123"},
                                                           {"clip_id", "clip_0123"},
                                                           {"start_sample", 0},
                                                           {"track_id", "t2"}}})},
                           {"note", "import"}},
                      mcp.edit()));
        QVERIFY2(placed["ok"] == true, placed.dump().c_str());
        s = app_state(root());
        QCOMPARE(s.audio->assets.size(), std::size_t(2));
        // The document grew to hold the two-second clip.
        QCOMPARE(s.audio->length_samples, std::int64_t(96000));
        // The asset keeps its single channel, while its two seconds are counted at the document's
        // rate: 2 * 48000 = 96000 frames.
        QCOMPARE(s.audio->assets[1].channels, std::int64_t(1));
        QCOMPARE(s.audio->assets[1].frames, std::int64_t(96000));
        QCOMPARE(waveform_fault(s.audio_sources["asset_0123"]["waveform"], s.audio->assets[1]),
                 QString());
        std::set<std::string> rules;
        for (const Json& f : s.findings) rules.insert(f["rule"].get<std::string>());
        // The square wave reaches full scale by itself, and the tone on the first track is added
        // on top of it.
        QVERIFY(rules.count("mix_clipping"));  // a full-scale square wave

        // One step takes back all that the import did: the asset, the clip, the longer document
        // and the record of the source file.
        QVERIFY(mcp.tool("history", Json{{"action", "undo"}, {"edit", mcp.edit()}})["ok"] == true);
        s = app_state(root());
        QVERIFY(s.snapshot_ready);
        QCOMPARE(s.audio->assets.size(), std::size_t(1));
        QCOMPARE(s.audio->length_samples, std::int64_t(48000));
        QVERIFY(!s.audio_sources.contains("asset_0123"));
    }

    void audio_refusals_data() {
        QTest::addColumn<QByteArray>("ops");
        QTest::addColumn<QString>("code");
        QTest::newRow("import of a missing file")
            << QByteArray(
                   R"([{"op":"asset_import","path":"in/none.wav","asset_id":"a1","clip_id":"c1","start_sample":0}])")
            << "input_not_found";
        QTest::newRow("import of a non-WAV file")
            << QByteArray(
                   R"([{"op":"asset_import","path":"in/bad.wav","asset_id":"a1","clip_id":"c1","start_sample":0}])")
            << "invalid_audio";
        // The file named here is the bad one, but the expected code is about the operation:
        // unknown members are refused before the file is judged.
        QTest::newRow("import with an unknown member")
            << QByteArray(
                   R"([{"op":"asset_import","path":"in/bad.wav","asset_id":"a1","clip_id":"c1","start_sample":0,"x":1}])")
            << "invalid_ops";
        // The new document has no assets at all, so whatever id the clip names is unknown.
        QTest::newRow("clip on an unknown asset")
            << QByteArray(
                   R"([{"op":"clip_add","track_id":"track_1","clip":{"id":"c","asset_id":"nope","source_start":0,"length":1,"timeline_start":0,"gain":1,"fade_in":0,"fade_out":0,"mute":false}}])")
            << "invalid_ops";
        QTest::newRow("gain above 4")
            << QByteArray(R"([{"op":"track_update","track_id":"track_1","changes":{"gain":5}}])")
            << "invalid_ops";
    }
    void audio_refusals() {
        QFETCH(QByteArray, ops);
        QFETCH(QString, code);
        // The bad file is written for each row, though just two of them name it. The row for a
        // missing file relies on none.wav not being there.
        QDir(root()).mkpath("in");
        QFile bad(root() + "/in/bad.wav");
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("RIFF\x10\0\0\0WAVEjunkjunkjunk");
        bad.close();
        RawMcp mcp(root());
        mcp.initialize("agent");
        // Here the audio document is made without a sound file, so its length has to be given:
        // 480000 samples are ten seconds.
        QVERIFY(mcp.tool("doc", Json{{"action", "new"},
                                     {"mode", "audio"},
                                     {"length_samples", 480000}})["ok"] == true);
        const Json r =
            mcp.tool("apply", with_edit(Json{{"audio_ops", parse_json(ops)}}, mcp.edit()));
        QCOMPARE(QString::fromStdString(r["error"]["code"].get<std::string>()), code);
        const StateRecord s = app_state(root());
        QCOMPARE(s.doc["rev"].get<int>(), 1);
        // An empty document still has a mix of its full length: a 44-byte header and 480000
        // samples of two channels with two bytes each, 1920044 bytes together.
        QCOMPARE(s.current_wav_data.size(), 44 + 480000 * 2 * 2);
    }

    // Every snapshot record the writer adds during a run of changes describes
    // its own file: the byte count and the picture size of the PNG it names.
    void recorded_frames_describe_their_snapshots() {
        // The writer fills freed memory, so a record built from memory it no
        // longer owns shows as a wrong number rather than by chance.
        qputenv("MALLOC_PERTURB_", "165");
        // The writer inherits the variable when it starts, which is why it is set before this line
        // and removed after it. It then holds for this writer and not for programs started later.
        RawMcp human(root());
        qunsetenv("MALLOC_PERTURB_");
        human.initialize("talvenor-desktop", true);
        // No mode is given, which makes a vector document. It comes with items, and one that has a
        // text is looked for next.
        human.tool("doc", Json{{"action", "new"}, {"width", 320}, {"height", 240}});
        std::string object;
        // The first item with a text is taken, since its id is the writer's choice. The test stops
        // below if there is none.
        for (const Json& item : app_state(root()).items)
            if (object.empty() && item.value("text", Json()).is_string())
                object = item["id"].get<std::string>();
        QVERIFY(!object.empty());
        const Json started = human.tool("doc", Json{{"action", "recording_start"}});
        QVERIFY2(started["ok"] == true, started.dump().c_str());
        const Json id = started["recording"]["recording_id"];
        // The text is different each time, so each change gives the recording a new state to take
        // a picture of.
        for (int i = 0; i < 24; ++i) {
            const Json ops = Json::array(
                {Json{{"op", "set"}, {"id", object}, {"text", "change " + std::to_string(i)}}});
            const Json applied = human.tool("apply", with_edit(Json{{"ops", ops}}, human.edit()));
            QVERIFY2(applied["ok"] == true, applied.dump().c_str());
        }
        const Json stopped =
            human.tool("doc", Json{{"action", "recording_stop"}, {"recording_id", id}});
        QVERIFY2(stopped["ok"] == true, stopped.dump().c_str());
        const QString manifest =
            root() + "/" + QString::fromStdString(stopped["recording"]["path"].get<std::string>());
        // The manifest is read as plain JSON and not through the app's loader, so the numbers are
        // compared just as the writer put them down.
        const Json recorded = parse_json(read_regular_limited(manifest, 16 << 20));
        int frames = 0;
        for (const Json& event : recorded["events"]) {
            const Json frame = event.value("frame", Json());
            // Events need not carry a picture, and those without one have nothing to compare.
            if (!frame.is_object()) continue;
            ++frames;
            // Frame paths are relative to the directory of the manifest, not to the project.
            const QString file = QFileInfo(manifest).path() + "/" +
                                 QString::fromStdString(frame["path"].get<std::string>());
            const QString where = QString("frame of event %1").arg(event["seq"].get<int>());
            QVERIFY2(frame["bytes"] == Json(QFileInfo(file).size()), qPrintable(where));
            const QImage picture(file);
            // The size is taken from the decoded picture. A file that cannot be decoded gives 0 by
            // 0 and fails here as well.
            QVERIFY2(frame["w"] == Json(picture.width()) && frame["h"] == Json(picture.height()),
                     qPrintable(where));
        }
        // The exact count also makes sure the loop above has compared something.
        QCOMPARE(frames, 25);  // the baseline and one per change
    }

    // A recorded change shows the frame it drew on: replay of an animation
    // edited on its second frame must not keep showing the first.
    void recording_shows_the_frame_that_changed_data() {
        QTest::addColumn<QByteArray>("ops");
        QTest::addColumn<bool>("second_frame_mark");  // (0, 0) is drawn on frame2 only
        QTest::newRow("drawing on the second frame")
            << QByteArray(R"([{"op":"set_pixels","frame_id":"frame2","layer_id":"layer1",
                "pixels":[{"x":4,"y":4,"index":5}]}])")
            << true;
        QTest::newRow("drawing on the first frame")
            << QByteArray(R"([{"op":"set_pixels","frame_id":"frame1","layer_id":"layer1",
                "pixels":[{"x":4,"y":4,"index":5}]}])")
            << false;
        // frame3 is copied from frame2 and so has its mark at (0, 0). The mark must show although
        // this frame did not exist when the recording started.
        QTest::newRow("a new frame made and drawn on in one change")
            << QByteArray(R"([{"op":"frame_duplicate","frame_id":"frame2","new_frame_id":"frame3"},
                {"op":"set_pixels","frame_id":"frame3","layer_id":"layer1",
                "pixels":[{"x":4,"y":4,"index":5}]}])")
            << true;
    }
    void recording_shows_the_frame_that_changed() {
        QFETCH(QByteArray, ops);
        QFETCH(bool, second_frame_mark);
        RawMcp human(root());
        human.initialize("talvenor-desktop", true);
        new_pixel(human, 16, 16);
        // The second frame and its mark are made before the recording starts, so they belong to
        // the baseline and do not add a recorded change.
        const Json setup = human.tool(
            "apply", with_edit(Json{{"pixel_ops", Json::array({Json{{"op", "frame_duplicate"},
                                                                    {"frame_id", "frame1"},
                                                                    {"new_frame_id", "frame2"}},
                                                               set_pixel(0, 0, 6, "frame2")})}},
                               human.edit()));
        QVERIFY2(setup["ok"] == true, setup.dump().c_str());
        const Json started = human.tool("doc", Json{{"action", "recording_start"}});
        QVERIFY2(started["ok"] == true, started.dump().c_str());
        const Json applied =
            human.tool("apply", with_edit(Json{{"pixel_ops", parse_json(ops)}}, human.edit()));
        QVERIFY2(applied["ok"] == true, applied.dump().c_str());
        const Json stopped =
            human.tool("doc", Json{{"action", "recording_stop"},
                                   {"recording_id", started["recording"]["recording_id"]}});
        QVERIFY2(stopped["ok"] == true, stopped.dump().c_str());

        RecordingPtr recording;
        QImage baseline;
        QImage changed;
        try {
            // The loader reports a bad recording by throwing. Catching it turns that into a failed
            // test with the loader's message.
            recording = load_recording(
                root(), QString::fromStdString(stopped["recording"]["path"].get<std::string>()));
            // One picture for the baseline and one for the change, so the indexes below are the
            // first and the last.
            QCOMPARE(recording->frames.size(), std::size_t(2));
            baseline = recording->image(recording->frames[0]);
            changed = recording->image(recording->frames[1]);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        // Nothing is drawn at (15, 15) in any row, so its colour stands for an untouched pixel and
        // the test needs no knowledge of the background.
        const QRgb empty = changed.pixel(15, 15);
        QVERIFY(baseline.pixel(0, 0) == empty);  // the baseline is the first frame
        QVERIFY(changed.pixel(4, 4) != empty);   // the change itself is shown
        // The mark tells the frames apart: it shows if the recorded picture is frame2 or its copy,
        // and is missing if it is frame1.
        QCOMPARE(changed.pixel(0, 0) != empty, second_frame_mark);
    }

    // A recording made through the writer: a person starts it, an agent and
    // the person edit, a prompt is registered, the AI is paused and the
    // person edits while it is held, then it stops. The app's loader accepts
    // the manifest and its video export goes through the real ffmpeg.
    void recording_loads_in_the_app_and_exports_video() {
        RawMcp human(root());
        human.initialize("talvenor-desktop", true);
        new_pixel(human, 16, 16);
        const std::string sid =
            human.tool("doc", Json{{"action", "status"}})["session"].get<std::string>();
        // The agent joins the session of the person's writer, so both edit the same document and
        // both appear in the same recording.
        RawMcp agent(root(), {"--attach-session", QString::fromStdString(sid)});
        agent.initialize("some-agent");

        const Json started = human.tool("doc", Json{{"action", "recording_start"}});
        QVERIFY2(started["ok"] == true, started.dump().c_str());
        const std::string id = started["recording"]["recording_id"].get<std::string>();
        // The app must see the recording as running from the session file alone.
        QCOMPARE(app_state(root()).recordings["active"]["recording_id"], Json(id));

        QVERIFY(
            agent.tool("apply", with_edit(Json{{"pixel_ops", Json::array({set_pixel(1, 1, 5)})}},
                                          agent.edit()))["ok"] == true);
        const Json prompt = human.tool("doc", Json{{"action", "prompt_register"},
                                                   {"recording_id", id},
                                                   {"text", "Make it red"},
                                                   {"request_id", new_uuid4().toStdString()}});
        // The prompt is registered between the two edits. It adds an entry to the recording but no
        // picture, as the frame count below shows.
        QVERIFY2(prompt["ok"] == true, prompt.dump().c_str());
        QVERIFY(prompt["prompt"]["prompt_id"].is_string());
        QVERIFY(human.tool("doc", Json{{"action", "ai_pause"}, {"edit", human.edit()}})["ok"] ==
                true);
        // While the AI is paused, the agent is refused with a code of its own. The person's edit
        // that follows is accepted.
        QCOMPARE(
            agent.tool("apply", with_edit(Json{{"pixel_ops", Json::array({set_pixel(2, 2, 5)})}},
                                          agent.edit()))["error"]["code"],
            Json("ai_paused"));
        QVERIFY(
            human.tool("apply", with_edit(Json{{"pixel_ops", Json::array({set_pixel(3, 3, 6)})}},
                                          human.edit()))["ok"] == true);
        QVERIFY(human.tool("doc", Json{{"action", "ai_resume"}, {"edit", human.edit()}})["ok"] ==
                true);
        const Json stopped =
            human.tool("doc", Json{{"action", "recording_stop"}, {"recording_id", id}});
        QVERIFY2(stopped["ok"] == true, stopped.dump().c_str());

        const StateRecord s = app_state(root());
        QVERIFY(s.recordings["active"].is_null());
        // The list may hold earlier recordings, and the last item is the one that was just
        // stopped.
        const Json summary = s.recordings["items"].back();
        QCOMPARE(summary["status"], Json("stopped"));
        QCOMPARE(summary["prompt_count"], Json(1));
        RecordingPtr recording;
        try {
            recording =
                load_recording(root(), QString::fromStdString(summary["path"].get<std::string>()));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QCOMPARE(recording->status, QString("stopped"));
        QCOMPARE(recording->frames.size(), std::size_t(3));  // baseline, agent, person
        QCOMPARE(recording->prompts.size(), std::size_t(1));
        QCOMPARE(recording->prompts[0].text, QString("Make it red"));
        QStringList phases;
        for (const auto& m : recording->controls) phases << m.phase;
        // The recording opens with the state at its start, resumed, so four phases come from one
        // pause and one resume. The person's edit during the pause is noted as direct_edit.
        QCOMPARE(phases, QStringList({"resumed", "paused", "direct_edit", "resumed"}));

        const QString mp4 = root() + "/out/rec.mp4";
        QDir(root()).mkpath("out");
        try {
            // The 16 by 16 drawing is placed in a video of 320 by 240, so the exporter has to
            // scale it and fill the rest.
            ExportOptions options;
            options.width = 320;
            options.height = 240;
            options.fps = 10;
            export_video(*recording, mp4, options);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QByteArray probe;
        QVERIFY(run("ffprobe",
                    {"-v", "error", "-show_entries", "stream=codec_type,width,height", "-of",
                     "csv=p=0", mp4},
                    &probe)
                    .isEmpty());
        // ffprobe prints the kind, width and height of the stream on one line. Searching for that
        // text allows other streams beside it.
        QVERIFY2(probe.contains("video,320,240"), probe.constData());
    }

    // An image imported into the library and a region of it chosen as AI
    // context for a connected agent; the app's reader verifies both previews.
    void inputs_import_and_select() {
        // The picture is saved inside the project, because the import takes a path relative to it.
        QDir(root()).mkpath("in/talvenor-imports");
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(QColor("#336699"));
        QVERIFY(picture.save(root() + "/in/talvenor-imports/a.png"));
        RawMcp human(root());
        human.initialize("talvenor-desktop", true);
        new_pixel(human);
        const std::string sid =
            human.tool("doc", Json{{"action", "status"}})["session"].get<std::string>();
        // The agent has to be connected before the selection, since the context is addressed to a
        // client the writer knows.
        RawMcp agent(root(), {"--attach-session", QString::fromStdString(sid)});
        agent.initialize("some-agent");

        const Json imported = human.tool("input", Json{{"action", "import"},
                                                       {"src", "in/talvenor-imports/a.png"},
                                                       {"name", "a.png"},
                                                       {"edit", human.edit()}});
        QVERIFY2(imported["ok"] == true, imported.dump().c_str());
        const std::string asset = imported["asset"]["asset_id"].get<std::string>();
        StateRecord s = app_state(root());
        QCOMPARE(s.image_inputs.data["assets"].size(), std::size_t(1));
        QCOMPARE(s.image_inputs.data["assets"][0]["w"], Json(300));
        Json agents = Json::array();
        // The person's own client is in the list too, so it is filtered by actor. The agent's id
        // is made of its actor and the name it gave at initialize.
        for (const Json& c : s.image_inputs.data["clients"])
            if (c["actor"] == "agent") agents.push_back(c["client_id"]);
        QCOMPARE(agents, Json::array({"agent:some-agent"}));

        // The region is the top half of the 300 by 200 picture. With the longer side limited to
        // 150 it is halved, which gives the 150 by 50 expected below.
        Json select{
            {"action", "select"},
            {"items",
             Json::array({Json{{"asset_id", asset}, {"region", Json::array({0, 0, 300, 100})}}})},
            {"base_context_rev", 0},
            {"modality", "image"},
            {"target", Json{{"client", "cli"}, {"model", "m1"}, {"client_id", "agent:some-agent"}}},
            {"max_side", 150}};
        const Json chosen = human.tool("input", with_edit(select, human.edit()));
        QVERIFY2(chosen["ok"] == true, chosen.dump().c_str());
        s = app_state(root());
        const Json& context = s.image_inputs.data["context"];
        QCOMPARE(context["items"][0]["derivative"]["w"], Json(150));
        QCOMPARE(context["items"][0]["derivative"]["h"], Json(50));
        // The first selection moves the context from revision 0 to 1, which makes the base of 0 in
        // the request out of date.
        QCOMPARE(s.image_inputs.data["context_rev"], Json(1));
        QCOMPARE(s.image_inputs.data["stale"], Json(false));

        // The same request once more, still based on revision 0. It is refused, so a client cannot
        // replace a context it has not seen.
        const Json stale = human.tool("input", with_edit(select, human.edit()));
        QCOMPARE(stale["error"]["code"], Json("context_conflict"));
        // The base is brought up to date first, so that the unknown client is the one thing left
        // to refuse.
        select["base_context_rev"] = 1;
        select["target"]["client_id"] = "agent:nobody";
        QCOMPARE(human.tool("input", with_edit(select, human.edit()))["error"]["code"],
                 Json("context_target_unavailable"));

        // The context belongs to the document it was chosen on.
        new_pixel(human);
        QCOMPARE(app_state(root()).image_inputs.data["stale"], Json(true));
    }
};

// Starts the tests with a GUI application object, unlike the guiless main of the other two tests.
QTEST_MAIN(KindsTest)
#include "test_kinds.moc"

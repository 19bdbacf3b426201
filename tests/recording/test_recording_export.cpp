/*
 * Exports recordings to MP4 and checks what reaches the disk: the video, its JSON sidecar and its
 * captions, or nothing at all when the export is refused, fails or is cancelled. Tests fill a
 * RecordingFixture, load it, call export_video into a temporary folder, then read the results back
 * with ffmpeg, ffprobe and plain file reads. Shell scripts stand in for the encoder where a test
 * needs a certain answer or failure. The encoder is chosen through the TALVENOR_FFMPEG environment
 * variable, which the tests share and init() sets back before each one. Later tests call the
 * encoder check, the publishing step and the caption functions directly.
 */
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <thread>

#include "base/sha256.h"
#include "export_fixture.h"
#include "recording/composition.h"
#include "recording/files/export_parts.h"
#include "recording/files/recording_export.h"
#include "recording_fixture.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// Ten seconds: baseline, two more snapshots, three prompts (two at the same
// moment) and a paused/resumed pair of markers.
void populate(RecordingFixture& f) {
    f.add_frame(0, Qt::red, 0, 64, 48);
    // The text holds the characters that captions must escape or replace: angle brackets, an
    // ampersand and the cue arrow.
    f.add_prompt("p1", "draw <a> & b --> c", 1000);
    f.add_frame(2000, Qt::green, 1500);
    f.add_prompt("p2", "same moment", 4000);
    f.add_prompt("p3", "second at same moment", 4000);
    Json& pause = f.add_event("journal", 5000);
    pause["journal_type"] = "ai.control";
    pause["ai_control"] = {{"phase", "paused"},
                           {"state", "paused"},
                           {"epoch", 1},
                           {"scope", "project"},
                           {"inference_control", "unavailable"}};
    f.add_frame(6000, Qt::blue);
    Json& resume = f.add_event("journal", 7000);
    resume["journal_type"] = "ai.control";
    resume["ai_control"] = {{"phase", "resumed"},
                            {"state", "running"},
                            {"epoch", 2},
                            {"scope", "project"},
                            {"inference_control", "unavailable"},
                            {"resume_text", "secret instruction"}};
}

// A file that cannot be opened reads as empty bytes, the same as an empty file.
QByteArray read_all(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// QVERIFY returns only from this helper, so the calling test goes on after the failure is
// recorded. The file is closed on return, which matters for scripts that are run right afterwards.
// An existing file is emptied and rewritten, not replaced by a new one.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Frame `index` of a video, decoded by the system's ffmpeg to RGBA.
QImage decode_frame(const QString& video, int index, int width, int height) {
    QProcess p;
    // The frame number counts from 0. The comma inside eq() is escaped because a bare comma would
    // separate two filters.
    p.start(system_tool("ffmpeg"),
            {"-v", "error", "-i", video, "-vf", QString("select=eq(n\\,%1)").arg(index), "-vframes",
             "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    const QByteArray raw = p.readAllStandardOutput();
    // A null image stands for a time-out, a failed run or a wrong amount of data. At 320 by 180,
    // one frame is exactly 230400 bytes.
    if (raw.size() != width * height * 4) return {};
    // The image only borrows the bytes of raw, which is gone on return, so a deep copy has to be
    // handed out.
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), width, height,
                  QImage::Format_RGBA8888)
        .copy();
}

// Mean absolute difference of the colour channels of two same-sized images.
double difference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888),
                 y = b.convertToFormat(QImage::Format_RGBA8888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 4; ++i)
            if (i % 4 != 3)
                sum += qAbs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i]));
    return sum / (x.width() * x.height() * 3.0);
}

// Small pictures keep the encoding short, and both sides are even, as export_video demands. The
// ten seconds of populate() become 300 frames at the default rate.
ExportOptions small(int fps = 30) {
    ExportOptions o;
    o.width = 320;
    o.height = 180;
    o.fps = fps;
    return o;
}

}  // namespace

class ExportTest : public QObject {
    Q_OBJECT
    QString ffmpeg;

  private Q_SLOTS:
    // A failure here stops the whole run, so the other tests can count on both tools. The path
    // found is kept, since later tests point the environment variable elsewhere.
    void initTestCase() {
        ffmpeg = system_tool("ffmpeg");
        QVERIFY2(!ffmpeg.isEmpty(), "ffmpeg is required for the export tests");
        QVERIFY2(!system_tool("ffprobe").isEmpty(), "ffprobe is required for the export tests");
    }
    // Runs before each test and each data row, and so undoes a fake or missing encoder that the
    // one before had set.
    void init() { qputenv("TALVENOR_FFMPEG", ffmpeg.toUtf8()); }

    void exports_a_verified_video_with_sidecar_and_captions() {
        RecordingFixture f;
        populate(f);
        const RecordingPtr r = f.load();
        QTemporaryDir out;
        const QString destination =
            out.path() + "/clips/Replay.MP4";  // upper case extension, missing folder
        std::vector<double> progress;
        const Json record =
            export_video(*r, destination, small(), [&](double p) { progress.push_back(p); });

        const ProbedVideo v = ffprobe_video(destination);
        QCOMPARE(v.codec, QString("h264"));
        QCOMPARE(v.width, 320);
        QCOMPARE(v.height, 180);
        QCOMPARE(v.frames, 300);
        QVERIFY(qAbs(v.duration - 10.0) < 0.05);
        // Progress is reported once per frame, and the last call gives exactly 1.
        QCOMPARE(progress.size(), std::size_t(300));
        QCOMPARE(progress.back(), 1.0);

        const QByteArray sidecar = read_all(out.path() + "/clips/Replay.recording.json");
        QVERIFY(sidecar.endsWith("}\n"));
        // Whole numbers of this kind keep their .0 in the sidecar. The quantization bound is the
        // length of one frame: 1000 / 30 = 33.33 ms.
        QVERIFY(sidecar.contains("\"duration_ms\": 10000.0"));
        QVERIFY(sidecar.contains("\"maximum_boundary_quantization_ms\": 33.333333333333336"));
        QVERIFY(sidecar.contains("\"speed\": 1.0"));
        // The returned record and the written sidecar must be the same text, so a caller can use
        // the record without reading the file.
        QCOMPARE(QByteArray::fromStdString(dump_pretty(record, 2) + "\n"), sidecar);
        QStringList keys;
        for (const auto& [k, value] : record.items()) keys << QString::fromStdString(k);
        // The order of the keys is checked too, not just their presence.
        QCOMPARE(keys, QStringList({"v", "kind", "status", "video", "source", "options", "time_map",
                                    "encoder", "model_calls", "sampling", "publication", "prompts",
                                    "controls"}));
        QCOMPARE(record["video"]["path"], "Replay.MP4");
        QCOMPARE(record["video"]["frames"], 300);
        QCOMPARE(QString::fromStdString(record["video"]["sha256"].get<std::string>()),
                 QString::fromStdString(sha256_hex(read_all(destination))));
        QCOMPARE(record["video"]["bytes"].get<qint64>(), QFileInfo(destination).size());
        QCOMPARE(record["source"]["manifest_sha256"], r->manifest_sha256.toStdString());
        QCOMPARE(record["encoder"]["codec"], "libx264");
        // The encoder is recorded by its canonical path, with links resolved, which can differ
        // from the path in the environment variable.
        QCOMPARE(record["encoder"]["path"], QFileInfo(ffmpeg).canonicalFilePath().toStdString());
        QCOMPARE(record["prompts"].size(), std::size_t(3));
        QCOMPARE(record["controls"][1]["resume_text"], "secret instruction");
        QCOMPARE(record["controls"][1]["source_ms"], 7000);

        const QString captions = QString::fromUtf8(read_all(out.path() + "/clips/Replay.vtt"));
        // Prompt p2 starts at 4000 together with p3 and so has no time on screen: it gets no cue,
        // but its number stays used and the cues run 1, 3. The sidecar still lists three prompts.
        QCOMPARE(captions,
                 QString("WEBVTT\n\n"
                         "1\n00:00:01.000 --> 00:00:04.000\ndraw &lt;a&gt; &amp; b → c\n\n"
                         "3\n00:00:04.000 --> 00:00:10.000\nsecond at same moment\n"));
        QVERIFY(!QFile::exists(out.path() + "/clips/Replay.srt"));
        QCOMPARE(leftover_temporary_folders(out.path() + "/clips"), QStringList());
    }

    // Decoded frames show what the recording showed at their moment: the
    // snapshot, prompt line and marker of that time, and at the end the
    // recording's final state. A video that froze on one frame fails here.
    void frames_follow_the_recording_data() {
        QTest::addColumn<int>("frame");
        QTest::addColumn<double>("sourceMs");
        // At 30 frames per second frame 15 lies at 15 * 1000 / 30 = 500 ms. Apart from the last
        // row, the samples sit midway between events, so a small timing error cannot pick the
        // wrong state.
        QTest::newRow("baseline") << 15 << 500.0;
        QTest::newRow("first prompt") << 45 << 1500.0;
        QTest::newRow("second snapshot") << 90 << 3000.0;
        QTest::newRow("two prompts at one moment") << 135 << 4500.0;
        QTest::newRow("paused marker") << 165 << 5500.0;
        QTest::newRow("third snapshot") << 195 << 6500.0;
        QTest::newRow("resumed") << 240 << 8000.0;
        // Frame 299 would lie at 9966.7 ms by the same sum, but the last frame is expected to show
        // the end of the recording at 10000 ms.
        QTest::newRow("last frame is the end state") << 299 << 10000.0;
    }
    void frames_follow_the_recording() {
        QFETCH(int, frame);
        QFETCH(double, sourceMs);
        // The function runs anew for each row. Static objects let the first row export the video
        // and the later rows only decode from it.
        static RecordingFixture f;
        static RecordingPtr r;
        static QTemporaryDir out;
        const QString video = out.path() + "/frames.mp4";
        if (!r) {
            populate(f);
            r = f.load();
            export_video(*r, video, small());
        }
        const ExportOptions o = small();
        const QImage expected =
            compose_frame(*r, sourceMs, o.width, o.height, o.include_prompts, o.locale);
        const QImage got = decode_frame(video, frame, o.width, o.height);
        QVERIFY2(!got.isNull(), "ffmpeg could not decode the frame");
        // H.264 and the yuv420p colour format both lose detail, so an exact match is impossible; a
        // mean error below 3 of 255 is accepted.
        const double off = difference(got, expected);
        QVERIFY2(off < 3.0, qPrintable(QString("frame %1 differs by %2").arg(frame).arg(off)));
        // The reference itself moved on from the first frame, so a match
        // above could not come from a video stuck on its first picture.
        if (sourceMs > 1000)
            QVERIFY(difference(expected, compose_frame(*r, 0, o.width, o.height, o.include_prompts,
                                                       o.locale)) > 3.0);
    }

    void prompts_excluded_keep_texts_out() {
        RecordingFixture f;
        populate(f);
        const RecordingPtr r = f.load();
        QTemporaryDir out;
        // Ten seconds at speed 4 last 2500 ms, which makes 25 frames at 10 per second.
        ExportOptions o = small(10);
        o.include_prompts = false;
        o.speed = 4;
        const Json record = export_video(*r, out.path() + "/quiet.mp4", o);
        QVERIFY(!record.contains("prompts"));
        // The control markers themselves stay in the record; only the private text in them is left
        // out.
        QVERIFY(!record["controls"][1].contains("resume_text"));
        QVERIFY(!read_all(out.path() + "/quiet.recording.json").contains("secret"));
        QVERIFY(!QFile::exists(out.path() + "/quiet.vtt"));
        QCOMPARE(ffprobe_video(out.path() + "/quiet.mp4").frames, 25);
        QCOMPARE(record["video"]["duration_ms"], 2500.0);
    }

    void one_millisecond_still_gives_one_frame() {
        RecordingFixture f;
        // 1 ms at 30 frames per second is 0.03 of a frame, and the count must not fall to zero.
        f.manifest["duration_ms"] = 1;
        f.add_frame(0, Qt::red);
        const RecordingPtr r = f.load();
        QTemporaryDir out;
        ExportOptions o = small();
        // Without a sidecar file the record is still built and returned.
        o.write_json = false;
        const Json record = export_video(*r, out.path() + "/tiny.mp4", o);
        QCOMPARE(record["video"]["frames"], 1);
        QCOMPARE(ffprobe_video(out.path() + "/tiny.mp4").frames, 1);
        QVERIFY(!QFile::exists(out.path() + "/tiny.recording.json"));
    }

    void refuses_before_starting_data() {
        // The number picks the case in the switch of the test below, so the rows and cases have to
        // be changed together.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message");
        const QString size = "Video size/frame rate is invalid";
        QTest::newRow("odd width") << 0 << size;
        QTest::newRow("odd height") << 1 << size;
        QTest::newRow("fps 0") << 2 << size;
        QTest::newRow("fps 61") << 3 << size;
        // 4098 is even, so this row fails for its size and not for being odd.
        QTest::newRow("width 4098") << 4 << size;
        QTest::newRow("locale") << 5 << "Video language is unsupported";
        QTest::newRow("mov") << 6 << "Video export needs an .mp4 destination";
        QTest::newRow("recording") << 7 << "Stop the recording before exporting its fixed timeline";
        QTest::newRow("no snapshots") << 8 << "Recording has no captured canvas frame to export";
        QTest::newRow("speed") << 9 << "Playback speed or reading hold exceeds its limit";
        QTest::newRow("frame budget") << 10 << "Video export exceeds its frame-count budget";
        QTest::newRow("folder destination")
            << 11 << "Video and sidecar destinations must be ordinary files";
        QTest::newRow("linked destination")
            << 12 << "Video and sidecar destinations must be ordinary files";
        QTest::newRow("linked sidecar")
            << 13 << "Video and sidecar destinations must be ordinary files";
        QTest::newRow("no encoder") << 14 << "FFmpeg encoder is not an installed executable file";
    }
    void refuses_before_starting() {
        QFETCH(int, which);
        QFETCH(QString, message);
        RecordingFixture f;
        populate(f);
        ExportOptions o = small();
        QTemporaryDir out;
        QString destination = out.path() + "/video.mp4";
        switch (which) {
            case 0:
                o.width = 321;
                break;
            case 1:
                o.height = 181;
                break;
            case 2:
                o.fps = 0;
                break;
            case 3:
                o.fps = 61;
                break;
            case 4:
                o.width = 4098;
                break;
            case 5:
                o.locale = "de";
                break;
            case 6:
                destination = out.path() + "/video.mov";
                break;
            case 7:
                f.manifest["status"] = "recording";
                break;
            case 8: {
                // This case needs a recording without snapshots, so it makes its own fixture,
                // checks the message itself and returns before the common check.
                RecordingFixture empty;
                empty.add_event("stop", 100);
                QCOMPARE(recording_error_of([&] { export_video(*empty.load(), destination, o); }),
                         message);
                return;
            }
            case 9:
                o.speed = 0;
                break;
            case 10:
                // A day at a thousandth of the speed lasts 86400000 seconds, which at 60 frames
                // per second is 5184000000 frames, more than a 32-bit number can hold.
                o.speed = 0.001;
                o.fps = 60;
                f.manifest["duration_ms"] = 86400000;
                break;
            case 11:
                QVERIFY(QDir().mkdir(destination));
                break;
            case 12:
                // The target of the link does not exist, and QFile::exists() is false for such a
                // link. The refusal therefore has to come from looking at the link itself.
                QVERIFY(QFile::link(out.path() + "/elsewhere.mp4", destination));
                break;
            case 13:
                QVERIFY(QFile::link(out.path() + "/elsewhere.json",
                                    out.path() + "/video.recording.json"));
                break;
            case 14:
                qputenv("TALVENOR_FFMPEG", QByteArray("/nonexistent/ffmpeg"));
                break;
        }
        // Loading comes after the switch, because some cases change the manifest first.
        const RecordingPtr r = f.load();
        QCOMPARE(recording_error_of([&] { export_video(*r, destination, o); }), message);
        // In case 11 the destination is the folder the test made, so it does exist. The links of
        // case 12 must be left in place.
        if (which != 11) QVERIFY(!QFile::exists(destination) || QFileInfo(destination).isSymLink());
        // A refusal must come before the hidden work folder is made, or must clear it away.
        QCOMPARE(leftover_temporary_folders(out.path()), QStringList());
    }

    void guards_earlier_companions_data() {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<bool>("includePrompts");
        QTest::addColumn<bool>("allowed");
        // With prompts excluded, an older caption file or sidecar would leave prompt text lying
        // beside the new video. An .srt is refused even with prompts included, because the export
        // writes .vtt captions and would not replace it.
        QTest::newRow("captions, prompts excluded") << ".vtt" << false << false;
        QTest::newRow("sidecar, prompts excluded") << ".recording.json" << false << false;
        QTest::newRow("srt, prompts included") << ".srt" << true << false;
        QTest::newRow("captions replaced") << ".vtt" << true << true;
        QTest::newRow("sidecar replaced") << ".recording.json" << true << true;
    }
    void guards_earlier_companions() {
        QFETCH(QString, existing);
        QFETCH(bool, includePrompts);
        QFETCH(bool, allowed);
        RecordingFixture f;
        populate(f);
        const RecordingPtr r = f.load();
        QTemporaryDir out;
        write_file(out.path() + "/v" + existing, "earlier");
        ExportOptions o = small(5);
        o.include_prompts = includePrompts;
        const QString error =
            recording_error_of([&] { export_video(*r, out.path() + "/v.mp4", o); });
        if (allowed) {
            QCOMPARE(error, QString());
            // The old file must really have been overwritten, not just tolerated.
            QVERIFY(read_all(out.path() + "/v" + existing) != "earlier");
        } else {
            QCOMPARE(
                error,
                QString(
                    "Choose an unused export name to avoid retaining an earlier prompt sidecar"));
            QVERIFY(!QFile::exists(out.path() + "/v.mp4"));
            // A refused export leaves the earlier file as it was.
            QCOMPARE(read_all(out.path() + "/v" + existing), QByteArray("earlier"));
        }
    }

    void recording_changed_after_loading_is_not_published() {
        RecordingFixture f;
        populate(f);
        const RecordingPtr r = f.load();
        // The path comes from the loaded recording, so the swap happens after load() has finished.
        // The new picture is a valid PNG of 64 by 48, which leaves the hash to tell that it
        // changed.
        const QString snapshot = r->frames[1].path;
        QFile::remove(snapshot);
        write_file(snapshot, png_bytes(solid_image(64, 48, Qt::yellow)));
        QTemporaryDir out;
        QCOMPARE(recording_error_of([&] { export_video(*r, out.path() + "/v.mp4", small()); }),
                 QString("Recording frame hash does not match"));
        // Hidden entries are listed as well, because the work folder's name starts with a dot and
        // would otherwise go unseen.
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void cancelling_stops_the_encoder_and_publishes_nothing() {
        RecordingFixture f;
        populate(f);
        const RecordingPtr r = f.load();
        QTemporaryDir out;
        std::atomic_bool cancel{false};
        ExportOptions o;  // full size: the encoder is busy when the flag is set
        QString error;
        bool cancelled = false;
        try {
            export_video(
                *r, out.path() + "/v.mp4", o,
                [&](double p) {
                    // The flag is set from inside the progress callback once 5 percent is passed,
                    // so the encoder is already running and has taken frames.
                    if (p > 0.05) cancel = true;
                },
                &cancel);
        } catch (const ExportCancelled& e) {
            // ExportCancelled is caught apart from RecordingError so that a cancel can be told
            // from a failure. Either text is kept, and the check below prints it if the wrong kind
            // arrived.
            cancelled = true;
            error = e.text();
        } catch (const RecordingError& e) {
            error = e.text();
        }
        QVERIFY2(cancelled, qPrintable(error));
        QCOMPARE(error, QString("Video export canceled"));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void cancel_flag_set_before_start() {
        RecordingFixture f;
        populate(f);
        const RecordingPtr r = f.load();
        QTemporaryDir out;
        std::atomic_bool cancel{true};
        QCOMPARE(recording_error_of(
                     [&] { export_video(*r, out.path() + "/v.mp4", small(), {}, &cancel); }),
                 QString("Video export canceled"));
    }

    // The encoder check runs three probes before the first frame; a cancel
    // that arrives meanwhile must not wait for them (or their time-out).
    void cancelling_while_the_encoder_is_checked() {
        QTemporaryDir dir;
        const QString started = dir.path() + "/probe-started";
        const QString hanging = dir.path() + "/ffmpeg";
        // The script leaves a marker file and then hangs. exec turns the shell itself into sleep,
        // so ending that one process leaves no child behind.
        write_file(hanging, ("#!/bin/sh\ntouch '" + started + "'\nexec sleep 30\n").toUtf8());
        QFile::setPermissions(hanging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("TALVENOR_FFMPEG", hanging.toUtf8());
        RecordingFixture f;
        populate(f);
        const RecordingPtr r = f.load();
        QTemporaryDir out;
        std::atomic_bool cancel{false};
        std::thread canceller([&] {
            // Waits up to 3000 * 2 ms = 6 seconds for the marker, then sets the flag in any case,
            // so a script that never started cannot leave the export without a cancel.
            for (int i = 0; i < 3000 && !QFile::exists(started); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            cancel = true;
        });
        const QString error = recording_error_of(
            [&] { export_video(*r, out.path() + "/v.mp4", small(), {}, &cancel); });
        // The error is caught inside recording_error_of, so this line is reached; destroying a
        // thread that was not joined would end the program.
        canceller.join();
        // Proves that a probe was running when the cancel came. Without it, an export cancelled at
        // an earlier point would pass as well.
        QVERIFY(QFile::exists(started));
        QCOMPARE(error, QString("Video export canceled"));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void validates_encoders_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("encoders");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("message");
        // The encoder list would be good enough here; the version line alone leads to the refusal.
        QTest::newRow("not ffmpeg") << "avconv version 1"
                                    << "' V..... libx264 x'"
                                    << ""
                                    << "The selected executable is not FFmpeg";
        // The name mpeg4x must not count as mpeg4, so names have to be compared whole and not by
        // their beginning.
        QTest::newRow("no encoder") << "ffmpeg version 9"
                                    << "' V..... libvpx x' ' V..... mpeg4x x'"
                                    << ""
                                    << "FFmpeg has no supported MP4 video encoder";
        QTest::newRow("mpeg4 only") << "ffmpeg version 9"
                                    << "' V..... mpeg4 MPEG-4'"
                                    << "mpeg4"
                                    << "";
        // libx264 is listed last and still wins, so the choice follows a fixed preference and not
        // the order of the list. The next row shows the same for h264_videotoolbox over mpeg4.
        QTest::newRow("x264 preferred") << "ffmpeg version 9"
                                        << "' V..... mpeg4 MPEG-4' ' V..... libx264 H.264'"
                                        << "libx264"
                                        << "";
        QTest::newRow("videotoolbox") << "ffmpeg version 9"
                                      << "' V..... mpeg4 m' ' V..... h264_videotoolbox v'"
                                      << "h264_videotoolbox"
                                      << "";
    }
    void validates_encoders() {
        QFETCH(QString, version);
        QFETCH(QString, encoders);
        QFETCH(QString, codec);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString fake = write_fake_encoder(dir, version, encoders, "exit 0");
        EncoderInfo info;
        // An accepted encoder gives an empty error text, which is what the rows without a message
        // expect.
        QCOMPARE(recording_error_of([&] { info = validate_encoder(fake); }), message);
        if (message.isEmpty()) {
            QCOMPARE(info.codec, codec);
            QCOMPARE(info.version, version);
            QCOMPARE(info.configuration, QString("configuration: --fake"));
            QCOMPARE(info.license, QString("fake licence\n"));
            QCOMPARE(info.sha256, QString::fromStdString(sha256_hex(read_all(fake))));
            QVERIFY(!info.bundled);
        }
    }

    // A checked executable is not probed again for the next export, but any
    // change to the file is: a stale answer would name the wrong encoder.
    void encoder_check_is_reused_until_the_file_changes_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("probes");
        QTest::addColumn<QString>("codec");
        // One check makes three probes. A total of 3 means the second check ran none, and 6 means
        // it ran them all again.
        QTest::newRow("unchanged") << "none" << 3 << "mpeg4";
        QTest::newRow("rewritten in place") << "rewritten" << 6 << "libx264";
        QTest::newRow("replaced by another file") << "replaced" << 6 << "libx264";
    }
    void encoder_check_is_reused_until_the_file_changes() {
        QFETCH(QString, change);
        QFETCH(int, probes);
        QFETCH(QString, codec);
        QTemporaryDir dir;
        const QString log = dir.path() + "/probes";
        // Writes a script that adds one line to the log per run and answers the version, encoder
        // list and licence questions. The log path is the same for each script installed, so the
        // count covers the old and the new file together.
        const auto install = [&](const QString& path, const QString& offered) {
            write_file(path,
                       ("#!/bin/sh\necho \"$*\" >> '" + log +
                        "'\n"
                        "if [ \"$1\" = -version ]; then echo 'ffmpeg version fake'; exit 0; fi\n"
                        "if [ \"$2\" = -encoders ]; then echo ' V..... " +
                        offered + " x'; exit 0; fi\necho 'fake licence'\n")
                           .toUtf8());
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        const QString path = dir.path() + "/ffmpeg";
        install(path, "mpeg4");
        QCOMPARE(validate_encoder(path).codec, QString("mpeg4"));
        if (change == "rewritten") install(path, "libx264");
        if (change == "replaced") {
            install(dir.path() + "/newer", "libx264");
            // QFile::rename does not overwrite, so the old file has to go first. The path then
            // names a different file, whereas the rewritten case keeps the same file with new
            // content.
            QVERIFY(QFile::remove(path) && QFile::rename(dir.path() + "/newer", path));
        }
        const EncoderInfo again = validate_encoder(path);
        QCOMPARE(again.codec, codec);
        QCOMPARE(again.sha256, QString::fromStdString(sha256_hex(read_all(path))));
        QCOMPARE(QString::fromUtf8(read_all(log)).count('\n'), probes);
    }

    void refuses_broken_encoders_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // The script would print 600000 bytes; the probe has to give up at its limit and not
        // collect them all.
        QTest::newRow("huge probe output")
            << "script" << QByteArray("#!/bin/sh\nhead -c 600000 /dev/zero\n")
            << "Encoder probe output exceeds its limit";
        // The version text is right but the exit code is 3, and the code decides.
        QTest::newRow("version fails")
            << "script" << QByteArray("#!/bin/sh\necho 'ffmpeg version 1'\nexit 3\n")
            << "The selected FFmpeg encoder could not start";
        // The file does have execute permission; its content is neither a program nor a script
        // with an interpreter line.
        QTest::newRow("not executable") << "script" << QByteArray("plain bytes")
                                        << "The selected FFmpeg encoder could not start";
        QTest::newRow("hangs") << "script" << QByteArray("#!/bin/sh\nexec sleep 30\n")
                               << "Encoder capability probe timed out";
        QTest::newRow("missing") << "missing" << QByteArray()
                                 << "FFmpeg encoder is not an installed executable file";
        QTest::newRow("folder") << "folder" << QByteArray()
                                << "FFmpeg encoder is not an installed executable file";
    }
    void refuses_broken_encoders() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QString path = dir.path() + "/ffmpeg";
        if (kind == "script") {
            write_file(path, content);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // A folder can carry execute permission too, so permission alone does not make a path an
        // encoder.
        if (kind == "folder") path = dir.path();
        QCOMPARE(recording_error_of([&] { validate_encoder(path); }), message);
    }

    void encoder_failures_during_export_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        // cat takes in all the frames first, so the failure shows only when the exit code is read.
        // The message then carries the encoder's own error text, line end included.
        QTest::newRow("fails with a message") << "cat >/dev/null; echo 'x264 exploded' >&2; exit 1"
                                              << "Video encoder failed: x264 exploded\n";
        // The script closes its input without reading, so sending frames must fail with an error
        // and not end the test program.
        QTest::newRow("refuses input") << "exec 0<&-; exit 0"
                                       << "Video encoder stopped accepting frames";
        // 100 bytes are less than one frame of 230400, and exit code 0 does not turn this into a
        // success.
        QTest::newRow("quits early") << "head -c 100 >/dev/null; exit 0"
                                     << "Video encoder stopped accepting frames";
        // The frames are read and the exit code is 0, but no file was made, so the export has to
        // look for the output itself.
        QTest::newRow("writes nothing") << "cat >/dev/null; exit 0"
                                        << "Video encoder failed: encoded video is missing";
    }
    void encoder_failures_during_export() {
        QFETCH(QString, body);
        QFETCH(QString, message);
        QTemporaryDir dir;
        qputenv(
            "TALVENOR_FFMPEG",
            write_fake_encoder(dir, "ffmpeg version fake", "' V..... libx264 x'", body).toUtf8());
        RecordingFixture f;
        populate(f);
        const RecordingPtr r = f.load();
        QTemporaryDir out;
        QCOMPARE(recording_error_of([&] { export_video(*r, out.path() + "/v.mp4", small()); }),
                 message);
        // No failure may leave a video, a companion file or a hidden work folder behind.
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void encoder_receives_exact_arguments() {
        QTemporaryDir dir;
        const QString log = dir.path() + "/args";
        // Logs one argument per line, drains the frames so that the export does not see a closed
        // pipe, then writes a short text to the last argument, which is the output path.
        const QString body =
            "for a in \"$@\"; do echo \"$a\"; done > '" + log +
            "'; cat >/dev/null; for a; do last=$a; done; echo video > \"$last\"; exit 0";
        qputenv("TALVENOR_FFMPEG",
                write_fake_encoder(dir, "ffmpeg version fake", "' V..... mpeg4 m'", body).toUtf8());
        RecordingFixture f;
        populate(f);
        const RecordingPtr r = f.load();
        QTemporaryDir out;
        export_video(*r, out.path() + "/v.mp4", small(24));
        QStringList args = QString::fromUtf8(read_all(log)).split('\n', Qt::SkipEmptyParts);
        // The output path holds a generated folder name, so it is checked by its parts and removed
        // before the exact comparison. It also shows that encoding goes to a hidden work folder
        // and not to the destination.
        QVERIFY(args.last().contains("/.talvenor-video-"));
        QVERIFY(args.last().endsWith("/video.mp4"));
        args.removeLast();
        // mpeg4 gets a fixed quality setting here. The picture size and frame rate have to be
        // stated, because raw RGBA input carries no header to read them from.
        QCOMPARE(args, QStringList({"-hide_banner", "-loglevel",   "error",    "-nostdin",
                                    "-y",           "-f",          "rawvideo", "-pixel_format",
                                    "rgba",         "-video_size", "320x180",  "-framerate",
                                    "24",           "-i",          "pipe:0",   "-an",
                                    "-c:v",         "mpeg4",       "-threads", "2",
                                    "-q:v",         "3",           "-pix_fmt", "yuv420p",
                                    "-movflags",    "+faststart"}));
        // The encoder's file is moved into place byte for byte, whatever it holds.
        QCOMPARE(read_all(out.path() + "/v.mp4"), QByteArray("video\n"));
    }

    void locates_the_encoder() {
        QTemporaryDir dir;
        const QString fake =
            write_fake_encoder(dir, "ffmpeg version fake", "' V..... mpeg4 m'", "exit 0");
        // The search is tried from its first choice to its last: the environment variable, the
        // bundled encoder, then the search path.
        qputenv("TALVENOR_FFMPEG", fake.toUtf8());
        QCOMPARE(locate_ffmpeg(), fake);
        qunsetenv("TALVENOR_FFMPEG");
        QCOMPARE(locate_ffmpeg(), QFileInfo(ffmpeg).canonicalFilePath());
        // A packaged build prefers its own encoder over the search path.
        QDir().mkpath(dir.path() + "/bundle/encoder");
        // QFile::copy takes the permissions along, so the copy can be run like the script it came
        // from.
        QFile::copy(fake, dir.path() + "/bundle/encoder/ffmpeg");
        set_bundled_resource_folder(dir.path() + "/bundle");
        QCOMPARE(locate_ffmpeg(), dir.path() + "/bundle/encoder/ffmpeg");
        QVERIFY(encoder_info().bundled);
        // The bundle folder is a setting of the whole process and init() does not reset it, so it
        // has to be cleared before other tests run. The same goes for PATH below.
        set_bundled_resource_folder({});
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray("/nonexistent"));
        QCOMPARE(recording_error_of([] { locate_ffmpeg(); }),
                 QString("Choose an installed FFmpeg encoder before exporting video"));
        qputenv("PATH", path);
    }

    void failed_video_move_restores_companions() {
        QTemporaryDir dir;
        const QString temp = dir.path() + "/.talvenor-video-test";
        QDir().mkdir(temp);
        write_file(temp + "/receipt.json", "new sidecar");
        write_file(temp + "/captions.vtt", "new captions");
        write_file(temp + "/video.mp4", "new video");
        write_file(dir.path() + "/v.recording.json", "old sidecar");
        write_file(dir.path() + "/v.mp4", "old video");
        // Each entry pairs a staged file with its final place. The sidecar has an earlier version
        // and the captions have none, so the rollback must restore one and delete the other.
        const std::vector<StagedCompanion> staged{
            {temp + "/receipt.json", dir.path() + "/v.recording.json"},
            {temp + "/captions.vtt", dir.path() + "/v.vtt"}};
        // Replaces the move step: anything bound for an .mp4 fails, and the other moves are really
        // carried out. The companions are therefore already in place when the video fails.
        const auto failVideo = [&](const QString& from, const QString& to) {
            if (to.endsWith(".mp4")) throw std::runtime_error("disk full");
            atomic_move(from, to);
        };
        QCOMPARE(recording_error_of([&] {
                     _publish(temp, staged, temp + "/video.mp4", dir.path() + "/v.mp4", failVideo);
                 }),
                 QString("Video publication failed; previous video was preserved"));
        QCOMPARE(read_all(dir.path() + "/v.recording.json"), QByteArray("old sidecar"));
        QVERIFY(!QFile::exists(dir.path() + "/v.vtt"));
        QVERIFY(QFile::exists(temp + "/receipt.json") == false);  // it was moved, then rolled back
        QCOMPARE(read_all(dir.path() + "/v.mp4"), QByteArray("old video"));

        // The same publication with working moves replaces all three.
        const QString fresh = dir.path() + "/.talvenor-video-again";
        // A new work folder is filled for the second round, since the first round used up the
        // staged companions. The staged video was never moved and can be carried over.
        QVERIFY(QDir().mkdir(fresh));
        write_file(fresh + "/receipt.json", "new sidecar");
        write_file(fresh + "/captions.vtt", "new captions");
        QVERIFY(QFile::rename(temp + "/video.mp4", fresh + "/video.mp4"));
        const std::vector<StagedCompanion> again{
            {fresh + "/receipt.json", dir.path() + "/v.recording.json"},
            {fresh + "/captions.vtt", dir.path() + "/v.vtt"}};
        // Without a fifth argument the ordinary move is used.
        _publish(fresh, again, fresh + "/video.mp4", dir.path() + "/v.mp4");
        QCOMPARE(read_all(dir.path() + "/v.recording.json"), QByteArray("new sidecar"));
        QCOMPARE(read_all(dir.path() + "/v.vtt"), QByteArray("new captions"));
        QCOMPARE(read_all(dir.path() + "/v.mp4"), QByteArray("new video"));
    }

    void rollback_failures_are_named() {
        QTemporaryDir dir;
        const QString temp = dir.path() + "/tmp";
        QDir().mkdir(temp);
        write_file(temp + "/receipt.json", "new sidecar");
        write_file(temp + "/video.mp4", "new video");
        write_file(dir.path() + "/v.recording.json", "old sidecar");
        const std::vector<StagedCompanion> staged{
            {temp + "/receipt.json", dir.path() + "/v.recording.json"}};
        const auto failVideo = [&](const QString& from, const QString& to) {
            if (to.endsWith(".mp4")) {
                // previous-0 is where the old sidecar was set aside. With it gone, the rollback
                // cannot succeed, and the message has to name the file, without its folder.
                QFile::remove(temp + "/previous-0");  // the backup is gone too
                throw std::runtime_error("disk full");
            }
            atomic_move(from, to);
        };
        QCOMPARE(
            recording_error_of([&] {
                _publish(temp, staged, temp + "/video.mp4", dir.path() + "/v.mp4", failVideo);
            }),
            QString(
                "Video publication failed; previous video was preserved; sidecar rollback failed: "
                "v.recording.json"));
    }

    void oversized_earlier_sidecar_is_not_replaced() {
        QTemporaryDir dir;
        const QString temp = dir.path() + "/tmp";
        QDir().mkdir(temp);
        write_file(temp + "/receipt.json", "new");
        write_file(temp + "/video.mp4", "new video");
        QFile big(dir.path() + "/v.recording.json");
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte more than 32 MiB (32 * 1024 * 1024 = 33554432). Resizing sets the length
        // without the test having to write that much data.
        QVERIFY(big.resize(33554433));
        big.close();
        QCOMPARE(recording_error_of([&] {
                     _publish(temp, {{temp + "/receipt.json", dir.path() + "/v.recording.json"}},
                              temp + "/video.mp4", dir.path() + "/v.mp4");
                 }),
                 QString("Existing video sidecar exceeds its replacement limit"));
        // The refusal has to come before the video is moved, or a new video would stand beside an
        // old sidecar.
        QVERIFY(!QFile::exists(dir.path() + "/v.mp4"));
    }

    void caption_times() {
        QCOMPARE(vtt_time(0), QString("00:00:00.000"));
        // A time before the start is held at zero.
        QCOMPARE(vtt_time(-5), QString("00:00:00.000"));
        QCOMPARE(vtt_time(1000.5), QString("00:00:01.000"));  // ties to even
        QCOMPARE(vtt_time(1001.5), QString("00:00:01.002"));
        // 3723004 ms is 1 hour, 2 minutes, 3 seconds and 4 ms. Hours have at least two digits and
        // grow to three from 100 hours on.
        QCOMPARE(vtt_time(3723004), QString("01:02:03.004"));
        QCOMPARE(vtt_time(360000000), QString("100:00:00.000"));
    }

    void caption_text_never_ends_a_cue_early() {
        // The recording is put together by hand, because the timeline and the captions need only
        // its duration and prompts, not files on disk.
        auto r = std::make_shared<Recording>();
        r->duration_ms = 2000;
        Prompt p;
        p.prompt_id = "p";
        // A blank line ends a cue in WebVTT, and a line with the arrow would then read as the
        // timing of a new one. Blank lines and carriage returns must go and the arrow must be
        // replaced, while the other line breaks stay.
        p.text = "first\n\n00:00:00.000 --> 00:00:09.000\r\n\r\nlast";
        r->prompts.push_back(p);
        const Timeline t = build_timeline(*r);
        QCOMPARE(QString::fromUtf8(captions_vtt(*r, t)),
                 QString("WEBVTT\n\n1\n00:00:00.000 --> 00:00:02.000\nfirst\n00:00:00.000 → "
                         "00:00:09.000\nlast\n"));
    }
};

int main(int argc, char** argv) {
    // Exporting paints text through compose_frame, which refuses to work until this object exists.
    QGuiApplication app(argc, argv);
    ExportTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_recording_export.moc"

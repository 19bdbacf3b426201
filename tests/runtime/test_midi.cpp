// Standard MIDI files in and out of the writer: files made by other programs
// (abc2midi, csvmidi) read as the notes they hold, our own files read back by
// midicsv and by ourselves unchanged, and hostile files refused with a reason.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "midi_codec.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {

// MIDI files store numbers with the high byte first. Each cast keeps the low eight bits of the
// shifted value, so 6 becomes 00 00 00 06.
QByteArray u32(std::uint32_t v) {
    QByteArray b;
    b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    return b;
}

// A file from a header (format, division) and raw track bodies.
QByteArray smf(int format, int division, const QList<QByteArray>& tracks) {
    // The length 6 covers three 16-bit fields: format, track count and division. With the tag and
    // the length itself the header is 14 bytes, so the first track chunk starts at offset 14.
    QByteArray out = "MThd" + u32(6);
    out.append(char(0)).append(char(format));
    out.append(char(0)).append(char(tracks.size()));
    out.append(char(division >> 8)).append(char(division & 0xFF));
    // The length written is the real size of the body, so a malformed body still sits in a
    // well-formed chunk. Rows that need a wrong chunk length cut or add bytes afterwards.
    for (const QByteArray& t : tracks) out += "MTrk" + u32(std::uint32_t(t.size())) + t;
    return out;
}

// A program that cannot be started gives a "not started" text in place of its output. The exit
// code and the error stream are not looked at, so callers judge by the output or by the file the
// program wrote.
QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) return "not started: " + program.toUtf8();
    p.write(input);
    // Closing the channel signals the end of input. A program that reads its input to the end
    // would otherwise wait until the time limit.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

// A file written by csvmidi from its text form.
QByteArray from_csv(const QString& csv) {
    QTemporaryDir dir;
    const QString in = dir.path() + "/in.csv", out = dir.path() + "/out.mid";
    QFile f(in);
    f.open(QIODevice::WriteOnly);
    f.write(csv.toUtf8());
    // Closing flushes the text to disk before csvmidi opens the file.
    f.close();
    run("csvmidi", {in, out});
    QFile m(out);
    // If csvmidi wrote no file this open fails and the result is empty, which the caller catches
    // by looking for MThd. The bytes are read before dir goes out of scope and removes the folder.
    m.open(QIODevice::ReadOnly);
    return m.readAll();
}

// Pitches come out track by track, so with several tracks the order is not the order in time.
std::vector<std::int64_t> pitches(const MusicDocument& doc) {
    std::vector<std::int64_t> out;
    for (const MusicTrack& t : doc.tracks)
        for (const MusicNote& n : t.notes) out.push_back(n.pitch);
    return out;
}

}  // namespace

// Some tests run abc2midi, csvmidi and midicsv, which must be on the path. The others build their
// bytes with smf() and need no outside program.
class MidiTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void reads_an_abc2midi_tune() {
        QTemporaryDir dir;
        QFile abc(dir.path() + "/t.abc");
        QVERIFY(abc.open(QIODevice::WriteOnly));
        // The tempo of 100 quarter notes a minute is 60,000,000 / 100 = 600,000 microseconds per
        // quarter. The tune is six quarter notes in two 3/4 bars, from C (60) up to A (69).
        abc.write("X:1\nT:Scale\nM:3/4\nL:1/4\nQ:1/4=100\nK:C\nC D E | F G A |\n");
        abc.close();
        run("abc2midi", {dir.path() + "/t.abc", "-o", dir.path() + "/t.mid"});
        QFile mid(dir.path() + "/t.mid");
        QVERIFY2(mid.open(QIODevice::ReadOnly), "abc2midi wrote no file");
        const MidiImport in = read_midi(mid.readAll());
        QCOMPARE(pitches(in.document), (std::vector<std::int64_t>{60, 62, 64, 65, 67, 69}));
        QCOMPARE(in.document.meters.front().numerator, 3);
        QCOMPARE(in.document.meters.front().denominator, 4);
        QCOMPARE(in.document.tempos.front().us_per_quarter, 600000);
        // Each quarter note starts one quarter after the one before it.
        const MusicTrack& track = in.document.tracks.front();
        // The distance is compared with the document's own ppq, as abc2midi chooses the
        // resolution. The loop starts at 1 because the first note has none before it.
        for (std::size_t i = 1; i < track.notes.size(); ++i)
            QCOMPARE(track.notes[i].tick - track.notes[i - 1].tick, in.document.ppq);
    }

    void reads_what_csvmidi_writes_data() {
        // A body must bring its own End_track, since the frame put around it in the test adds just
        // the end of the file.
        QTest::addColumn<QString>("body");  // track 1 records after its Start_track
        QTest::addColumn<QString>("expect");
        QTest::addColumn<int>("warnings");
        QTest::newRow("program and name at the start")
            << "1, 0, Title_t, \"Lead\"\n1, 0, Program_c, 0, 33\n1, 0, Note_on_c, 0, 60, 90\n"
               "1, 480, Note_off_c, 0, 60, 0\n1, 480, End_track\n"
            << "name=Lead channel=0 program=33 notes=60@0+480" << 0;
        // The track stands on channel 2, so the note on channel 2 carries no channel of its own
        // and the one on channel 5 is marked /ch5.
        QTest::newRow("second channel keeps its own channel")
            << "1, 0, Note_on_c, 2, 60, 90\n1, 0, Note_on_c, 5, 64, 90\n1, 240, Note_off_c, 2, 60, "
               "0\n"
               "1, 240, Note_off_c, 5, 64, 0\n1, 240, End_track\n"
            << "name= channel=2 program=0 notes=60@0+240 64@0+240/ch5" << 0;
        QTest::newRow("release velocity of a note-off is kept")
            << "1, 0, Note_on_c, 0, 60, 90\n1, 100, Note_off_c, 0, 60, 77\n1, 100, End_track\n"
            << "name= channel=0 program=0 notes=60@0+100/rel77" << 0;
        QTest::newRow("a silent note-on ends a note")
            << "1, 0, Note_on_c, 0, 60, 90\n1, 100, Note_on_c, 0, 60, 0\n1, 100, End_track\n"
            << "name= channel=0 program=0 notes=60@0+100" << 0;
        // The note has no end event, so it runs to the end of the track: 300 - 0 = 300 ticks, with
        // one warning.
        QTest::newRow("a note never ended ends with its track")
            << "1, 0, Note_on_c, 0, 60, 90\n1, 300, Control_c, 0, 7, 100\n1, 300, End_track\n"
            << "name= channel=0 program=0 notes=60@0+300" << 1;
        // The end at 50 closes the note begun at 0, and the end at 70 closes the one begun at 10,
        // giving lengths 50 and 60. Closing the newest first would give 70 and 40.
        QTest::newRow("same key twice ends first in, first out")
            << "1, 0, Note_on_c, 0, 60, 90\n1, 10, Note_on_c, 0, 60, 80\n1, 50, Note_off_c, 0, 60, "
               "0\n"
               "1, 70, Note_off_c, 0, 60, 0\n1, 70, End_track\n"
            << "name= channel=0 program=0 notes=60@0+50 60@10+60" << 0;
        // Key 61 ends without having begun. It must neither become a note nor stop the notes after
        // it from being read.
        QTest::newRow("a stray note end is left out with a warning")
            << "1, 0, Note_off_c, 0, 61, 0\n1, 0, Note_on_c, 0, 60, 90\n1, 10, Note_off_c, 0, 60, "
               "0\n"
               "1, 10, End_track\n"
            << "name= channel=0 program=0 notes=60@0+10" << 1;
    }
    void reads_what_csvmidi_writes() {
        QFETCH(QString, body);
        QFETCH(QString, expect);
        QFETCH(int, warnings);
        // The header declares format 1, two tracks and 480 ticks per quarter. Track 0 holds just
        // the tempo; the row's body becomes the rest of track 1.
        const QString csv =
            "0, 0, Header, 1, 2, 480\n0, 0, Start_track\n0, 0, Tempo, 500000\n0, 0, End_track\n"
            "1, 0, Start_track\n" +
            body + "0, 0, End_of_file\n";
        const QByteArray bytes = from_csv(csv);
        QVERIFY2(bytes.startsWith("MThd"), "csvmidi wrote no file");
        const MidiImport in = read_midi(bytes);
        QCOMPARE(in.document.tracks.size(),
                 std::size_t(1));  // the conductor track holds only the map
        const MusicTrack& t = in.document.tracks.front();
        QStringList notes;
        for (const MusicNote& n : t.notes) {
            QString s = QString("%1@%2+%3").arg(n.pitch).arg(n.tick).arg(n.duration);
            // A note has a channel here when it differs from its track's. A release velocity of 0
            // is printed like a missing one, so rows with plain note-offs need no suffix.
            if (n.channel) s += QString("/ch%1").arg(*n.channel);
            if (n.release_velocity && *n.release_velocity)
                s += QString("/rel%1").arg(*n.release_velocity);
            notes << s;
        }
        const QString got = QString("name=%1 channel=%2 program=%3 notes=%4")
                                .arg(QString::fromStdString(t.name))
                                .arg(t.channel)
                                .arg(t.program)
                                .arg(notes.join(' '));
        QCOMPARE(got, expect);
        QCOMPARE(int(in.warning_count), warnings);

        // Written and read again, the document is the same; midicsv reads our file too.
        const QByteArray written = write_midi(in.document);
        const MidiImport again = read_midi(written);
        QCOMPARE(pitches(again.document), pitches(in.document));
        // The counts must match before the loop, which uses the same index in both lists.
        QCOMPARE(again.document.tracks.front().notes.size(), t.notes.size());
        for (std::size_t i = 0; i < t.notes.size(); ++i) {
            const MusicNote& a = t.notes[i];
            const MusicNote& b = again.document.tracks.front().notes[i];
            QCOMPARE(b.tick, a.tick);
            QCOMPARE(b.duration, a.duration);
            QCOMPARE(b.velocity, a.velocity);
            // The optional values are compared whole, so a note without a channel of its own must
            // come back without one.
            QCOMPARE(b.channel, a.channel);
            QCOMPARE(b.release_velocity, a.release_velocity);
        }
        QCOMPARE(again.document.tracks.front().program, t.program);
        QCOMPARE(again.document.tempos, in.document.tempos);
        QCOMPARE(again.document.length_ticks, in.document.length_ticks);
        QTemporaryDir dir;
        QFile out(dir.path() + "/ours.mid");
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(written);
        out.close();
        const QByteArray csvBack = run("midicsv", {out.fileName()});
        // Every note is one start and one end (a note-off or a silent note-on).
        QCOMPARE(int(csvBack.count("Note_on_c") + csvBack.count("Note_off_c")),
                 int(t.notes.size()) * 2);
        // This record closes midicsv's output, so finding it shows that the file was read through
        // to its end.
        QVERIFY(csvBack.contains("End_of_file"));
    }

    // Bytes our reader must take as other programs write them.
    void running_status_and_the_default_maps() {
        QByteArray t;
        // The lengths are given because the data begins with a zero byte, where a plain C string
        // would end.
        t.append("\x00\x90\x3C\x40", 4);  // note-on C4
        t.append("\x00\x3E\x40", 3);      // running status: note-on D4
        // 0x60 is a wait of 96 ticks. The status is still the note-on 0x90, so velocity 0 is what
        // ends the key.
        t.append("\x60\x3C\x00", 3);      // 96 ticks later, both end (running status)
        t.append("\x00\x3E\x00", 3);
        t.append("\x00\xFF\x2F\x00", 4);
        const MidiImport in = read_midi(smf(0, 96, {t}));
        QCOMPARE(pitches(in.document), (std::vector<std::int64_t>{60, 62}));
        QCOMPARE(in.document.tracks.front().notes.front().duration, 96);
        QCOMPARE(in.document.ppq, 96);
        // The track has no tempo or meter event, so the document gets the MIDI defaults: 500,000
        // microseconds per quarter (120 a minute) and 4/4.
        QCOMPARE(in.document.tempos.size(), std::size_t(1));
        QCOMPARE(in.document.tempos.front().us_per_quarter, 500000);
        QCOMPARE(in.document.meters.front().numerator, 4);
        QCOMPARE(in.warning_count, std::size_t(0));
    }

    void refuses_hostile_files_data() {
        // A zero wait and the end-of-track event. Most rows append it so that the fault they are
        // named for is the one reported.
        QByteArray end("\x00\xFF\x2F\x00", 4);
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("no header")
            << QByteArray("RIFF0000WAVEfmt ") << "The standard MIDI file header is missing";
        // One byte short of the 14-byte header, although the tag itself is right.
        QTest::newRow("13 bytes") << QByteArray("MThd\0\0\0\6\0\0\0\1\0", 13)
                                  << "The standard MIDI file header is missing";
        QTest::newRow("format 2") << smf(2, 96, {end})
                                  << "Only MIDI files of format 0 and 1 are supported";
        // The top bit of the division is set (0xE7 in the high byte), which marks frame-based
        // timing instead of ticks per quarter.
        QTest::newRow("SMPTE timing")
            << smf(0, 0xE728, {end}) << "MIDI files timed in SMPTE frames are not supported";
        QTest::newRow("no ticks") << smf(0, 0, {end})
                                  << "The MIDI file has no ticks per quarter note";
        QTest::newRow("no track") << smf(0, 96, {}) << "The MIDI file has no tracks";
        // Each byte with its top bit set says another follows, and a number may take four bytes at
        // most. The fourth 0x81 asks for a fifth.
        QTest::newRow("five-byte number")
            << smf(0, 96, {QByteArray("\x81\x81\x81\x81\x01\x90\x3C\x40", 8) + end})
            << "The MIDI file has a malformed variable-length number";
        QTest::newRow("data before any status") << smf(0, 96, {QByteArray("\x00\x3C\x40", 3) + end})
                                                << "The MIDI file has data without a status byte";
        // The velocity byte is missing, and no end event is appended, since its first byte would
        // be taken as the velocity.
        QTest::newRow("event cut by the chunk") << smf(0, 96, {QByteArray("\x00\x90\x3C", 3)})
                                                << "The MIDI file ends in the middle of a track";
        // The event announces 0x7F = 127 bytes and the chunk holds one more.
        QTest::newRow("meta longer than its chunk")
            << smf(0, 96, {QByteArray("\x00\xFF\x01\x7F\x41", 5)})
            << "The MIDI file ends in the middle of a track";
        QTest::newRow("system message")
            << smf(0, 96, {QByteArray("\x00\xF2\x00\x00", 4) + end})
            << "The MIDI file has a system message that files cannot hold";
        // The velocity is 0x90, but data bytes must stay below 0x80.
        QTest::newRow("status byte as data")
            << smf(0, 96, {QByteArray("\x00\x90\x3C\x90", 4) + end})
            << "The MIDI file has a malformed channel message";
        // FF FF FF 7F is 268,435,455, the largest number four bytes can hold. It is well formed,
        // so the refusal comes from the length of the song.
        QTest::newRow("beyond the longest song")
            << smf(0, 96, {QByteArray("\xFF\xFF\xFF\x7F\x90\x3C\x40\x01\x3C\x00", 10) + end})
            << "The MIDI file is longer than the largest supported length";
        QList<QByteArray> many;
        // Each track holds a real note, so the limit of 32 tracks is what stops the file, one past
        // it.
        for (int i = 0; i < 33; ++i) many << QByteArray("\x00\x90\x3C\x40\x10\x3C\x00", 7) + end;
        QTest::newRow("33 tracks") << smf(1, 96, many) << "The MIDI file has more than 32 tracks";
        // The track declares four bytes. All four are cut off and two put back, so the chunk is
        // two bytes short.
        QTest::newRow("track length past the end")
            << smf(0, 96, {end}).chopped(4) + end.left(2)
            << "A chunk of the MIDI file runs past the end of the file";
        // The declared header length reaches far beyond the file, so no room is left for a track
        // chunk and the file counts as having none.
        QTest::newRow("header length past the end")
            << QByteArray("MThd") + u32(0xFFFFFFF0) + QByteArray("\0\0\0\1\0\x60", 6)
            << "The MIDI file has no tracks";
        // The readable track before it does not save the file: a chunk of unknown type must fit
        // too.
        QTest::newRow("unknown chunk past the end")
            << smf(0, 96, {end}) + "XFIL" + u32(1000000) + "abc"
            << "A chunk of the MIDI file runs past the end of the file";
        // A chunk header takes eight bytes, four of tag and four of length; the six here do not
        // make a chunk.
        QTest::newRow("chunk header cut")
            << smf(0, 96, {}) + QByteArray("MTrk\0\0", 6) << "The MIDI file has no tracks";
        QList<QByteArray> empty;
        for (int i = 0; i < 257; ++i) empty << end;
        // Empty tracks are not refused by the limit of 32, so chunks have a limit of their own.
        // smf() writes the count's low byte, so this header declares 1 and the check has to count
        // the chunks themselves.
        QTest::newRow("257 track chunks, all empty")
            << smf(1, 96, empty) << "The MIDI file has more than 256 track chunks";
        QTest::newRow("four-byte number then a fifth")
            << smf(0, 96, {QByteArray("\xFF\xFF\xFF\xFF\x7F\x90\x3C\x40", 8) + end})
            << "The MIDI file has a malformed variable-length number";
        // A meta event leaves no running status behind, so 3C 40 after it has no status to belong
        // to.
        QTest::newRow("running status after a meta event")
            << smf(0, 96, {QByteArray("\x00\xFF\x01\x01\x41\x00\x3C\x40", 8) + end})
            << "The MIDI file has data without a status byte";
        QTest::newRow("running status after a sysex")
            << smf(0, 96, {QByteArray("\x00\xF0\x01\xF7\x00\x3C\x40", 7) + end})
            << "The MIDI file has data without a status byte";
        // 8F FF FF 7F is a valid number, 33,554,431, but a single byte is left in the chunk.
        QTest::newRow("meta length past the chunk")
            << smf(0, 96, {QByteArray("\x00\xFF\x01\x8F\xFF\xFF\x7F\x41", 8)})
            << "The MIDI file ends in the middle of a track";
    }
    void refuses_hostile_files() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        try {
            read_midi(bytes);
            QFAIL("a hostile file was read");
        } catch (const MidiError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    // The header's track count is only compared, never used to reserve
    // anything: the most it can declare reads as the one track there is.
    void declared_track_count_is_not_trusted() {
        const QByteArray end("\x00\xFF\x2F\x00", 4);
        QByteArray bytes = smf(1, 96, {QByteArray("\x00\x90\x3C\x40\x10\x3C\x00", 7) + end});
        // Bytes 10 and 11 are the track count, after the eight bytes of tag and length and the two
        // of format. Both set to 0xFF declare 65,535 tracks.
        bytes[10] = char(0xFF);
        bytes[11] = char(0xFF);
        const MidiImport read = read_midi(bytes);
        QCOMPARE(read.document.tracks.size(), std::size_t(1));
        QCOMPARE(pitches(read.document), std::vector<std::int64_t>{60});
        QVERIFY(std::find(read.warnings.begin(), read.warnings.end(),
                          "The MIDI file holds a different number of tracks than it declares") !=
                read.warnings.end());
    }

    void every_kept_event_is_written_back() {
        QByteArray t;
        t.append(
            "\x00\xFF\x03\x04"
            "Bass",
            8);                                   // track name
        // The low half of the status byte counts channels from 0, so 0xC1 is channel 2 to a
        // musician and 1 in track.channel.
        t.append("\x00\xC1\x21", 3);              // program 33 on channel 2
        t.append("\x00\xB1\x07\x64", 4);          // volume
        t.append("\x00\xF0\x03\x7E\x09\xF7", 6);  // a system exclusive message
        t.append("\x00\x91\x28\x50", 4);
        t.append("\x30\xE1\x00\x40", 4);  // pitch bend
        t.append("\x30\x81\x28\x40", 4);
        t.append("\x00\xFF\x2F\x00", 4);
        const MidiImport in = read_midi(smf(0, 96, {t}));
        const MusicTrack& track = in.document.tracks.front();
        QCOMPARE(track.channel, 1);
        QCOMPARE(track.program, 0x21);
        QCOMPARE(QString::fromStdString(track.name), QString("Bass"));
        QVERIFY(track.events);
        // Five matches what the track holds besides its note and its end: name, program, volume,
        // system exclusive and pitch bend.
        QCOMPARE(track.events->size(), std::size_t(5));
        const MidiImport again = read_midi(write_midi(in.document));
        // The name and program are in fields as well as events. A writer that put them out from
        // both would not give the same track back.
        QCOMPARE(again.document.tracks.front(), track);
    }
};

QTEST_GUILESS_MAIN(MidiTest)
#include "test_midi.moc"

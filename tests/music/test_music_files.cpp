/*
 * Exercises the two file boundaries of the music code: stage_midi, which copies a picked MIDI file
 * into a project, and publish_music_export, which writes checked bytes to a chosen output path.
 * The cases work on real files in temporary directories, so no state passes from one to the next.
 * Refusals are turned into strings by refusal(), which lets the table-driven cases compare outcome
 * and message in a single step. After the call, the cases look at what is left on disk, because a
 * refused call must leave neither a final file nor a temporary one.
 */
#include <unistd.h>

#include <QtTest>

#include "base/json.h"
#include "music/files/music_files.h"
#include "music/music_contract.h"
#include "store/session_error.h"
#include "support/test_files.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {
// Folds three outcomes into one string: the message source of a SessionError, the marker
// "<contract>" for a MusicContractError, or an empty result when nothing is thrown. Other
// exception types pass through and fail the test.
QString refusal(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const SessionError& e) {
        return e.message().source();
    } catch (const MusicContractError&) {
        return "<contract>";
    }
    // A null QString compares equal to "", so table rows can write "" as the message for an
    // accepted call.
    return QString();
}
QStringList files_below(const QString& dir) {
    QStringList out;
    // Hidden and system entries are included so that a leftover temporary file with a leading dot
    // is counted too.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}
// A real standard MIDI file made from ABC notation by abc2midi.
QByteArray real_midi(const QString& dir) {
    write(dir + "/tune.abc", "X:1\nT:t\nM:4/4\nL:1/8\nK:C\nCDEF GABc|\n");
    QProcess p;
    p.start("abc2midi", {dir + "/tune.abc", "-o", dir + "/tune.mid"});
    // waitForFinished also returns false when the program could not be started. The empty result
    // then fails the caller's "MThd" check, so a machine without abc2midi gets a failure and not a
    // skip.
    if (!p.waitForFinished(30000) || !QFileInfo::exists(dir + "/tune.mid")) return {};
    return read(dir + "/tune.mid");
}
}  // namespace

class MusicFilesTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void stage_real_midi() {
        QTemporaryDir project, picks;
        const QByteArray midi = real_midi(picks.path());
        QVERIFY2(midi.startsWith("MThd"), "abc2midi is required");
        // The upper-case extension must be accepted, and the name must reach the staged path
        // unchanged.
        write(picks.path() + "/Song.MID", midi);
        const StagedMidi a = stage_midi(project.path(), picks.path() + "/Song.MID");
        const StagedMidi b = stage_midi(project.path(), picks.path() + "/Song.MID");
        QVERIFY(a.src.startsWith("in/music-inputs/") && a.src.endsWith("/Song.MID"));
        QVERIFY(a.src != b.src);  // a new folder per import
        QCOMPARE(read(a.staged_path), midi);
        QCOMPARE(files_below(project.path()).size(), 2);  // no temporary names left
    }

    // A project folder that is gone is reported in the intake's own error
    // type, with the system's words as its text.
    void missing_project_is_a_session_error() {
        QTemporaryDir picks;
        // The explicit length is needed because the literal contains NUL bytes; without it the
        // array would end after "MThd" and hold 4 bytes instead of 14.
        write(picks.path() + "/a.mid", QByteArray("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14));
        const QString gone = picks.path() + "/no-such-project";
        try {
            stage_midi(gone, picks.path() + "/a.mid");
            QFAIL("staging into a missing project succeeded");
        } catch (const SessionError& e) {
            QCOMPARE(e.message().text(), gone + ": No such file or directory");
        }
    }

    void intake_refusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // The content is 14 bytes with the right signature, so only the .kar extension can cause
        // this refusal.
        QTest::newRow("kar") << "song.kar" << QByteArray("MThd0000000000")
                             << "MIDI 파일을 선택하세요.";
        // 13 and 14 bytes sit on either side of the lower size limit. The 14-byte row has plain
        // '0' characters after "MThd" and is still accepted, so intake does not parse the header
        // fields.
        QTest::newRow("13 bytes") << "a.mid" << QByteArray("MThd000000000")
                                  << "16 MiB 이하의 일반 MIDI 파일을 선택하세요.";
        QTest::newRow("14 bytes") << "a.midi" << QByteArray("MThd0000000000") << "";
        // At 14 bytes this passes the size limit and reaches the signature check.
        QTest::newRow("RIFF") << "a.mid" << QByteArray("RIFF0000000000")
                              << "표준 MIDI 파일의 헤더가 없습니다.";
    }
    void intake_refusals() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir project, picks;
        write(picks.path() + "/" + name, content);
        QCOMPARE(refusal([&] { stage_midi(project.path(), picks.path() + "/" + name); }), message);
        const QStringList left = files_below(project.path());
        if (message.isEmpty())
            QCOMPARE(left.size(), 1);
        else
            QCOMPARE(left, QStringList());  // nothing under a final name, no temporary file
    }

    void linked_pick_is_refused() {
        QTemporaryDir project, picks, other;
        write(picks.path() + "/a.mid", "MThd0000000000");
        // The link is the parent directory, not the picked file, so checking only the last path
        // component would miss it.
        QVERIFY(QFile::link(picks.path(), other.path() + "/via"));
        QCOMPARE(refusal([&] { stage_midi(project.path(), other.path() + "/via/a.mid"); }),
                 QString("음악 파일 경로의 심볼릭 링크는 허용하지 않습니다."));
    }

    void export_rules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("content");  // "doc": a valid music document
        QTest::addColumn<QString>("message");
        QTest::newRow("midi") << "out/song.mid"
                              << "midi"
                              << "MThd0000000000"
                              << "";
        QTest::newRow("midi without header") << "out/song.midi"
                                             << "midi"
                                             << "RIFF0000000000"
                                             << "Verified MIDI export has no standard MIDI header";
        QTest::newRow("midi to json") << "out/song.json"
                                      << "midi"
                                      << "MThd0000000000"
                                      << "Music exports require .mid/.midi or .json";
        QTest::newRow("notes.json") << "out/notes.json"
                                    << "music"
                                    << "doc"
                                    << "음악 원본 파일 이름은 .music.json으로 끝나야 합니다.";
        QTest::newRow("notes.music.json") << "out/notes.music.json"
                                          << "music"
                                          << "doc"
                                          << "";
        QTest::newRow("invalid music") << "out/bad.music.json"
                                       << "music"
                                       << "{\"kind\":\"x\"}"
                                       << "<contract>";
        // The test never creates this folder, so the refusal has to come from the path itself, and
        // the upper-case suffix must count as a bundle.
        QTest::newRow("inside bundle") << "a.TALVENOR/song.mid"
                                       << "midi"
                                       << "MThd0000000000"
                                       << "Choose an output outside editable bundles/session data";
        QTest::newRow("hard-linked target") << "out/linked.mid"
                                            << "midi"
                                            << "MThd0000000000"
                                            << "Choose an ordinary unlinked music output file";
        // Name and bytes would be fine for "midi", which leaves the format string as the only
        // reason to refuse.
        QTest::newRow("unknown format") << "out/a.mid"
                                        << "wav"
                                        << "MThd0000000000"
                                        << "Unsupported or oversized music export";
    }
    void export_rules() {
        QFETCH(QString, name);
        QFETCH(QString, format);
        QFETCH(QString, content);
        QFETCH(QString, message);
        QTemporaryDir d;
        write(d.path() + "/out/linked.mid", "old");
        // A second name gives linked.mid a link count of 2, which the "hard-linked target" row
        // relies on. The set-up runs for every row, so out/ already exists for the others.
        QCOMPARE(::link(QFile::encodeName(d.path() + "/out/linked.mid").constData(),
                        QFile::encodeName(d.path() + "/out/other.mid").constData()),
                 0);
        const QByteArray bytes =
            content == "doc" ? QByteArray::fromStdString(to_json(new_music_document()).dump())
                             : content.toUtf8();
        QCOMPARE(refusal([&] { publish_music_export(d.path() + "/" + name, format, bytes); }),
                 message);
        if (message.isEmpty()) QCOMPARE(read(d.path() + "/" + name), bytes);
        // Holds for accepted and refused rows alike: an export may not touch a neighbouring file
        // or write through the hard link.
        QCOMPARE(read(d.path() + "/out/linked.mid"), QByteArray("old"));
        // The pattern starts with a dot, so without QDir::Hidden a leftover temporary file would
        // not be listed and the check would pass regardless.
        QCOMPARE(QDir(d.path() + "/out")
                     .entryList(QStringList{".talvenor-music-*"}, QDir::Files | QDir::Hidden),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(MusicFilesTest)
#include "test_music_files.moc"

/*
 * Runs stage_audio and publish_audio_export against real files in throwaway folders and compares
 * the resulting paths, bytes, permissions and refusal messages. Small builders make WAV and noise
 * bytes, a row table pairs input with the expected message, and a test body writes the input,
 * makes the call and compares. An empty message stands for success. Several tests finish by
 * scanning the folder tree for temporary names, so both successful and refused calls must clean up
 * after themselves. The tests depend on the ALSA sample sound and on a lame binary on the path.
 */
#include <unistd.h>

#include <QtTest>

#include "audio/files/audio_files.h"
#include "store/session_error.h"
#include "store/wav_check.h"
#include "support/refusal.h"
#include "support/test_files.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

const QString kRealWav = "/usr/share/sounds/alsa/Front_Center.wav";

// Builds a 44-byte header followed by frames of 0x01 bytes. A claimFrames of zero or more changes
// only the sizes written in the header, which is how a cut-short file is made: wav(48000, 2, 16,
// 10, 20) claims 80 data bytes but carries 40, 84 bytes in total.
QByteArray wav(int rate, int channels, int bits, int frames, int claimFrames = -1,
               quint16 tag = 1) {
    QByteArray h;
    auto u32 = [&](quint32 v) {
        // RIFF numbers are little-endian, so the lowest byte goes first whatever the host's byte
        // order.
        for (int i = 0; i < 4; ++i) h.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](quint16 v) {
        h.append(char(v & 0xff));
        h.append(char(v >> 8));
    };
    // Whole bytes per frame: 2 channels of 16 bits give 4, and 2 channels of 4 bits give 1. The
    // division rounds down, so channels * bits must reach at least 8 for any payload to be
    // written.
    const int block = channels * bits / 8;
    const quint32 data = quint32((claimFrames < 0 ? frames : claimFrames) * block);
    h.append("RIFF");
    // The RIFF size leaves out its own 8 leading bytes, so it is the 44-byte header less 8, plus
    // the data.
    u32(36 + data);
    h.append("WAVEfmt ");
    u32(16);
    u16(tag);
    u16(quint16(channels));
    u32(quint32(rate));
    u32(quint32(rate * block));
    u16(quint16(block));
    u16(quint16(bits));
    h.append("data");
    u32(data);
    h.append(QByteArray(frames * block, '\x01'));
    return h;
}
// Bytes without any frame sync, the same on every run.
QByteArray noise(int size) {
    QByteArray out(size, '\0');
    // The fixed seed makes the bytes repeatable, and the unsigned arithmetic simply wraps on
    // overflow.
    quint32 x = 12345;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        // Masking with 0x7f keeps each byte below 0x80. An MPEG frame sync starts with 0xff, so
        // none can appear by chance.
        c = char((x >> 16) & 0x7f);
    }
    return out;
}
// Leftover temporary names anywhere below a folder.
QStringList temporaries(const QString& dir) {
    QStringList out;
    // Hidden entries must be listed, because one of the names looked for below begins with a dot.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        if (name.endsWith(".part") || name.startsWith(".talvenor-audio-")) out << name;
    }
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test and pairs a slot with the one named the same plus
// _data, which supplies its rows. Renaming one of a pair without the other breaks the link.
class AudioFilesTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void stage_real_wav() {
        QTemporaryDir project, picks;
        const QString pick = picks.path() + "/Voice.WAV";  // upper-case extension is a WAV too
        QVERIFY(QFile::copy(kRealWav, pick));
        const StagedAudio staged = stage_audio(project.path(), pick);
        QVERIFY(staged.path.startsWith("in/audio-inputs/"));
        QVERIFY(staged.path.endsWith("/Voice.WAV"));
        // A WAV is stored as it is, so there is no separate original and no decoder to record.
        QVERIFY(!staged.original_path && !staged.provenance);
        QCOMPARE(read(project.path() + "/" + staged.path), read(kRealWav));
        // Qt keeps owner, user, group and other rights in one hex digit each, and the mask covers
        // all four. Equality therefore also proves that group and others have no access and that
        // no execute bit is set.
        QCOMPARE(QFileInfo(staged.staged_path).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);
        // Two imports of the same file land in different folders.
        const StagedAudio again = stage_audio(project.path(), pick);
        QVERIFY(again.path != staged.path);
        QCOMPARE(temporaries(project.path()), QStringList());
    }

    void decode_real_mp3_data() {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("frames only") << QStringList{};
        // With a tag in front, the file begins with "ID3" and not with a frame sync, so intake has
        // to accept both openings.
        QTest::newRow("behind an ID3v2 tag")
            << QStringList{"--add-id3v2", "--pad-id3v2", "--tt", "Voice"};
    }
    void decode_real_mp3() {
        QFETCH(QStringList, options);
        QTemporaryDir project, picks;
        const QString mp3 = picks.path() + "/voice.mp3";
        QProcess lame;
        lame.start("lame", QStringList{"--quiet"} + options + QStringList{kRealWav, mp3});
        QVERIFY2(lame.waitForFinished(60000) && lame.exitCode() == 0, "lame is required");
        const StagedAudio staged = stage_audio(project.path(), mp3);
        QVERIFY(staged.path.endsWith("/decoded.wav"));
        // The picked MP3 is kept under its own name in the same folder as the decoded WAV.
        QCOMPARE(*staged.original_path, QString(staged.path).replace("decoded.wav", "voice.mp3"));
        QCOMPARE(QString::fromStdString((*staged.provenance)["decoder"]),
                 QString("Qt QAudioDecoder"));
        QCOMPARE(QString::fromStdString((*staged.provenance)["version"]), QString(qVersion()));
        const QByteArray decoded = read(staged.staged_path);
        const auto facts = read_wav_facts(decoded);
        QVERIFY(facts);
        QCOMPARE(facts->sample_rate, 48000);
        QCOMPARE(facts->channels, 2);
        QCOMPARE(facts->sample_width, 2);
        // Each frame is 2 channels of 2 bytes. The exact size shows a plain 44-byte header with no
        // further chunks and no missing data.
        QCOMPARE(qint64(decoded.size()), 44 + facts->frames * 4);
        // The source has 68545 frames at 48 kHz; MP3 adds at most a few frames of padding.
        QVERIFY2(facts->frames >= 68545 - 1152 && facts->frames <= 68545 + 3 * 1152,
                 qPrintable(QString::number(facts->frames)));
        QCOMPARE(temporaries(project.path()), QStringList());
    }

    void intake_refusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        const QString size = "64 MiB 이하의 일반 WAV 또는 MP3 파일을 선택하세요.";
        QTest::newRow("wrong extension")
            << "a.ogg" << QByteArray(20, 'x') << "WAV 또는 MP3 파일을 선택하세요.";
        // One byte short of the 12 that "RIFF", the size and "WAVE" take up. Too small gets the
        // same message as too large.
        QTest::newRow("11 bytes") << "a.wav" << QByteArray("RIFF0000WAV") << size;
        QTest::newRow("not WAVE") << "a.WAV" << QByteArray("RIFF0000AVI xxxxxxxx")
                                  << "지원하는 RIFF WAV 헤더가 없습니다.";
        // The sync needs the top three bits of the second byte set, and 0x1f has them clear. The
        // explicit length of 12 keeps the zero bytes, where a plain string would stop at the
        // first.
        QTest::newRow("mp3 bad sync")
            << "a.mp3" << QByteArray("\xff\x1f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12)
            << "지원하는 MP3 헤더가 없습니다.";
        // Headers a decoder recognises but no audio behind them: refused at once
        // with the decoding message, never by the decoder's time-out.
        const QString failed = "오디오 디코딩에 실패했습니다.";
        const QByteArray frame("\xff\xfb\x90\x64",
                               4);  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes
        QTest::newRow("mp3 sync without audio")
            << "b.mp3" << QByteArray("\xff\xfb\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12)
            << failed;
        // The last four tag bytes give a size of zero, so the noise starts straight after the
        // 10-byte tag header.
        QTest::newRow("ID3 tag then noise")
            << "c.mp3" << QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00", 10) + noise(20000)
            << failed;
        // The first header is valid, but a second one would be due at offset 417, where the noise
        // cannot hold a sync.
        QTest::newRow("one frame header then noise") << "d.mp3" << frame + noise(2000) << failed;
    }
    void intake_refusals() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir project, picks;
        write(picks.path() + "/" + name, content);
        const QString got =
            refusal([&] { stage_audio(project.path(), picks.path() + "/" + name); });
        QCOMPARE(got, message);
        QCOMPARE(temporaries(project.path()), QStringList());
    }

    void size_limits_at_and_beyond() {
        QTemporaryDir project, picks;
        // Sparse files keep the 64 MiB cases cheap.
        for (qint64 size : {MAX_INPUT_BYTES, MAX_INPUT_BYTES + 1}) {
            const QString p = picks.path() + QString("/s%1.wav").arg(size);
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A valid 48-byte WAV comes first so that only the size can decide the result. Growing
            // the file afterwards leaves this header as it was.
            f.write(wav(48000, 2, 16, 1));
            QVERIFY(f.resize(size));
            f.close();
            const QString got = refusal([&] { stage_audio(project.path(), p); });
            QCOMPARE(got, size == MAX_INPUT_BYTES
                              ? QString()
                              : QString("64 MiB 이하의 일반 WAV 또는 MP3 파일을 선택하세요."));
        }
    }

    // A project folder that is gone is reported in the intake's own error
    // type, with the system's words as its text.
    void missing_project_is_a_session_error() {
        QTemporaryDir picks;
        QVERIFY(QFile::copy(kRealWav, picks.path() + "/a.wav"));
        const QString gone = picks.path() + "/no-such-project";
        try {
            stage_audio(gone, picks.path() + "/a.wav");
            QFAIL("staging into a missing project succeeded");
        } catch (const SessionError& e) {
            QCOMPARE(e.message().text(), gone + ": No such file or directory");
        }
    }

    void links_are_refused() {
        QTemporaryDir project, picks, other;
        QVERIFY(QFile::copy(kRealWav, picks.path() + "/a.wav"));
        QVERIFY(QFile::link(picks.path() + "/a.wav", picks.path() + "/l.wav"));
        // The second case hides the link in a parent folder: a.wav itself is a regular file, but
        // the path to it runs through "via". Checking only the last path component would miss it.
        QVERIFY(QFile::link(picks.path(), other.path() + "/via"));
        const QString msg = "오디오 파일 경로의 심볼릭 링크는 허용하지 않습니다.";
        QCOMPARE(refusal([&] { stage_audio(project.path(), picks.path() + "/l.wav"); }), msg);
        QCOMPARE(refusal([&] { stage_audio(project.path(), other.path() + "/via/a.wav"); }), msg);
    }

    void publish_refusals_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        const QString format = "Audio output must be 48 kHz PCM16 mono/stereo";
        QTest::newRow("stereo") << "out/mix.wav" << wav(48000, 2, 16, 10) << "";
        QTest::newRow("mono upper-case") << "out/mix.WAV" << wav(48000, 1, 16, 10) << "";
        QTest::newRow("22050 Hz") << "out/mix.wav" << wav(22050, 2, 16, 10) << format;
        QTest::newRow("8-bit") << "out/mix.wav" << wav(48000, 2, 8, 100) << format;
        QTest::newRow("3 channels") << "out/mix.wav" << wav(48000, 3, 16, 10) << format;
        // The header claims 20 frames and the content holds 10, so the format is accepted and only
        // the length is wrong.
        QTest::newRow("truncated")
            << "out/mix.wav" << wav(48000, 2, 16, 10, 20) << "Truncated audio output";
        QTest::newRow("IMA-ADPCM") << "out/mix.wav" << wav(48000, 2, 4, 10, -1, 0x11) << format;
        // Both the format and the length are wrong here, and the format message is expected, so
        // the format has to be judged before the length. The cut-short 8-bit row pins the same
        // order.
        QTest::newRow("IMA-ADPCM cut short")
            << "out/mix.wav" << wav(48000, 2, 4, 10, 20, 0x11) << format;
        // Rate, channels and bit depth all match the accepted format, so only the format tag can
        // cause the refusal.
        QTest::newRow("16-bit under a float tag")
            << "out/mix.wav" << wav(48000, 2, 16, 10, -1, 3) << format;
        QTest::newRow("8-bit cut short") << "out/mix.wav" << wav(48000, 2, 8, 10, 20) << format;
        QTest::newRow("inside bundle") << "b.Talvenor/mix.wav" << wav(48000, 2, 16, 10)
                                       << "번들 외부의 .wav 출력 파일을 선택하세요.";
        QTest::newRow("not wav name")
            << "out/mix.mp3" << wav(48000, 2, 16, 10) << "번들 외부의 .wav 출력 파일을 선택하세요.";
        // One byte less than the 44-byte header.
        QTest::newRow("too small")
            << "out/mix.wav" << QByteArray(43, 'x') << "Unsupported or oversized audio export";
        QTest::newRow("hard-linked target")
            << "out/linked.wav" << wav(48000, 2, 16, 10) << "일반 오디오 출력 파일을 선택하세요.";
    }
    void publish_refusals() {
        QFETCH(QString, target);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir d;
        write(d.path() + "/out/linked.wav", "old");
        // The POSIX call makes a second hard link to the same file, whereas QFile::link would make
        // a symbolic one. It must succeed, or the hard-linked row would test an ordinary file.
        QCOMPARE(::link(QFile::encodeName(d.path() + "/out/linked.wav").constData(),
                        QFile::encodeName(d.path() + "/out/second.wav").constData()),
                 0);
        const QString got =
            refusal([&] { publish_audio_export(d.path() + "/" + target, "wav", content); });
        QCOMPARE(got, message);
        // Rows that are accepted must publish the content byte for byte.
        if (message.isEmpty()) QCOMPARE(read(d.path() + "/" + target), content);
        // This holds for each row, but matters most for the hard-linked one: a refused export must
        // not have touched the existing file.
        QCOMPARE(read(d.path() + "/out/linked.wav"), QByteArray("old"));
        QCOMPARE(temporaries(d.path()), QStringList());
    }
};

int main(int argc, char** argv) {
    // MP3 decoding needs the FFmpeg media backend, chosen before the application exists.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QCoreApplication app(argc, argv);
    AudioFilesTest test;
    // qExec returns a non-zero value when tests fail, which becomes the exit status a test runner
    // sees.
    return QTest::qExec(&test, argc, argv);
}
#include "test_audio_files.moc"

/*
 * Brings picked audio into a project and sends finished audio out, with path and header checks
 * around the writes. Staging copies the file into a fresh folder and judges the copy: a WAV is
 * used as it is, while an MP3 is decoded beside it under a temporary name and linked into place
 * only when complete. Publishing judges a WAV in memory before it creates folders or writes.
 * Refusals are thrown as SessionError.
 */
#include "audio/files/audio_files.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioFormat>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "audio/mp3_frames.h"
#include "base/safe_file.h"
#include "base/trusted_prefix.h"
#include "base/uuid.h"
#include "store/export_writer.h"
#include "store/publication.h"
#include "store/session_error.h"
#include "store/staged_copy.h"
#include "store/wav_check.h"

namespace talvenor {

namespace {

[[noreturn]] void refuse(const char* source) {
    throw SessionError(QString::fromUtf8(source));
}
[[noreturn]] void refuse_en(const QString& english) {
    throw SessionError(LocalizedText::plain(english));
}

// Builds a 44-byte header: 12 bytes of RIFF, 24 of format and 8 of data. Integers go out low byte
// first by shifting, so the host's byte order does not matter.
QByteArray wav_header(std::uint32_t dataBytes) {
    QByteArray h;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        h.append(char(v & 0xff));
        h.append(char(v >> 8));
    };
    h.append("RIFF");
    // The RIFF size leaves out its own tag and size field, so it is 44 - 8 = 36 plus the samples.
    // For 1000 frames of 4 bytes, dataBytes is 4000 and this field holds 4036.
    u32(36 + dataBytes);
    h.append("WAVEfmt ");
    u32(16);
    u16(1);      // PCM
    u16(2);      // channels
    u32(48000);  // sample rate
    // Bytes per second: 48000 frames of two 2-byte samples give 192000.
    u32(48000 * 4);
    u16(4);   // block align
    u16(16);  // bits
    h.append("data");
    u32(dataBytes);
    return h;
}

}  // namespace

QString ordinary_path(const QString& path) {
    const QString abs = expand_absolute(path);
    if (!is_ordinary_user_path(abs)) refuse("오디오 파일 경로의 심볼릭 링크는 허용하지 않습니다.");
    return abs;
}

StagedAudio stage_audio(const QString& project, const QString& selected) {
    const QString source = ordinary_path(selected);
    const QString ext = QFileInfo(source).suffix().toLower();
    if (ext != QLatin1String("mp3") && ext != QLatin1String("wav"))
        refuse("WAV 또는 MP3 파일을 선택하세요.");
    // The project may be reached through links: they are resolved here, and the resolved path must
    // then pass ordinary_path. The result is empty when the folder does not exist.
    const QString resolvedProject = QFileInfo(expand_absolute(project)).canonicalFilePath();
    if (resolvedProject.isEmpty()) throw SessionError(missing_folder(project));
    const QString root = ordinary_path(resolvedProject);
    QString folder = root;
    // Each level is checked before it is looked up or made, so a link standing at either name is
    // refused, not followed. Existing folders are kept.
    for (const char* level : {"in", "audio-inputs"}) {
        folder = ordinary_path(folder + QLatin1Char('/') + QLatin1String(level));
        if (!look(folder)) make_private_dir(folder);
    }
    // A new folder per import lets two files with the same name be staged side by side.
    const QString uuid = new_uuid4();
    folder += QLatin1Char('/') + uuid;
    make_private_dir(folder);
    const QString fileName = QFileInfo(source).fileName();

    // Race-checked copy.
    ordinary_path(source);
    // This record goes to the copy job as the state the source must still have. Twelve bytes is
    // the least that can hold the RIFF tag, a size and the WAVE tag, and MP3 files share that
    // lower limit.
    const auto recorded = look(source);
    if (!recorded || !recorded->regular || recorded->size < 12 || recorded->size > MAX_INPUT_BYTES)
        refuse("64 MiB 이하의 일반 WAV 또는 MP3 파일을 선택하세요.");
    {
        const UniqueFd dirFd = open_dir_nofollow(folder);
        StagedCopy job{source,
                       *recorded,
                       dirFd.get(),
                       QStringLiteral(".source.part"),
                       fileName,
                       MAX_INPUT_BYTES,
                       {QStringLiteral("선택 후 오디오 파일이 바뀌었습니다. 다시 선택하세요."),
                        QStringLiteral("오디오 입력이 64 MiB 제한을 넘었습니다."),
                        QStringLiteral("복사 중 오디오 파일이 바뀌었습니다. 다시 선택하세요.")},
                       {}};
        run_staged_copy(job);
    }
    const QString copied = folder + QLatin1Char('/') + fileName;
    const QString relFolder = QStringLiteral("in/audio-inputs/") + uuid + QLatin1Char('/');
    QFile copy(copied);
    // The header is read from the copy, not the source, so the bytes that are judged are the bytes
    // that stay in the project.
    if (!copy.open(QIODevice::ReadOnly)) refuse("오디오 원본을 열 수 없습니다.");
    const QByteArray head = copy.read(12);
    copy.close();
    StagedAudio out;
    out.name = fileName;
    // A WAV leaves original_path and provenance unset, which tells it apart from a decoded file.
    if (ext == QLatin1String("wav")) {
        if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
            refuse("지원하는 RIFF WAV 헤더가 없습니다.");
        out.path = relFolder + fileName;
        out.staged_path = copied;
        return out;
    }
    const auto b = reinterpret_cast<const unsigned char*>(head.constData());
    const bool id3 = head.startsWith("ID3");
    // A frame sync is eleven set bits: all of the first byte and the top three of the second. FF
    // FB passes, since FB & E0 is E0; FF C0 does not.
    const bool sync = head.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
    if (!id3 && !sync) refuse("지원하는 MP3 헤더가 없습니다.");
    const QString decoded = folder + QStringLiteral("/decoded.wav");
    out.provenance = decode_mp3(copied, decoded);
    out.path = relFolder + QStringLiteral("decoded.wav");
    out.original_path = relFolder + fileName;
    out.staged_path = decoded;
    return out;
}

// Runs the asynchronous decoder inside a local event loop, so the call returns only when the WAV
// has its final name. The handlers share failure, finished and total, which are judged after the
// loop ends.
Json decode_mp3(const QString& source, const QString& output, int timeout_ms) {
    QFile input(ordinary_path(source));
    if (!input.open(QIODevice::ReadOnly)) refuse("오디오 원본을 열 수 없습니다.");
    // The platform decoder never reports the end or an error for a stream it
    // cannot recognise, so such a file is refused on its bytes, up front.
    if (!has_mpeg_audio_frames(input.readAll()) || !input.seek(0))
        refuse("오디오 디코딩에 실패했습니다.");
    const QString folder = QFileInfo(output).absolutePath();
    const QString tmpName = QStringLiteral(".decoded.part");
    const UniqueFd dirFd = open_dir_nofollow(folder);
    UniqueFd out;
    try {
        out = create_exclusive_at(dirFd.get(), tmpName);
    } catch (const SafeFileError&) {
        refuse("오디오 디코딩에 실패했습니다.");
    }

    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    QAudioDecoder decoder;
    decoder.setAudioFormat(format);
    // The frame check read the input to its end and rewound it, so decoding starts at the first
    // byte. The input must stay open until the decoder stops.
    decoder.setSourceDevice(&input);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    std::optional<LocalizedText> failure;
    bool finished = false;
    std::int64_t total = 0;
    auto fail = [&](const LocalizedText& message) {
        if (!failure) failure = message;  // only the first failure counts
        decoder.stop();
        loop.quit();
    };
    auto drain = [&] {
        // One signal may stand for several waiting buffers, so this reads until none is left or a
        // failure is recorded.
        while (!failure && decoder.bufferAvailable()) {
            const QAudioBuffer buffer = decoder.read();
            if (!buffer.isValid()) continue;
            const QAudioFormat f = buffer.format();
            if (f.sampleRate() != 48000 || f.channelCount() != 2 ||
                f.sampleFormat() != QAudioFormat::Int16) {
                fail(LocalizedText::plain(
                    QStringLiteral("Decoder returned an unexpected PCM format")));
                return;
            }
            const std::int64_t bytes = buffer.byteCount();
            total += bytes;
            // The 44 bytes are the header, and a total that is no multiple of 4 has a cut stereo
            // frame. Testing before the write keeps the part file within the limit.
            if (total + 44 > MAX_INPUT_BYTES || total % 4 != 0) {
                fail(tr(QStringLiteral("디코딩한 오디오가 크기 제한을 넘었거나 손상됐습니다.")));
                return;
            }
            write_all(out.get(), buffer.constData<char>(), static_cast<std::size_t>(bytes));
        }
    };
    // The header is written first with a zero size and completed at the end.
    write_all(out.get(), wav_header(0));
    QObject::connect(&decoder, &QAudioDecoder::bufferReady, &loop, drain);
    QObject::connect(&decoder, &QAudioDecoder::finished, &loop, [&] {
        // Buffers may still be waiting when the end is signalled. If this last drain fails,
        // finished is set as well, but the recorded failure wins below.
        drain();
        finished = true;
        loop.quit();
    });
    QObject::connect(
        &decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &loop,
        [&](QAudioDecoder::Error) { fail(LocalizedText::plain(decoder.errorString())); });
    QObject::connect(&timer, &QTimer::timeout, &loop,
                     [&] { fail(tr(QStringLiteral("오디오 디코딩 시간이 초과됐습니다."))); });
    // The limit covers the whole decode, not the gap between buffers.
    timer.start(timeout_ms);
    decoder.start();
    // A result signalled during start has already called quit on a loop that was not running,
    // which does nothing. Entering the loop then would wait for the timeout.
    if (!failure && !finished) loop.exec();
    timer.stop();
    decoder.stop();
    input.close();

    try {
        // A decoder that ends normally without delivering a single sample also counts as failed.
        if (failure || !finished || total == 0)
            throw SessionError(
                failure.value_or(tr(QStringLiteral("오디오 디코딩에 실패했습니다."))));
        // The size limit in drain keeps total far below 32 bits, so the cast loses nothing.
        const QByteArray header = wav_header(static_cast<std::uint32_t>(total));
        // The real sizes replace the placeholder, and the file is synced before it gets its final
        // name, so that name does not show a half-written WAV.
        write_all_at(out.get(), header, 0);
        fsync_fd(out.get());
        out.close();
        link_at(dirFd.get(), tmpName, QFileInfo(output).fileName());
    } catch (...) {
        // On failure the part file is removed and the same exception goes on to the caller.
        out.close();
        unlink_at_quietly(dirFd.get(), tmpName);
        throw;
    }
    unlink_at_quietly(dirFd.get(), tmpName);
    return Json{{"decoder", "Qt QAudioDecoder"}, {"version", qVersion()}};
}

QString publish_audio_export(const QString& destination, const QString& format_name,
                             const QByteArray& content) {
    // PNG has its own writer, so none of the WAV checks below apply to it.
    if (format_name == QLatin1String("png"))
        return write_export(destination, QStringLiteral("png"), content);
    if (format_name != QLatin1String("wav") || content.size() < 44 ||
        content.size() > MAX_OUTPUT_BYTES)
        refuse_en(QStringLiteral("Unsupported or oversized audio export"));
    const QString target = ordinary_path(destination);
    if (!target.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive) ||
        has_bundle_component(target))
        refuse("번들 외부의 .wav 출력 파일을 선택하세요.");
    // An absent target passes. An existing one must be a regular file with exactly one link, so a
    // file that also has a second name is refused.
    if (const auto id = look(target); id && (!id->regular || id->links != 1))
        refuse("일반 오디오 출력 파일을 선택하세요.");
    if (content.size() < 12 || !content.startsWith("RIFF") || content.mid(8, 4) != "WAVE")
        refuse_en(QStringLiteral("file does not start with RIFF id"));
    // The format is judged first, by its tag: a compressed file (IMA-ADPCM,
    // say) is the wrong format, not a truncated one.
    if (const auto format = read_wav_format(content);
        format &&
        (format->tag != kWavFormatPcm || format->bits_per_sample != 16 ||
         (format->channels != 1 && format->channels != 2) || format->sample_rate != 48000))
        refuse_en(QStringLiteral("Audio output must be 48 kHz PCM16 mono/stereo"));
    // Content whose format could not be read at all skips the test above and is judged here.
    const auto facts = read_wav_facts(content);
    if (!facts) refuse_en(QStringLiteral("Truncated audio output"));
    // Folders are made only after the content has passed, so a refused export leaves no empty ones
    // behind.
    make_export_folders(QFileInfo(target).absolutePath());
    // The callback repeats the link check on the target as part of the replacement.
    replace_with_temporary(target, content, QStringLiteral(".talvenor-audio-"),
                           [&] { ordinary_path(target); });
    return target;
}

}  // namespace talvenor

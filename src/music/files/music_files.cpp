/*
 * Moves music across the project's edge in both directions: a picked MIDI file is copied into a
 * fresh input folder, and finished export bytes are written to a destination of the user's choice.
 * Both directions check names, sizes and links first and throw at the first refusal, so the
 * writing steps come last. The order of these checks matters, because folders are created along
 * the way.
 */
#include "music/files/music_files.h"

#include <QDir>
#include <QFileInfo>

#include "base/json.h"
#include "base/safe_file.h"
#include "base/trusted_prefix.h"
#include "base/uuid.h"
#include "music/music_contract.h"
#include "store/export_writer.h"
#include "store/publication.h"
#include "store/session_error.h"
#include "store/staged_copy.h"

namespace talvenor {

namespace {

[[noreturn]] void refuse(const char* source) {
    throw SessionError(QString::fromUtf8(source));
}

// Guards by throwing: a normal return is the only sign that the path passed.
void ordinary(const QString& path) {
    if (!is_ordinary_user_path(path)) refuse("음악 파일 경로의 심볼릭 링크는 허용하지 않습니다.");
}

}  // namespace

StagedMidi stage_midi(const QString& project, const QString& selected) {
    const QString source = expand_absolute(selected);
    const QString lower = source.toLower();
    if (!lower.endsWith(QLatin1String(".mid")) && !lower.endsWith(QLatin1String(".midi")))
        refuse("MIDI 파일을 선택하세요.");
    ordinary(source);
    // This one look serves twice: for the checks here, and in the copy job as the state the file
    // had when it was picked.
    const auto recorded = look(source);
    // 14 bytes is the length of a complete MIDI header chunk: 4 for the id, 4 for the length and 6
    // of data.
    if (!recorded || !recorded->regular || recorded->size < 14 || recorded->size > MAX_MUSIC_BYTES)
        refuse("16 MiB 이하의 일반 MIDI 파일을 선택하세요.");
    const QString root = QFileInfo(project).canonicalFilePath();
    if (root.isEmpty()) throw SessionError(missing_folder(project));
    QString folder = root;
    // Each level is checked before it is created or entered, so a link standing in for "in" is
    // refused before "music-inputs" is made beneath it.
    for (const char* level : {"in", "music-inputs"}) {
        folder += QLatin1Char('/') + QLatin1String(level);
        ordinary(folder);
        if (!look(folder)) make_private_dir(folder);
    }
    // A new folder for each import lets two files of the same name sit side by side.
    const QString uuid = new_uuid4();
    folder += QLatin1Char('/') + uuid;
    make_private_dir(folder);
    const QString fileName = QFileInfo(source).fileName();
    // The job receives only the raw descriptor, so this owner has to outlive run_staged_copy.
    const UniqueFd dirFd = open_dir_nofollow(folder);
    StagedCopy job{
        source,
        *recorded,
        dirFd.get(),
        QStringLiteral(".import.part"),
        fileName,
        MAX_MUSIC_BYTES,
        {QStringLiteral("선택 후 MIDI 파일이 바뀌었습니다. 다시 선택하세요."),
         QStringLiteral("MIDI 파일이 16 MiB 제한을 넘었습니다."),
         QStringLiteral("복사 중 MIDI 파일이 바뀌었습니다. 다시 선택하세요.")},
        [&](const QByteArray& head) {
            if (!head.startsWith("MThd")) refuse("표준 MIDI 파일의 헤더가 없습니다.");
            // root is canonical, so the folder is resolved in the same way before the two are
            // compared; an empty result means it no longer exists.
            const QString resolved = QFileInfo(folder).canonicalFilePath();
            if (!is_ordinary_path(folder) || resolved.isEmpty() || !is_within(root, resolved))
                throw SessionError(LocalizedText::plain(
                    QStringLiteral("Music intake directory leaves the project")));
        }};
    run_staged_copy(job);
    return {QStringLiteral("in/music-inputs/") + uuid + QLatin1Char('/') + fileName, fileName,
            folder + QLatin1Char('/') + fileName};
}

QString publish_music_export(const QString& destination, const QString& format_name,
                             const QByteArray& content) {
    // PNG leaves here, so none of the checks below apply to it.
    if (format_name == QLatin1String("png"))
        return write_export(destination, QStringLiteral("png"), content);
    auto plain = [](const char* english) {
        return SessionError(LocalizedText::plain(QString::fromUtf8(english)));
    };
    const bool midi = format_name == QLatin1String("midi");
    if ((!midi && format_name != QLatin1String("music")) || content.isEmpty() ||
        content.size() > MAX_MUSIC_BYTES)
        throw plain("Unsupported or oversized music export");
    const QString dest = expand_absolute(destination);
    const QString lower = dest.toLower();
    const bool suffixOk =
        midi ? (lower.endsWith(QLatin1String(".mid")) || lower.endsWith(QLatin1String(".midi")))
             : lower.endsWith(QLatin1String(".json"));
    if (!suffixOk) throw plain("Music exports require .mid/.midi or .json");
    // A plain "song.json" passes the suffix test above and is refused here, while
    // "Song.MUSIC.JSON" passes because the lowered name is compared.
    if (!midi && !QFileInfo(lower).fileName().endsWith(QLatin1String(".music.json")))
        refuse("음악 원본 파일 이름은 .music.json으로 끝나야 합니다.");
    ordinary(dest);
    if (has_bundle_component(dest))
        throw plain("Choose an output outside editable bundles/session data");
    // A destination that does not exist yet passes; an existing one must be a regular file with a
    // single link.
    if (const auto id = look(dest);
        id && (!id->regular || id->links != 1 || id->size > MAX_MUSIC_BYTES))
        throw plain("Choose an ordinary unlinked music output file");
    if (midi) {
        if (content.size() < 14 || !content.startsWith("MThd"))
            throw plain("Verified MIDI export has no standard MIDI header");
    } else {
        // The parsed value serves only for validation; the bytes written below are the caller's,
        // not a new serialization.
        Json value;
        try {
            value = parse_json(content);
        } catch (const JsonParseError&) {
            throw MusicContractError();
        }
        validate_music_document(value);
    }
    // Folders are made only once the checks have passed, so a refused export leaves none behind.
    make_export_folders(QFileInfo(dest).absolutePath());
    // The link check goes along as a callback because the path can change after the first check.
    replace_with_temporary(dest, content, QStringLiteral(".talvenor-music-"),
                           [&] { ordinary(dest); });
    return dest;
}

}  // namespace talvenor

/*
 * Copies an image the user picked into a fixed folder of the project under a new UUID name.
 * stage_image checks the name and status of the file, prepares the folder, and then describes the
 * copy in a StagedCopy that run_staged_copy carries out. The status recorded at the start goes
 * along as the baseline, and a callback checks the folder again, since it may have been swapped in
 * the meantime.
 */
#include "store/input_staging.h"

#include <QDir>
#include <QFileInfo>

#include "base/safe_file.h"
#include "base/text_cut.h"
#include "base/trusted_prefix.h"
#include "base/uuid.h"
#include "store/session_error.h"
#include "store/staged_copy.h"

namespace talvenor {

namespace {

const char* const kMsgExtension = "PNG·JPEG·WebP·SVG 이미지를 선택하세요.";
const char* const kMsgLink = "이미지 경로의 심볼릭 링크는 허용하지 않습니다.";
const char* const kMsgSize = "32 MiB 이하의 일반 이미지 파일을 선택하세요.";
const char* const kMsgFolder = "이미지 입력 폴더가 일반 폴더가 아닙니다.";
const char* const kMsgOutside = "이미지 입력 폴더가 프로젝트 밖을 가리킵니다.";
const char* const kMsgChangedAfterPick = "선택 후 이미지 파일이 바뀌었습니다. 다시 선택하세요.";
const char* const kMsgTooLarge = "이미지 크기가 32 MiB 제한을 넘었습니다.";
const char* const kMsgChangedDuringCopy = "복사 중 이미지가 바뀌었습니다. 다시 선택하세요.";
const char* const kMsgPathChanged = "이미지 입력 경로가 바뀌었습니다.";

[[noreturn]] void refuse(const char* source) {
    throw SessionError(QString::fromUtf8(source));
}

void link_check(const QString& path) {
    if (!is_ordinary_user_path(path)) refuse(kMsgLink);
}

// The folder must resolve to a place strictly below the project; the project itself does not
// count. One that cannot be resolved gives an empty path and fails too.
bool resolved_inside(const QString& folder, const QString& project) {
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    return !resolved.isEmpty() && is_within(project, resolved) && resolved != project;
}

}  // namespace

StagedImage stage_image(const QString& project, const QString& selected) {
    // 1. extension
    const QString abs = QDir::cleanPath(QFileInfo(selected).absoluteFilePath());
    const QString fileName = QFileInfo(abs).fileName();
    // Requiring dot > 0 gives a name like ".png" no extension, while "Photo.Final.JPG" yields
    // ".jpg".
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 ? fileName.mid(dot).toLower() : QString();
    static const QStringList accepted{".png", ".jpg", ".jpeg", ".webp", ".svg"};
    if (!accepted.contains(ext)) refuse(kMsgExtension);
    // 2-3. links and status
    link_check(abs);
    const auto recorded = look(abs);
    if (!recorded || !recorded->regular || recorded->size < 1 || recorded->size > kStageImageLimit)
        refuse(kMsgSize);
    // 4-5. staging folder
    const QString root = QFileInfo(project).canonicalFilePath();
    if (root.isEmpty())
        throw std::system_error(ENOENT, std::generic_category(), project.toStdString());
    QString folder = root;
    // The levels are handled from the top down, so an existing "in" is checked before a folder is
    // created below it.
    for (const char* level : {"in", "talvenor-imports"}) {
        folder += QLatin1Char('/') + QLatin1String(level);
        if (const auto id = look(folder)) {
            link_check(folder);
            if (!id->directory) refuse(kMsgFolder);
        } else {
            make_private_dir(folder);
        }
    }
    link_check(folder);
    if (!resolved_inside(folder, root)) refuse(kMsgOutside);
    // 6. names
    const QString uuid = new_uuid4();
    // Of the picked name, the extension alone goes into the file name, so two picks called
    // "photo.png" do not collide.
    const QString targetName = uuid + ext;
    const QString target = folder + QLatin1Char('/') + targetName;

    // 7-14. race-checked copy, published by a hard link after the folder is re-checked
    link_check(abs);
    // dirFd owns the descriptor that the job borrows through get(), so it must stay alive until
    // run_staged_copy returns.
    const UniqueFd dirFd = open_dir_nofollow(folder);
    StagedCopy job{abs,
                   *recorded,
                   dirFd.get(),
                   QStringLiteral(".") + uuid + QStringLiteral(".part"),
                   targetName,
                   kStageImageLimit,
                   {QString::fromUtf8(kMsgChangedAfterPick), QString::fromUtf8(kMsgTooLarge),
                    QString::fromUtf8(kMsgChangedDuringCopy)},
                   [&](const QByteArray&) {
                       // root was resolved at the start, so the folder is compared with the
                       // project as it stood then.
                       if (!is_ordinary_path(folder) || !resolved_inside(folder, root))
                           refuse(kMsgPathChanged);
                   }};
    run_staged_copy(job);
    return {QStringLiteral("in/talvenor-imports/") + targetName, first_code_points(fileName, 160),
            target};
}

}  // namespace talvenor

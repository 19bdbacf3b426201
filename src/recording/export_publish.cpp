// Publishing an export: each companion replaces its destination atomically,
// the video moves last, and a failed move restores the companions already
// moved so that an earlier video and its sidecar stay together.
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/safe_file.h"
#include "recording/export_parts.h"

namespace talvenor {

namespace {

constexpr std::int64_t kCompanionLimit = 33554432;

// The backup must be a new file: the target is created exclusively, and both the open and the copy
// are held to the companion limit.
void copy_backup(const QString& from, const QString& to) {
    OpenedFile source = open_regular_nofollow(from, kCompanionLimit);
    UniqueFd target = create_exclusive(to);
    copy_limited(source.fd.get(), target.get(), kCompanionLimit);
}

}  // namespace

// rename replaces an existing target in one step on POSIX systems, but it cannot cross file
// systems, so source and target must share one.
void atomic_move(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw std::runtime_error(std::string("rename: ") + std::strerror(errno));
}

// Works in two phases: first every destination is checked and existing companions are backed up
// into tempDir, then the staged files are moved. A failure in the first phase leaves all
// destinations untouched.
void _publish(const QString& tempDir, const std::vector<StagedCompanion>& companions,
              const QString& video, const QString& destination, const MoveFile& move) {
    // Runs parallel to companions; an empty entry means that no earlier file existed at that
    // destination.
    std::vector<std::optional<QString>> backups;
    for (std::size_t i = 0; i < companions.size(); ++i) {
        const QString& target = companions[i].destination;
        require_ordinary_destination(target);
        const auto seen = look(target);
        if (!seen) {
            backups.emplace_back();
            continue;
        }
        if (seen->size > kCompanionLimit)
            throw RecordingError("Existing video sidecar exceeds its replacement limit");
        const QString backup = tempDir + QStringLiteral("/previous-") + QString::number(i);
        try {
            copy_backup(target, backup);
        } catch (const SafeFileError& e) {
            // The size was checked before the copy, but the file may have grown since, so the copy
            // can still report the limit.
            if (e.fault() == SafeFileFault::TooLarge)
                throw RecordingError("Existing video sidecar exceeds its replacement limit");
            throw RecordingError("Video publication failed; previous video was preserved");
        }
        backups.emplace_back(backup);
    }
    require_ordinary_destination(destination);

    std::size_t moved = 0;
    try {
        for (; moved < companions.size(); ++moved)
            move(companions[moved].staged, companions[moved].destination);
        move(video, destination);
    } catch (const std::exception&) {
        QStringList unrestored;
        // moved counts only completed moves. If the second of three companions fails, moved is 1
        // and only index 0 is rolled back.
        for (std::size_t k = moved; k-- > 0;) {
            const QString& target = companions[k].destination;
            try {
                if (backups[k]) {
                    // Rollback uses atomic_move directly and not the caller's move, which may be
                    // the very thing that failed. A companion with no predecessor is deleted.
                    atomic_move(*backups[k], target);
                } else if (QFile::exists(target) && !QFile::remove(target)) {
                    throw std::runtime_error("remove");
                }
            } catch (const std::exception&) {
                // One failed restore is noted by file name and the loop goes on, so the remaining
                // companions still get their chance.
                unrestored << QFileInfo(target).fileName();
            }
        }
        std::string text = "Video publication failed; previous video was preserved";
        if (!unrestored.isEmpty())
            text +=
                "; sidecar rollback failed: " + unrestored.join(QStringLiteral(", ")).toStdString();
        throw RecordingError(text);
    }
}

}  // namespace talvenor

// Publishing an export: each companion replaces its destination atomically,
// the video moves last, and a failed move restores the companions already
// moved so that an earlier video and its sidecar stay together.
#include <QFileInfo>

#include "base/safe_file.h"
#include "recording/files/export_parts.h"

namespace talvenor {

namespace {

constexpr std::int64_t kCompanionLimit = 33554432;

}  // namespace

void _publish(const QString& tempDir, const std::vector<StagedCompanion>& companions,
              const QString& video, const QString& destination, const MoveFile& move) {
    std::vector<GroupMember> members;
    for (const StagedCompanion& c : companions) {
        require_ordinary_destination(c.destination);
        members.push_back({c.staged, c.destination, true});
    }
    require_ordinary_destination(destination);
    // The video is not copied aside: it moves last, so nothing ever has to undo it.
    members.push_back({video, destination, false});
    try {
        publish_group(tempDir, members, kCompanionLimit, move);
    } catch (const SafeFileError& e) {
        if (e.fault() == SafeFileFault::TooLarge)
            throw RecordingError("Existing video sidecar exceeds its replacement limit");
        throw RecordingError("Video publication failed; previous video was preserved");
    } catch (const GroupRollbackError& e) {
        QStringList names;
        for (const QString& path : e.unrestored) names << QFileInfo(path).fileName();
        throw RecordingError(
            "Video publication failed; previous video was preserved; sidecar rollback failed: " +
            names.join(QStringLiteral(", ")).toStdString());
    } catch (const std::exception&) {
        throw RecordingError("Video publication failed; previous video was preserved");
    }
}

}  // namespace talvenor

// Publishing several staged files onto their destinations as one unit: a copy
// of every existing destination is kept before anything moves, and when one
// move fails the moves already made are undone in reverse order, so readers
// never see a new file beside an old companion.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace talvenor {

struct GroupMember {
    QString staged;       // a file in the staging folder, on the destination's file system
    QString destination;  // replaced atomically by a rename
    // False for a member whose previous file is too big to copy (a video);
    // such a member must come last, where a failure never has to undo it.
    bool keep_previous = true;
};

// Some moves could not be undone; the named destinations hold the new files.
struct GroupRollbackError : std::runtime_error {
    GroupRollbackError(const std::string& what, QStringList unrestored)
        : std::runtime_error(what), unrestored(std::move(unrestored)) {}
    QStringList unrestored;
};

using MoveFile = std::function<void(const QString& from, const QString& to)>;

// Renames from over to; throws std::system_error with the operating system's error.
void rename_file(const QString& from, const QString& to);

// Copies each existing destination (at most backupLimit bytes; larger is a
// SafeFileError TooLarge, thrown before anything moved) into stagingDir, then
// moves the members in order with move. When a move throws, the members
// already moved are restored or removed, and the move's own exception is
// rethrown — or GroupRollbackError when some could not be undone.
void publish_group(const QString& stagingDir, const std::vector<GroupMember>& members,
                   std::int64_t backupLimit, const MoveFile& move = rename_file);

}  // namespace talvenor

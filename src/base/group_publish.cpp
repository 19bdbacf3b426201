/*
 * Replaces a set of files together: old files are copied aside, new ones moved in, and the
 * finished moves undone if one throws. The list of backups runs parallel to the members, so one
 * index names a member and its old copy. Backups go back by rename, which works only while the
 * staging folder shares the destinations' file system.
 */
#include "base/group_publish.h"

#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "base/safe_file.h"

namespace talvenor {

void rename_file(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw std::system_error(errno, std::generic_category(), "rename " + to.toStdString());
}

void publish_group(const QString& stagingDir, const std::vector<GroupMember>& members,
                   std::int64_t backupLimit, const MoveFile& move) {
    std::vector<std::optional<QString>> previous;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const GroupMember& m = members[i];
        const auto seen = look(m.destination);
        // An empty slot makes the rollback delete the destination. That suits a file that did not
        // exist before, but would lose an existing one with keep_previous false.
        if (!seen || !m.keep_previous) {
            previous.emplace_back();
            continue;
        }
        if (seen->size > backupLimit)
            throw SafeFileError(SafeFileFault::TooLarge, "existing file exceeds its limit");
        const QString backup = stagingDir + QStringLiteral("/previous-") + QString::number(i);
        OpenedFile source = open_regular_nofollow(m.destination, backupLimit);
        UniqueFd target = create_exclusive(backup);
        copy_limited(source.fd.get(), target.get(), backupLimit);
        previous.emplace_back(backup);
    }

    std::size_t moved = 0;
    try {
        for (; moved < members.size(); ++moved)
            move(members[moved].staged, members[moved].destination);
    } catch (const std::exception& e) {
        QStringList unrestored;
        // The member at index moved is the one that threw and is not undone: a failure at 2 undoes
        // 1, then 0. So a move that throws must leave its destination as it was.
        for (std::size_t k = moved; k-- > 0;) {
            const QString& target = members[k].destination;
            try {
                if (previous[k]) {
                    rename_file(*previous[k], target);
                } else if (::unlink(QFile::encodeName(target).constData()) != 0 &&
                           errno != ENOENT) {
                    throw std::system_error(errno, std::generic_category(), "unlink");
                }
            } catch (const std::exception&) {
                unrestored << target;
            }
        }
        if (!unrestored.isEmpty()) throw GroupRollbackError(e.what(), unrestored);
        throw;
    }
}

}  // namespace talvenor

/*
 * Walks a path one folder at a time, opening each component relative to the descriptor before it,
 * and hands the last descriptor to the ConfinedDir that replace later writes through. Failures
 * become ToolErrors of two kinds: path_not_allowed where the given path itself is at fault,
 * store_error where the system refused.
 */
#include "confined_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "tool_error.h"

namespace talvenor::core {

namespace {

// Reads errno, so it must directly follow the failing call.
[[noreturn]] void fail(const std::string& what) {
    throw ToolError("store_error", what + ": " + std::strerror(errno));
}

int open_folder_at(int parent, const QByteArray& name) {
    return ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

ConfinedDir ConfinedDir::open(const QString& root, const QStringList& components) {
    const int rootFd = ::open(QFile::encodeName(root).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0) fail("Cannot open the project folder");
    UniqueFd current(rootFd);
    for (const QString& component : components) {
        // O_NOFOLLOW does not stop "..", which would climb above the root, so each component has
        // to be one plain name.
        if (component.isEmpty() || component == "." || component == ".." || component.contains('/'))
            throw ToolError("path_not_allowed", "The export path must stay inside the project.");
        const QByteArray name = QFile::encodeName(component);
        int next = open_folder_at(current.get(), name);
        if (next < 0 && errno == ENOENT) {
            // EEXIST means someone else created the name in between; the second open then applies
            // the same link check to it.
            if (::mkdirat(current.get(), name.constData(), 0700) != 0 && errno != EEXIST)
                fail("Cannot create a folder");
            ::fsync(current.get());
            next = open_folder_at(current.get(), name);
        }
        if (next < 0) {
            // Either code can report a link when O_DIRECTORY and O_NOFOLLOW are combined.
            if (errno == ELOOP || errno == ENOTDIR)
                throw ToolError("path_not_allowed",
                                "A folder of the export path is a link or not a folder.");
            fail("Cannot open a folder of the export path");
        }
        current = UniqueFd(next);
    }
    return ConfinedDir(std::move(current));
}

void ConfinedDir::replace(const QString& name, const QByteArray& bytes, unsigned mode) const {
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
        throw ToolError("path_not_allowed", "The export path must name a file.");
    try {
        replace_at(fd_.get(), name, bytes, mode);
    } catch (const SafeFileError& e) {
        if (e.os_error() == EISDIR)
            throw ToolError("path_not_allowed", "The export path names a folder.");
        throw ToolError("store_error", std::string("Cannot publish the export file: ") + e.what());
    }
}

}  // namespace talvenor::core

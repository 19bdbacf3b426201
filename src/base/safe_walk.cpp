/*
 * Opens a regular file below a folder by stepping through its path components, each looked up
 * relative to the parent's open descriptor and never through a rebuilt path string. Every step
 * looks first and opens second, and a folder must be the same in both looks before the walk goes
 * on. For the last component both looks are returned, and comparing them is left to the caller.
 */
#include "base/safe_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace talvenor {

namespace {

[[noreturn]] void io_fail(const std::string& what) {
    // The message takes its text from errno, so call this before anything else can change it.
    throw WalkError(WalkFault::Io, what + ": " + std::strerror(errno));
}

}  // namespace

WalkedFile open_below_nofollow(const QString& root, const QStringList& components) {
    if (components.isEmpty())
        throw WalkError(WalkFault::NotOrdinary, "no file named below the folder");
    // No O_NOFOLLOW here: a link at root itself is followed, and links are refused only from the
    // first component down.
    int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        if (errno == ENOENT) throw WalkError(WalkFault::Missing, "folder is missing");
        io_fail("open folder");
    }
    UniqueFd dir(rootFd);
    for (int i = 0; i < components.size(); ++i) {
        const QByteArray name = QFile::encodeName(components[i]);
        const bool last = i + 1 == components.size();
        struct stat st {};
        if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) throw WalkError(WalkFault::Missing, "component is missing");
            if (errno == ENOTDIR)
                throw WalkError(WalkFault::LinkOrSpecial, "component is not a folder");
            io_fail("status of component");
        }
        if (S_ISLNK(st.st_mode))
            throw WalkError(WalkFault::LinkOrSpecial, "symbolic link on the path");
        if (!last) {
            if (!S_ISDIR(st.st_mode))
                throw WalkError(WalkFault::LinkOrSpecial, "component is not a folder");
            int next = ::openat(dir.get(), name.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                // The look above saw a real folder, so ELOOP or ENOTDIR here means it was swapped
                // in between.
                if (errno == ELOOP || errno == ENOTDIR)
                    throw WalkError(WalkFault::LinkOrSpecial, "folder changed into a link");
                if (errno == ENOENT) throw WalkError(WalkFault::Missing, "component is missing");
                io_fail("open folder component");
            }
            UniqueFd nextDir(next);
            // The folder opened must be the one looked at.
            struct stat opened {};
            if (::fstat(nextDir.get(), &opened) != 0) io_fail("status of folder");
            if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
                throw WalkError(WalkFault::LinkOrSpecial, "folder changed while walking");
            dir = std::move(nextDir);
            continue;
        }
        // A link count above 1 means the same inode has another name, possibly outside this
        // folder, through which it can be changed.
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
            throw WalkError(WalkFault::NotOrdinary, "not an ordinary unlinked file");
        // O_NONBLOCK keeps the open from hanging if a FIFO took the file's place after the look; a
        // link put there fails the open and is reported as Io.
        int fd = ::openat(dir.get(), name.constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) io_fail("open file");
        WalkedFile out{UniqueFd(fd), identity_from_stat(st), {}};
        struct stat opened {};
        if (::fstat(out.fd.get(), &opened) != 0) io_fail("status of opened file");
        out.opened = identity_from_stat(opened);
        return out;
    }
    throw WalkError(WalkFault::Io, "unreachable");
}

QByteArray read_at_most(int fd, std::int64_t maxBytes, std::int64_t expectedSize) {
    QByteArray out;
    const std::int64_t want = maxBytes + 1;
    // One byte beyond the expected size lets the end of the file show without growing. With
    // maxBytes 10000 and expectedSize 5000 the buffer starts at 5001; a longer file makes it grow
    // to 10001, not 10002.
    out.resize(static_cast<qsizetype>(
        std::min<std::int64_t>(want, std::max<std::int64_t>(expectedSize + 1, 4096))));
    std::int64_t got = 0;
    while (got < want) {
        if (got == out.size())
            out.resize(static_cast<qsizetype>(std::min<std::int64_t>(want, out.size() * 2LL)));
        const std::size_t room =
            static_cast<std::size_t>(std::min<std::int64_t>(out.size() - got, want - got));
        ssize_t n = ::read(fd, out.data() + got, room);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            io_fail("read");
        }
        if (n == 0) break;
        got += n;
    }
    out.resize(static_cast<qsizetype>(got));
    return out;
}

}  // namespace talvenor

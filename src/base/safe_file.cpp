/*
 * Wraps POSIX file calls so that reads are bounded, symbolic links are refused where that matters,
 * and new content appears under its final name in one step. Paths pass through native() into
 * system calls, and most failures pass through fail_errno, which turns errno into a typed
 * SafeFileError. Readers check what a path is, then work on the open descriptor and compare again,
 * because the name may point elsewhere by then. Writers fill a temporary file in the target
 * folder, sync it, rename or link it into place and sync the folder; that order is what makes a
 * replacement survive a crash.
 */
#include "base/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "base/uuid.h"

namespace talvenor {

namespace {

// Uses Qt's file name encoding, which make_temporary_dir reverses with decodeName.
std::string native(const QString& p) {
    return QFile::encodeName(p).toStdString();
}

// Maps the errno values callers can act on to their own fault; anything else becomes Io. ELOOP
// counts as Link because that is what open reports when O_NOFOLLOW meets a symbolic link.
[[noreturn]] void fail_errno(const std::string& what, int err) {
    SafeFileFault f = SafeFileFault::Io;
    if (err == ENOENT)
        f = SafeFileFault::NotFound;
    else if (err == ELOOP)
        f = SafeFileFault::Link;
    else if (err == EEXIST)
        f = SafeFileFault::Exists;
    else if (err == ENOTDIR)
        f = SafeFileFault::NotDirectory;
    throw SafeFileError(f, what + ": " + std::strerror(err), err);
}

// Block size of 1 MiB for hashing and copying; the buffers are vectors, so a block this large is
// never put on the stack.
constexpr std::size_t kBlock = 1 << 20;

}  // namespace

// Shared by the lstat and fstat paths, so identities taken from a name and from a descriptor can
// be compared field by field.
FileIdentity identity_from_stat(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    id.links = static_cast<std::uint64_t>(st.st_nlink);
    // Seconds and nanoseconds are joined in one integer: 2 s and 5 ns give 2000000005. Widening to
    // 64 bits comes before the multiplication, so it cannot overflow a narrower time type.
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    id.regular = S_ISREG(st.st_mode);
    id.directory = S_ISDIR(st.st_mode);
    id.symlink = S_ISLNK(st.st_mode);
    return id;
}

UniqueFd::~UniqueFd() {
    close();
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // On self-assignment, close() would close the very descriptor that release() is about to hand
    // over.
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

void UniqueFd::close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second close, or the destructor after an explicit close, do nothing;
    // otherwise a number since reused for another file could be closed.
    fd_ = -1;
}

// Describes the name itself: a symbolic link is reported as a link, not as its target. A failed
// lstat gives nullopt whatever its cause, so nullopt is not proof that the file is absent.
std::optional<FileIdentity> look(const QString& path) {
    struct stat st {};
    if (::lstat(native(path).c_str(), &st) != 0) return std::nullopt;
    return identity_from_stat(st);
}

FileIdentity identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail_errno("fstat", errno);
    return identity_from_stat(st);
}

// Opens in three steps: inspect the name, open it without following a link, then inspect the
// descriptor. The file may be swapped between the first two steps, so only the last check
// describes what will really be read. The optional limit applies to the size, before any content
// is read.
OpenedFile open_regular_nofollow(const QString& path, std::optional<std::int64_t> maxBytes) {
    const std::string p = native(path);
    struct stat before {};
    if (::lstat(p.c_str(), &before) != 0) fail_errno("lstat " + p, errno);
    if (S_ISLNK(before.st_mode)) throw SafeFileError(SafeFileFault::Link, "symbolic link: " + p);
    if (!S_ISREG(before.st_mode))
        throw SafeFileError(SafeFileFault::NotRegular, "not a regular file: " + p);
    if (maxBytes && before.st_size > *maxBytes)
        throw SafeFileError(SafeFileFault::TooLarge, "file too large: " + p);

    // O_NONBLOCK matters if a FIFO replaces the file after lstat: a plain open for reading would
    // wait for a writer. O_NOCTTY likewise keeps a terminal device from becoming the controlling
    // terminal.
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) fail_errno("open " + p, errno);
    // Ownership moves to UniqueFd before the checks below, so each throw closes the descriptor.
    OpenedFile out{UniqueFd(fd), {}};
    out.identity = identity_of(fd);
    const FileIdentity was = identity_from_stat(before);
    if (!out.identity.regular)
        throw SafeFileError(SafeFileFault::NotRegular, "not a regular file: " + p);
    // The size is compared as well as the identity, since the same inode can grow or shrink
    // between lstat and open.
    if (!out.identity.same_file(was) || out.identity.size != was.size)
        throw SafeFileError(SafeFileFault::Changed, "file changed while opening: " + p);
    if (maxBytes && out.identity.size > *maxBytes)
        throw SafeFileError(SafeFileFault::TooLarge, "file too large: " + p);
    // Regular files never block; drop O_NONBLOCK for ordinary reads.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return out;
}

namespace {

// Reads into the result itself, growing it from `expected` (the size a
// caller knows, or a small first block), so a small file costs neither a
// large zeroed buffer nor a copy. One byte beyond the limit is asked for to
// tell a file that is over it.
QByteArray read_fd_into(int fd, std::int64_t maxBytes, std::int64_t expected) {
    // The extra byte is left out at the largest 64-bit value, where adding one would overflow.
    // maxBytes must not be negative, or cap would drop below the lower bound of the clamp that
    // follows.
    const std::int64_t cap =
        maxBytes < std::numeric_limits<std::int64_t>::max() ? maxBytes + 1 : maxBytes;
    QByteArray out;
    std::int64_t used = 0;
    // One more than expected leaves room for the read that finds the end. With 100 expected and a
    // limit of 1000, the buffer is 101 bytes: the first read fills 100, the second returns 0 into
    // the spare byte, and no growth is needed.
    std::int64_t next = std::clamp<std::int64_t>(expected + 1, 1, cap);
    for (;;) {
        if (used == static_cast<std::int64_t>(out.size())) {
            if (used >= cap)
                throw SafeFileError(SafeFileFault::TooLarge,
                                    "file exceeds its limit while reading");
            // Growth doubles up to cap, so a long file costs few reallocations. From
            // read_fd_limited the sizes run 65536, 131072, 262144 and so on.
            out.resize(static_cast<qsizetype>(std::min(cap, std::max(next, used + 1))));
            next = std::min<std::int64_t>(cap, 2 * static_cast<std::int64_t>(out.size()));
        }
        const ssize_t n =
            ::read(fd, out.data() + used, static_cast<std::size_t>(out.size() - used));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("read", errno);
        }
        if (n == 0) break;
        used += n;
        if (used > maxBytes)
            throw SafeFileError(SafeFileFault::TooLarge, "file exceeds its limit while reading");
    }
    // Cuts off the unread tail, which would otherwise reach the caller as extra bytes.
    out.resize(static_cast<qsizetype>(used));
    return out;
}

}  // namespace

// Starts at the descriptor's current position. The size is unknown here, so the expected value is
// chosen to make the first buffer exactly 64 KiB.
QByteArray read_fd_limited(int fd, std::int64_t maxBytes) {
    return read_fd_into(fd, maxBytes, 64 * 1024 - 1);
}

// pwrite takes an explicit offset and leaves the descriptor's own position alone. A short write
// advances pointer, offset and remainder together, and the loop carries on from there.
void write_all_at(int fd, const QByteArray& bytes, std::int64_t offset) {
    const char* p = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, p, left, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("write", errno);
        }
        p += n;
        offset += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Makes one successful read, retried only when a signal interrupts it. The result may be less than
// size; for a nonzero size, 0 means end of file.
std::size_t read_some(int fd, char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail_errno("read", errno);
    }
}

QString make_temporary_dir(const QString& folder, const QString& prefix) {
    // mkdtemp overwrites the six X characters in this string, so afterwards templ holds the real
    // name. The new folder is accessible to its owner only.
    std::string templ = native(folder + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(templ.data())) fail_errno("cannot create " + templ, errno);
    return QFile::decodeName(QByteArray::fromStdString(templ));
}

// Hashes from the current position and reports excess through over_limit instead of throwing. In
// that case the digest and keep cover only the first maxBytes bytes, while bytes is larger than
// the limit.
HashedBytes hash_fd_limited(int fd, std::int64_t maxBytes, QByteArray* keep) {
    HashedBytes result;
    Sha256 hasher;
    if (keep) {
        keep->clear();
        // Reserving is capped at 1 GiB so that a very large limit does not become an equally large
        // allocation; append grows past it if needed.
        keep->reserve(
            static_cast<qsizetype>(std::min<std::int64_t>(maxBytes, std::int64_t(1) << 30)));
    }
    std::vector<char> buf(kBlock);
    while (!result.over_limit) {
        // With a limit of 10 and an 11-byte file, the first read takes 10, room becomes 0, and a
        // one-byte read succeeds: over_limit is set and bytes is 11. A file of exactly 10 bytes
        // gets 0 from that last read and is within the limit.
        const std::int64_t room = maxBytes - result.bytes;
        // Past the limit one byte is enough to tell that there is more.
        const std::size_t want =
            room > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(room, kBlock)) : 1;
        const ssize_t n = ::read(fd, buf.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("read", errno);
        }
        if (n == 0) break;
        if (room <= 0) {
            result.over_limit = true;
            result.bytes += n;
            break;
        }
        hasher.update(buf.data(), static_cast<std::size_t>(n));
        if (keep) keep->append(buf.data(), static_cast<qsizetype>(n));
        result.bytes += n;
    }
    result.sha256 = hasher.hex();
    return result;
}

HashedBytes hash_regular_file(const QString& path, std::int64_t maxBytes) {
    UniqueFd fd(::open(native(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) fail_errno("open", errno);
    const FileIdentity id = identity_of(fd.get());
    if (!id.regular) throw SafeFileError(SafeFileFault::NotRegular, "not a regular file");
    // Refuses a file already too large without reading it; the check after hashing catches one
    // that grows meanwhile.
    if (id.size > maxBytes) throw SafeFileError(SafeFileFault::TooLarge, "file exceeds its limit");
    HashedBytes hashed = hash_fd_limited(fd.get(), maxBytes);
    if (hashed.over_limit)
        throw SafeFileError(SafeFileFault::TooLarge, "file exceeds its limit while reading");
    return hashed;
}

QByteArray read_regular_limited(const QString& path, std::int64_t maxBytes) {
    OpenedFile f = open_regular_nofollow(path, maxBytes);
    const QByteArray bytes = read_fd_into(f.fd.get(), maxBytes, f.identity.size);
    // The size seen at opening must match what was read, so a file that shrank or grew within the
    // limit is refused rather than returned in part.
    if (bytes.size() != f.identity.size)
        throw SafeFileError(SafeFileFault::Changed, "file changed while reading");
    return bytes;
}

// Walks from the root down to the last component and stops at the first symbolic link. The path is
// made absolute and cleaned as text first, so "/a/b/../c" is examined as "/a/c" and b is not
// looked at.
bool is_ordinary_path(const QString& path) {
    const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = abs.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString cur;
    for (const QString& part : parts) {
        cur += QLatin1Char('/') + part;
        struct stat st {};
        if (::lstat(native(cur).c_str(), &st) != 0) return true;  // the rest does not exist yet
        if (S_ISLNK(st.st_mode)) return false;
    }
    return true;
}

void require_ordinary_path(const QString& path) {
    if (!is_ordinary_path(path))
        throw SafeFileError(SafeFileFault::Link, "symbolic link on path: " + native(path));
}

// Judges the text only and touches no file. Empty parts are kept by the split, so "a//b" and "a/"
// are refused along with "." and "..". A zero character would end the path early once it becomes a
// C string.
bool is_safe_relative_path(const QString& rel) {
    if (rel.isEmpty() || rel.startsWith(QLatin1Char('/'))) return false;
    if (rel.contains(QLatin1Char('\\')) || rel.contains(QLatin1Char(':')) || rel.contains(QChar(0)))
        return false;
    const QStringList parts = rel.split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

bool is_within(const QString& root, const QString& path) {
    const QString r = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The added slash keeps "/data/root2" from counting as inside "/data/root". A root of "/"
    // already ends in one, and a second slash would match nothing. The comparison is textual and
    // resolves no links.
    return p == r || p.startsWith(r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/'));
}

// Joins rel to root after checking each existing component below root. Root itself is not checked
// for links here; require_ordinary_path does that for a whole path. The answer holds for the
// moment of the check, as nothing is opened.
QString confine(const QString& root, const QString& rel) {
    if (!is_safe_relative_path(rel))
        throw SafeFileError(SafeFileFault::BadPath, "unsafe relative path: " + native(rel));
    const QString base = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QStringList parts = rel.split(QLatin1Char('/'));
    QString cur = base;
    for (int i = 0; i < parts.size(); ++i) {
        cur += QLatin1Char('/') + parts[i];
        struct stat st {};
        if (::lstat(native(cur).c_str(), &st) != 0) {
            if (errno == ENOENT) break;  // the rest does not exist; nothing to follow
            fail_errno("lstat " + native(cur), errno);
        }
        if (S_ISLNK(st.st_mode))
            throw SafeFileError(SafeFileFault::Link, "symbolic link under root: " + native(cur));
        // Only the last component may be something other than a folder; an earlier one has to
        // contain the next.
        if (i + 1 < parts.size() && !S_ISDIR(st.st_mode))
            throw SafeFileError(SafeFileFault::NotDirectory, "not a folder: " + native(cur));
    }
    const QString joined = base + QLatin1Char('/') + rel;
    if (!is_within(base, joined)) throw SafeFileError(SafeFileFault::Outside, "outside root");
    return joined;
}

// O_EXCL makes an existing name fail with the Exists fault, even if it is a dangling link, so the
// caller knows the file is new. Mode 0600 applies from creation, leaving no moment when others can
// open it.
UniqueFd create_exclusive(const QString& path) {
    int fd =
        ::open(native(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail_errno("create " + native(path), errno);
    return UniqueFd(fd);
}

// O_NOFOLLOW covers just the last component; links earlier in the path are still followed.
UniqueFd open_dir_nofollow(const QString& path) {
    int fd = ::open(native(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail_errno("open folder " + native(path), errno);
    return UniqueFd(fd);
}

// The name is resolved against the open folder, so renaming or replacing that folder's path
// meanwhile does not redirect the new file.
UniqueFd create_exclusive_at(int dirFd, const QString& name) {
    int fd = ::openat(dirFd, native(name).c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail_errno("create " + native(name), errno);
    return UniqueFd(fd);
}

// Used for cleanup, where a second error must not hide the first. Flag 0 means that folders are
// not removed.
void unlink_at_quietly(int dirFd, const QString& name) {
    ::unlinkat(dirFd, native(name).c_str(), 0);
}

// Gives the file a second name in the same folder and leaves the first in place. An existing
// target fails with Exists instead of being overwritten.
void link_at(int dirFd, const QString& from, const QString& to) {
    if (::linkat(dirFd, native(from).c_str(), dirFd, native(to).c_str(), 0) != 0)
        fail_errno("link " + native(to), errno);
    ::fsync(dirFd);
}

// An existing folder is an error here, so success means that this call created it;
// make_private_dirs accepts existing ones. The parent must exist.
void make_private_dir(const QString& path) {
    if (::mkdir(native(path).c_str(), 0700) != 0) fail_errno("mkdir " + native(path), errno);
}

// Creates the missing levels from the top down and returns only those it made, outermost first;
// undoing them therefore means going backwards. Existing levels keep their mode and must be real
// folders.
std::vector<QString> make_private_dirs(const QString& path) {
    const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = abs.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    std::vector<QString> created;
    QString cur;
    for (const QString& part : parts) {
        cur += QLatin1Char('/') + part;
        struct stat st {};
        if (::lstat(native(cur).c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                throw SafeFileError(SafeFileFault::Link, "symbolic link on path: " + native(cur));
            if (!S_ISDIR(st.st_mode))
                throw SafeFileError(SafeFileFault::NotDirectory, "not a folder: " + native(cur));
            continue;
        }
        // EEXIST means someone else created this level after the lstat; it is accepted but not
        // listed as ours.
        if (::mkdir(native(cur).c_str(), 0700) == 0)
            created.push_back(cur);
        else if (errno != EEXIST)
            fail_errno("mkdir " + native(cur), errno);
    }
    return created;
}

// write may accept only part of the data, so the loop continues with the rest. On an error, the
// part already written stays in the file.
void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("write", errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_all(int fd, const QByteArray& b) {
    write_all(fd, b.constData(), static_cast<std::size_t>(b.size()));
}

void fsync_fd(int fd) {
    if (::fsync(fd) != 0) fail_errno("fsync", errno);
}

void fsync_dir(const QString& dir) {
    int fd = ::open(native(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // best effort: some file systems refuse opening folders
    ::fsync(fd);
    ::close(fd);
}

// Copies from both descriptors' current positions and returns the number of bytes copied.
// Cancellation is asked about before each read, so it takes effect after at most one block, and is
// reported as an Io fault.
std::int64_t copy_limited(int from, int to, std::int64_t maxBytes, Sha256* hasher,
                          const std::function<bool()>& cancelled) {
    std::vector<char> buf(kBlock);
    std::int64_t total = 0;
    for (;;) {
        if (cancelled && cancelled()) throw SafeFileError(SafeFileFault::Io, "copy cancelled");
        ssize_t n = ::read(from, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("read", errno);
        }
        if (n == 0) break;
        total += n;
        // Checked before writing, so the block that crosses the limit is neither hashed nor
        // written. Earlier blocks stay in the destination, and the caller has to discard it.
        if (total > maxBytes)
            throw SafeFileError(SafeFileFault::TooLarge, "copy exceeds its limit");
        if (hasher) hasher->update(buf.data(), static_cast<std::size_t>(n));
        write_all(to, buf.data(), static_cast<std::size_t>(n));
    }
    return total;
}

// link refuses an existing target where rename would replace it, so a published file is never
// overwritten. Both names must be on one file system. On failure tmp stays for the caller to
// remove.
void publish_by_link(const QString& tmp, const QString& finalPath) {
    if (::link(native(tmp).c_str(), native(finalPath).c_str()) != 0) {
        int err = errno;
        fail_errno("link " + native(finalPath), err);
    }
    ::unlink(native(tmp).c_str());
    // The new name is an entry in the folder, so the folder has to be synced for the name to
    // survive a power loss.
    fsync_dir(QFileInfo(finalPath).absolutePath());
}

// Returns an empty UniqueFd when the folder cannot be opened; fsync_together skips such negative
// descriptors.
UniqueFd open_dir_for_sync(const QString& dir) {
    return UniqueFd(::open(native(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Flushes the descriptors in parallel, one helper thread for each after the first, which the
// calling thread takes. The total wait is then close to the slowest flush rather than the sum.
void fsync_together(const std::vector<int>& fds) {
    // Each flush writes only its own slot, so no lock is needed. The slots are read after every
    // join.
    std::vector<int> errors(fds.size(), 0);
    auto flush = [&](std::size_t i) {
        if (fds[i] < 0) return;
        if (::fsync(fds[i]) != 0) {
            struct stat st {};
            // A failed sync of a folder is tolerated, as in fsync_dir; for a file it is an error.
            const bool folder = ::fstat(fds[i], &st) == 0 && S_ISDIR(st.st_mode);
            if (!folder) errors[i] = errno;
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(fds.size());
    for (std::size_t i = 1; i < fds.size(); ++i) helpers.emplace_back(flush, i);
    if (!fds.empty()) flush(0);
    // Joining comes before any throw: the helpers use local variables by reference, and destroying
    // a running std::thread ends the program.
    for (auto& t : helpers) t.join();
    for (const int err : errors)
        if (err) fail_errno("fsync", err);
}

// Prepares the new content without touching path. For "cfg.json" the temporary name is
// ".cfg.json.tmp-" plus six random characters. Nothing is synced here; the caller syncs fd()
// before publish(), as atomic_replace does.
PreparedReplace::PreparedReplace(const QString& path, const QByteArray& bytes, unsigned mode)
    : path_(path) {
    write_temporary(QLatin1String(".") + QFileInfo(path).fileName() + QLatin1String(".tmp-"), bytes,
                    mode);
}

// Without a mode the file keeps the 0600 that mkostemp gives it.
PreparedReplace::PreparedReplace(const QString& path, const QByteArray& bytes,
                                 const QString& temporaryPrefix)
    : path_(path) {
    write_temporary(temporaryPrefix, bytes, std::nullopt);
}

void PreparedReplace::write_temporary(const QString& temporaryPrefix, const QByteArray& bytes,
                                      std::optional<unsigned> mode) {
    // The temporary file sits beside its target because rename works only within one file system.
    const QString dir = QFileInfo(path_).absolutePath();
    std::string templ = native(dir + QLatin1Char('/') + temporaryPrefix + QLatin1String("XXXXXX"));
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // exclusive, mode 0600
    if (fd < 0) fail_errno("create temporary file in " + native(dir), errno);
    fd_ = UniqueFd(fd);
    tmp_ = name.data();
    try {
        if (mode) ::fchmod(fd, *mode);
        write_all(fd, bytes);
    } catch (...) {
        fd_.close();
        ::unlink(tmp_.c_str());
        throw;
    }
}

PreparedReplace::~PreparedReplace() {
    // After publishing, the temporary name no longer belongs to this object, so it is left alone.
    if (!published_ && !tmp_.empty()) ::unlink(tmp_.c_str());
}

void PreparedReplace::publish() {
    // Holding the old file open keeps its data alive past the rename, so freeing it is put off
    // until replaced_ is closed. If there was no old file the open fails and replaced_ is simply
    // empty. O_NONBLOCK avoids waiting on a FIFO.
    replaced_ =
        UniqueFd(::open(native(path_).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (::rename(tmp_.c_str(), native(path_).c_str()) != 0)
        fail_errno("rename " + native(path_), errno);
    published_ = true;
    // The descriptor is gone from here on, so the content must be synced before publish().
    fd_.close();
}

// Same sequence as atomic_replace, but relative to an open folder, so a change to the folder's
// path cannot redirect it. The random name keeps concurrent writers from colliding, and on failure
// the target keeps its old content.
void replace_at(int dirFd, const QString& name, const QByteArray& bytes, unsigned mode) {
    const QString tmp = QLatin1String(".tmp-") + new_uuid4();
    UniqueFd file = create_exclusive_at(dirFd, tmp);
    try {
        write_all(file.get(), bytes);
        if (::fchmod(file.get(), mode) != 0) fail_errno("chmod " + native(tmp), errno);
        fsync_fd(file.get());
        if (::renameat(dirFd, native(tmp).c_str(), dirFd, native(name).c_str()) != 0)
            fail_errno("rename " + native(name), errno);
    } catch (...) {
        unlink_at_quietly(dirFd, tmp);
        throw;
    }
    ::fsync(dirFd);
}

void atomic_replace(const QString& path, const QByteArray& bytes, unsigned mode) {
    PreparedReplace file(path, bytes, mode);
    // Syncing before the rename matters: otherwise a crash could leave the final name pointing at
    // content that never reached the disk.
    fsync_fd(file.fd());
    file.publish();
    fsync_dir(QFileInfo(path).absolutePath());
}

void remove_quietly(const QString& path) {
    ::unlink(native(path).c_str());
}

// Removes what it can and ignores errors; a folder that still has entries survives because rmdir
// refuses it. lstat makes a symbolic link be removed itself, never the tree it points to.
void remove_tree_quietly(const QString& path) {
    const std::string p = native(path);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(p.c_str());
        return;
    }
    if (DIR* d = ::opendir(p.c_str())) {
        // Names are collected and the folder closed before descending, so deep trees do not hold
        // one open folder per level and deletions do not disturb the listing.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
        for (const auto& n : names)
            remove_tree_quietly(path + QLatin1Char('/') + QString::fromStdString(n));
    }
    ::rmdir(p.c_str());
}

}  // namespace talvenor

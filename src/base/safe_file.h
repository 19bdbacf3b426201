// Safe-file primitives for untrusted paths: opens that never follow a final
// symbolic link or block on a FIFO and re-check the file's identity after the
// open, "ordinary path" checks (no link anywhere on the path), confinement under
// a root, owner-only exclusive creation, bounded copies, publication by hard link
// and atomic replacement. Every POSIX detail of file safety lives here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct stat;

#include <QByteArray>
#include <QString>

namespace talvenor {

class Sha256;

// Why a safe-file operation refused. Callers map each kind to their own message.
enum class SafeFileFault {
    NotFound,      // nothing at the path
    Link,          // a symbolic link at the path or on one of its ancestors
    NotRegular,    // a folder, device, FIFO or socket where a regular file was needed
    NotDirectory,  // a non-folder where a folder was needed
    TooLarge,      // over the byte limit
    Changed,       // identity or size changed between two looks
    Outside,       // not confined under the root
    BadPath,       // a relative path with "..", absolute, backslash, colon or empty parts
    Exists,        // exclusive creation found something in place
    Io,            // any other operating-system failure
};

class SafeFileError : public std::runtime_error {
  public:
    SafeFileError(SafeFileFault fault, const std::string& what, int osError = 0)
        : std::runtime_error(what), fault_(fault), os_error_(osError) {}
    SafeFileFault fault() const { return fault_; }
    // The operating system's error number when a system call failed, else 0.
    int os_error() const { return os_error_; }

  private:
    SafeFileFault fault_;
    int os_error_ = 0;
};

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::uint64_t links = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool regular = false;
    bool directory = false;
    bool symlink = false;

    bool same_file(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
    bool same_content_stamp(const FileIdentity& o) const {
        return same_file(o) && size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
    }
};

// Owning file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    explicit operator bool() const { return fd_ >= 0; }
    void close();

  private:
    int fd_ = -1;
};

// The identity fields of a stat() result.
FileIdentity identity_from_stat(const struct stat& st);

// lstat() of a path; nullopt when nothing is there.
std::optional<FileIdentity> look(const QString& path);
FileIdentity identity_of(int fd);

struct OpenedFile {
    UniqueFd fd;
    FileIdentity identity;
};

// Opens an existing regular file for reading: never follows a final link,
// never blocks on a FIFO, and after the open checks that the descriptor and
// the path still name the same regular file (device, inode, size).
// With maxBytes, a larger file is refused with TooLarge.
OpenedFile open_regular_nofollow(const QString& path, std::optional<std::int64_t> maxBytes = {});

// Reads a whole regular file through open_regular_nofollow, bounded by maxBytes
// (the read stops one byte past the limit, so a file growing meanwhile is caught).
QByteArray read_regular_limited(const QString& path, std::int64_t maxBytes);
// The same on an opened descriptor from its current position.
QByteArray read_fd_limited(int fd, std::int64_t maxBytes);

// True when no component of the absolute form of path (the path itself and
// every ancestor) is a symbolic link. Missing trailing components are fine.
bool is_ordinary_path(const QString& path);
// Throws SafeFileError(Link) unless is_ordinary_path.
void require_ordinary_path(const QString& path);

// A project-relative path with "/" separators that is safe to join under a
// root: not empty, not absolute, no "." or ".." part, no empty part, no
// backslash, colon or NUL.
bool is_safe_relative_path(const QString& relative);
// Joins root and relative after is_safe_relative_path; then walks every
// component below root with lstat and refuses a symbolic link (Link) or a
// missing/odd intermediate folder. The final component may be missing.
QString confine(const QString& root, const QString& relative);
// True when absolute path `path` lies under `root` (after cleaning both).
bool is_within(const QString& root, const QString& path);

// Creates a new file exclusively with mode 0600 (never follows a link, fails
// with Exists when anything is at the path).
UniqueFd create_exclusive(const QString& path);
// Opens a folder without following a final link (for *_at operations that
// keep working on the same folder even if its path is swapped meanwhile).
UniqueFd open_dir_nofollow(const QString& path);
// Exclusive 0600 creation and removal relative to an opened folder.
UniqueFd create_exclusive_at(int dirFd, const QString& name);
void unlink_at_quietly(int dirFd, const QString& name);
// Hard link inside one opened folder; Exists when the new name is taken.
void link_at(int dirFd, const QString& from, const QString& to);

// Creates one folder with mode 0700; Exists when anything is at the path.
void make_private_dir(const QString& path);
// Creates folders as needed (mode 0700), refusing links on the way. Returns
// the folders it created, outermost first (their parents need an fsync for
// the new entries to be durable).
std::vector<QString> make_private_dirs(const QString& path);

// Writes all bytes to fd (retrying short writes).
void write_all(int fd, const char* data, std::size_t size);
// Writes all bytes at offset without moving the file position.
void write_all_at(int fd, const QByteArray& bytes, std::int64_t offset);
// One read of at most size bytes, retried on EINTR; 0 at the end. Throws SafeFileError (Io).
std::size_t read_some(int fd, char* data, std::size_t size);
// Creates a new owner-only folder folder/prefix + a random part and returns its path.
QString make_temporary_dir(const QString& folder, const QString& prefix);
void write_all(int fd, const QByteArray& bytes);
void fsync_fd(int fd);
// fsync of a folder so a rename or link inside it is durable.
void fsync_dir(const QString& dir);

// Copies from one descriptor to another in 1 MiB blocks, feeding every block
// to hasher when given; more than maxBytes is TooLarge. Returns bytes copied.
std::int64_t copy_limited(int from, int to, std::int64_t maxBytes, Sha256* hasher = nullptr,
                          const std::function<bool()>& cancelled = {});

// The SHA-256 of what a descriptor holds from its position to its end.
// Reading stops one byte past maxBytes, so a file that grew (or is larger
// than allowed) costs no more than the limit; over_limit says so.
// When keep is given it receives the first maxBytes bytes. Read failures
// throw SafeFileError (Io).
struct HashedBytes {
    std::string sha256;
    std::int64_t bytes = 0;  // counted up to maxBytes + 1
    bool over_limit = false;
};
HashedBytes hash_fd_limited(int fd, std::int64_t maxBytes, QByteArray* keep = nullptr);
// Opens a regular file by path (links are followed: an executable chosen by
// its path is often reached through one) and hashes it within maxBytes;
// larger files are TooLarge.
HashedBytes hash_regular_file(const QString& path, std::int64_t maxBytes);

// Publishes tmp under final by a hard link (fails with Exists when final is
// taken, so nothing is ever overwritten) and then removes tmp.
void publish_by_link(const QString& tmp, const QString& finalPath);

// Flushes several open files and folders together. Flushes that are in flight
// at the same time share journal commits, so this costs about one commit
// where one fsync after another costs one each. Every flush has finished when
// it returns; the first failure of a regular file is then thrown (folders are
// best effort, as in fsync_dir).
void fsync_together(const std::vector<int>& fds);
// Opens a folder for fsync_together; an invalid descriptor when it cannot be.
UniqueFd open_dir_for_sync(const QString& dir);

// A replacement of path prepared in two steps, so that several can be flushed
// together: construction writes bytes to a temporary file in the same folder
// (mode applied); the caller flushes fd(); publish() renames it over path. A
// temporary file that was never published is removed by the destructor.
class PreparedReplace {
  public:
    PreparedReplace(const QString& path, const QByteArray& bytes, unsigned mode);
    // The temporary file is named temporaryPrefix + a random part and keeps
    // its owner-only mode (exports publish owner-only files).
    PreparedReplace(const QString& path, const QByteArray& bytes, const QString& temporaryPrefix);
    ~PreparedReplace();
    PreparedReplace(PreparedReplace&& o) noexcept
        : path_(std::move(o.path_)),
          tmp_(std::exchange(o.tmp_, {})),
          fd_(std::move(o.fd_)),
          replaced_(std::move(o.replaced_)),
          published_(o.published_) {}
    PreparedReplace& operator=(PreparedReplace&&) = delete;
    PreparedReplace(const PreparedReplace&) = delete;
    PreparedReplace& operator=(const PreparedReplace&) = delete;

    int fd() const { return fd_.get(); }
    const QString& path() const { return path_; }
    // Renames the temporary file over path (not yet durable: fsync the folder).
    void publish();
    // After publish(): the file that path named before, still open. Freeing a
    // file's blocks can wait on the device (discard); whoever closes the last
    // descriptor pays for it, so a caller can move that out of its way.
    UniqueFd take_replaced() { return std::move(replaced_); }

  private:
    void write_temporary(const QString& temporaryPrefix, const QByteArray& bytes,
                         std::optional<unsigned> mode);

    QString path_;
    std::string tmp_;
    UniqueFd fd_;
    UniqueFd replaced_;
    bool published_ = false;
};

// Replaces path atomically with bytes: a temporary file in the same folder,
// flushed and fsynced, renamed over path, then the folder fsynced. The
// temporary file never survives a failure. mode is applied to the new file.
void atomic_replace(const QString& path, const QByteArray& bytes, unsigned mode = 0644);

// atomic_replace relative to an opened folder, for writers that must never be
// sent elsewhere by a folder swapped for a link: the temporary file is created
// exclusively inside dirFd, written, given mode and fsynced, then renamed over
// name (a link at name is replaced itself, never written through) and the
// folder fsynced. The temporary never survives a failure; a failed rename
// keeps its errno in os_error() (EISDIR when name is a folder).
void replace_at(int dirFd, const QString& name, const QByteArray& bytes, unsigned mode = 0644);

// Removes a file if present, ignoring errors (clean-up paths).
void remove_quietly(const QString& path);
// Removes a folder tree without following links (clean-up paths).
void remove_tree_quietly(const QString& path);

}  // namespace talvenor

// The writer's project store under <project>/.talvenor/: the owner's writer
// lock, the mutation lock every change holds, a small head record, per-revision
// records, and the session file the desktop app reads.
//
// Nothing in the store grows with history inside one file: the head holds the
// current document, the registry of documents and the few latest revision
// entries; each revision's artifacts and change record live in their own
// folder; request records are one small file per request id; per-client
// history is a bounded list of references. Old revisions and request records
// are pruned from two append-only logs. The session file is derived from the
// head alone and is bounded by construction.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/safe_file.h"

namespace talvenor::core {

// An flock() held on a lock file for the object's lifetime.
class FileLock {
  public:
    FileLock() = default;
    // Blocks until the exclusive lock is held.
    static FileLock exclusive(const QString& path);
    // Exclusive lock without waiting; nullopt when another process holds it.
    static std::optional<FileLock> try_exclusive(const QString& path);
    int fd() const { return fd_.get(); }
    explicit operator bool() const { return bool(fd_); }

  private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

struct FileRef {
    std::string path;  // project-relative, "/" separators
    qint64 bytes = 0;
    std::string sha256;
    Json to_json() const { return Json{{"path", path}, {"bytes", bytes}, {"sha256", sha256}}; }
};

// The files of a change that are only reachable through the head committed
// with them (a new revision's artifacts and change record, request records,
// history lists): hashed when added, written by ProjectStore::commit before
// the head that names them.
class StagedArtifacts {
  public:
    struct Entry {
        std::string relative;
        QByteArray bytes;
    };
    // The files of one family in a folder (names that start with prefix and
    // end with suffix) other than those in keep.
    struct Sweep {
        std::string folder;  // project-relative
        std::string prefix;
        std::string suffix;
        std::vector<std::string> keep;  // file names
    };
    FileRef add(std::string relative, QByteArray bytes);
    // An internal record: written like an artifact, never hashed.
    void add_record(std::string relative, QByteArray bytes);
    // A file stored under its content's hash that is already on disk: the
    // head being committed names it again, so it is flushed with the change
    // instead of being written again.
    void reuse(std::string relative) { reused_.push_back(std::move(relative)); }
    // Files the head being committed no longer names, removed once it is.
    void sweep_after_commit(Sweep sweep) { sweeps_.push_back(std::move(sweep)); }
    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<std::string>& reused() const { return reused_; }
    const std::vector<Sweep>& sweeps() const { return sweeps_; }
    void clear() {
        entries_.clear();
        reused_.clear();
        sweeps_.clear();
    }

  private:
    std::vector<Entry> entries_;
    std::vector<std::string> reused_;
    std::vector<Sweep> sweeps_;
};

// Lines appended to the store's logs by a commit (revision folders and
// request records), for pruning later.
struct LogAppends {
    std::vector<std::string> revisions;  // "<doc>/<rev>"
    std::vector<std::string> requests;   // request_log_line()
};

// The requests log's line for a request record: its file name and the digest
// of the client that sent it.
std::string request_log_line(const std::string& recordPath, const std::string& clientKey);

inline constexpr std::size_t kSessionRevisions = 100;  // revision entries the session file shows
inline constexpr std::size_t kKeptRevisions = 1000;    // revision folders kept on disk
inline constexpr std::size_t kKeptRequests = 512;      // request records kept for repeated ids
// Beyond those, the latest requests of each of the latest clients are kept: a
// client may resend a request whose answer it never saw however many other
// clients sent requests meanwhile.
inline constexpr std::size_t kKeptRequestsPerClient = 64;
inline constexpr std::size_t kKeptRequestClients = 256;
// Older revisions keep their derived artifacts (audio mixes) while they are
// among the newest this many and within this many bytes; a mix no longer
// kept is rendered again when a revision needs it.
inline constexpr std::size_t kKeptDerivedRevisions = 8;
inline constexpr long long kKeptDerivedBytes = 256LL * 1024 * 1024;
inline constexpr std::size_t kMaxSummaryCodePoints = 200;
inline constexpr std::size_t kMaxSessionFindings = 1000;
// The app refuses a session file above 8 MiB; the writer stays far below.
inline constexpr std::size_t kSessionBudgetBytes = 2 * 1024 * 1024;

class ProjectStore {
  public:
    // root must be an existing folder; it is resolved and .talvenor/ with its
    // native/ and store/ folders is created owner-only when missing.
    explicit ProjectStore(const QString& root);

    const QString& root() const { return root_; }
    QString session_path() const { return root_ + "/.talvenor/native/session.json"; }
    QString absolute(const std::string& relative) const {
        return root_ + "/" + QString::fromStdString(relative);
    }

    // The owner's lock, held for the writer's lifetime; records sid and pid.
    std::optional<FileLock> claim_ownership(const std::string& sid);
    // The sid of the live owner, when one holds the writer lock.
    std::optional<std::string> live_owner_sid() const;

    FileLock lock_mutations() const;

    // The head (a fresh empty head when none exists yet). A project written
    // by an earlier writer with one whole-state file is carried over: from
    // that file when it can still be read, else from its newest revision.
    Json load_head() const;
    // Commits head (its serial is advanced) and then rewrites the session
    // file. The staged files are durable before the head naming them is
    // replaced, and the head before the session file. Logs are appended and,
    // when they have grown past twice their bound, pruned (never a document's
    // latest revision).
    void commit(Json& head, const StagedArtifacts& staged = {}, const LogAppends& logs = {}) const;
    // Rewrites the session file when it does not show the committed head
    // (a writer killed between the two replacements leaves them apart).
    void repair_session(const Json& head) const;
    // Removes what a killed writer left behind inside .talvenor: temporary
    // files and folders of its own naming, and manifest versions the head no
    // longer names. Runs at the owner's start, under the mutation lock.
    void clean_leftovers(const Json& head) const;
    void sweep(const StagedArtifacts::Sweep& sweep) const;

    // Called in every commit after its staged files are published and before
    // the head naming them is; tests stop the process there to stand for a
    // crash. Never set in the product.
    static void set_commit_fault_hook(void (*hook)()) { commit_fault_hook_ = hook; }

    // Reads an internal record or artifact by its project-relative path.
    QByteArray read_relative(const std::string& relative, qint64 limit) const;
    std::optional<Json> read_record(const std::string& relative, qint64 limit) const;

    // Session file content for a head; never larger than kSessionBudgetBytes.
    static Json session_from_head(const Json& head, const QString& root);

  private:
    Json fresh_head() const;
    Json migrate_legacy(const QString& legacyPath) const;
    struct PrunePlan {
        std::vector<std::pair<QString, QByteArray>> logs;  // shortened log contents
        std::vector<QString> remove;                       // revision folders and request records
    };
    PrunePlan plan_prune(Json& head) const;
    void run_prune(const PrunePlan& plan) const;

    QString root_;
    static inline void (*commit_fault_hook_)() = nullptr;
};

// The folder of one revision's artifacts and change record.
std::string revision_dir(const std::string& docId, long long rev);
// The file name of the record of one request id, and of one client's history.
std::string request_record_path(const std::string& requestId);
std::string history_path(const std::string& clientKey);
// Text cut to at most n code points, never inside a character.
std::string cut_code_points(const std::string& utf8, std::size_t n);

}  // namespace talvenor::core

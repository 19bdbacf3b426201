// The writer's project store under <project>/.talvenor/: the owner's writer
// lock, the mutation lock every change holds, the internal state file, revision
// artifacts, and the session file the desktop app reads. A change is committed
// by replacing the state file; the session file is derived from it and is only
// replaced after every artifact it names is complete on disk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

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

// The files of a change that are only reachable through the state committed
// with them (a new revision's preview, SVG and scene): hashed when added,
// written by ProjectStore::commit before the state that names them.
class StagedArtifacts {
public:
    struct Entry {
        std::string relative;
        QByteArray bytes;
    };
    FileRef add(std::string relative, QByteArray bytes);
    const std::vector<Entry>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::vector<Entry> entries_;
};

class ProjectStore {
public:
    // root must be an existing folder; it is resolved and .talvenor/ with its
    // native/ and store/ folders is created owner-only when missing.
    explicit ProjectStore(const QString& root);

    const QString& root() const { return root_; }
    QString session_path() const { return root_ + "/.talvenor/native/session.json"; }
    QString absolute(const std::string& relative) const { return root_ + "/" + QString::fromStdString(relative); }

    // The owner's lock, held for the writer's lifetime; records sid and pid.
    std::optional<FileLock> claim_ownership(const std::string& sid);
    // The sid of the live owner, when one holds the writer lock.
    std::optional<std::string> live_owner_sid() const;

    FileLock lock_mutations() const;

    // The internal state (a fresh empty state when none exists yet).
    Json load_state() const;
    // Commits state (its serial is advanced) and then rewrites the session
    // file. The staged artifacts are durable before the state naming them is
    // replaced, and the state before the session file.
    void commit(Json& state, const StagedArtifacts& artifacts = {}) const;
    // Rewrites the session file when it does not show the committed state
    // (a writer killed between the two replacements leaves them apart).
    void repair_session(const Json& state) const;

    // Writes an artifact under the project atomically and returns its reference.
    FileRef write_artifact(const std::string& relative, const QByteArray& bytes) const;

    static Json session_from_state(const Json& state, const QString& root);

private:
    QString root_;
};

}  // namespace talvenor::core

#include "project_store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "base/sha256.h"
#include "tool_error.h"

namespace talvenor::core {

namespace {

UniqueFd open_lock_file(const QString& path) {
    require_ordinary_path(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw ToolError("store_error", "Cannot open " + path.toStdString() + ": " + std::strerror(errno));
    return UniqueFd(fd);
}

const char* kStateKind = "talvenor.core-state";

}  // namespace

FileLock FileLock::exclusive(const QString& path) {
    UniqueFd fd = open_lock_file(path);
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw ToolError("store_error", std::string("Cannot lock the project: ") + std::strerror(errno));
    }
    return FileLock(std::move(fd));
}

std::optional<FileLock> FileLock::try_exclusive(const QString& path) {
    UniqueFd fd = open_lock_file(path);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return FileLock(std::move(fd));
}

ProjectStore::ProjectStore(const QString& root) {
    const QFileInfo info(root);
    if (!info.isDir()) throw ToolError("project_missing", "The project folder does not exist: " + root.toStdString());
    root_ = info.canonicalFilePath();
    make_private_dirs(root_ + "/.talvenor/native");
    make_private_dirs(root_ + "/.talvenor/store");
}

std::optional<FileLock> ProjectStore::claim_ownership(const std::string& sid) {
    auto lock = FileLock::try_exclusive(root_ + "/.talvenor/native/writer.lock");
    if (!lock) return std::nullopt;
    const QByteArray record =
        QByteArray::fromStdString(dump_compact(Json{{"sid", sid}, {"pid", static_cast<long long>(::getpid())}})) + '\n';
    if (::ftruncate(lock->fd(), 0) != 0 || ::pwrite(lock->fd(), record.constData(), record.size(), 0) != record.size())
        throw ToolError("store_error", "Cannot record the writer in its lock file.");
    return lock;
}

std::optional<std::string> ProjectStore::live_owner_sid() const {
    const QString path = root_ + "/.talvenor/native/writer.lock";
    if (!look(path)) return std::nullopt;
    UniqueFd fd = open_lock_file(path);
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return std::nullopt;  // nobody holds it
    // The owner writes its record just after taking the lock: allow it a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        char buf[512];
        const ssize_t n = ::pread(fd.get(), buf, sizeof buf - 1, 0);
        if (n > 0) {
            try {
                const Json j = parse_json(std::string_view(buf, static_cast<std::size_t>(n)));
                if (const Json* sid = member(j, "sid"); sid && sid->is_string()) return sid->get<std::string>();
            } catch (const JsonParseError&) {
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
}

FileLock ProjectStore::lock_mutations() const { return FileLock::exclusive(root_ + "/.talvenor/native/mutation.lock"); }

Json ProjectStore::load_state() const {
    const QString path = root_ + "/.talvenor/store/state.json";
    if (!look(path)) {
        return Json{{"kind", kStateKind},
                    {"version", 1},
                    {"serial", 0},
                    {"sid", ""},
                    {"status", "closed"},
                    {"doc", nullptr},
                    {"mode", "vector"},
                    {"objects", Json::array()},
                    {"next_object", 0},
                    {"current", Json::object()},
                    {"findings", Json::array()},
                    {"revisions", Json::array()},
                    {"ai_control", Json{{"state", "running"}, {"epoch", 0}, {"inference_control", "unavailable"}}},
                    {"ai_instruction", nullptr},
                    {"history", Json::object()},
                    {"requests", Json::array()}};
    }
    Json state;
    try {
        state = parse_json(read_regular_limited(path, 256 * 1024 * 1024), DuplicateKeys::Refuse);
    } catch (const JsonParseError& e) {
        throw ToolError("store_damaged", std::string("The writer's state file is damaged: ") + e.what());
    }
    if (!state.is_object() || state.value("kind", "") != kStateKind || state.value("version", 0) != 1)
        throw ToolError("store_damaged", "The writer's state file has an unknown format.");
    return state;
}

FileRef StagedArtifacts::add(std::string relative, QByteArray bytes) {
    FileRef ref{relative, bytes.size(), sha256_hex(bytes)};
    entries_.push_back(Entry{std::move(relative), std::move(bytes)});
    return ref;
}

// Every fsync is a journal commit, and a change used to pay for about ten of
// them one after another. Here they come in three rounds:
//   1. all artifacts and both temporary files (state, session) are written and
//      flushed together, with the folders that gained entries;
//   2. the state file is renamed into place and its folder flushed;
//   3. the session file likewise.
// Artifacts may be renamed into place before they are durable because nothing
// committed names them yet: the state naming them is only replaced after
// round 1, and the session file only after the state.
void ProjectStore::commit(Json& state, const StagedArtifacts& artifacts) const {
    state["serial"] = state.value("serial", 0LL) + 1;
    const QString stateDir = root_ + "/.talvenor/store";
    PreparedReplace stateFile(stateDir + "/state.json", QByteArray::fromStdString(dump_compact(state)), 0600);
    PreparedReplace sessionFile(session_path(), QByteArray::fromStdString(dump_pretty(session_from_state(state, root_))),
                                0644);

    std::vector<QString> folders;  // folders whose entries changed in round 1
    auto note_folder = [&](const QString& dir) {
        if (std::find(folders.begin(), folders.end(), dir) == folders.end()) folders.push_back(dir);
    };
    std::vector<UniqueFd> written;
    for (const auto& entry : artifacts.entries()) {
        const QString path = confine(root_, QString::fromStdString(entry.relative));
        const QString dir = QFileInfo(path).absolutePath();
        for (const QString& created : make_private_dirs(dir)) note_folder(QFileInfo(created).absolutePath());
        note_folder(dir);
        PreparedReplace file(path, entry.bytes, 0644);
        written.push_back(UniqueFd(::dup(file.fd())));
        if (!written.back()) throw ToolError("store_error", "Cannot keep " + entry.relative + " open to flush it.");
        file.publish();
    }
    std::vector<UniqueFd> folderFds;
    for (const QString& dir : folders) folderFds.push_back(open_dir_for_sync(dir));
    std::vector<int> round1{stateFile.fd(), sessionFile.fd()};
    for (const auto& fd : written) round1.push_back(fd.get());
    for (const auto& fd : folderFds) round1.push_back(fd.get());
    fsync_together(round1);

    stateFile.publish();
    fsync_dir(stateDir);
    sessionFile.publish();
    fsync_dir(QFileInfo(session_path()).absolutePath());

    // The replaced state and session files are released off the request's
    // path: on a file system mounted with discard, freeing them waits for the
    // device, and nothing that is committed depends on it.
    std::thread([old = std::array<UniqueFd, 2>{stateFile.take_replaced(), sessionFile.take_replaced()}]() mutable {
        for (auto& fd : old) fd.close();
    }).detach();
}

void ProjectStore::repair_session(const Json& state) const {
    const QString path = session_path();
    try {
        const Json session = parse_json(read_regular_limited(path, 8 * 1024 * 1024));
        if (session.value("serial", -1LL) == state.value("serial", 0LL)) return;
    } catch (const std::exception&) {
        // missing or unreadable: written below
    }
    atomic_replace(path, QByteArray::fromStdString(dump_pretty(session_from_state(state, root_))), 0644);
}

FileRef ProjectStore::write_artifact(const std::string& relative, const QByteArray& bytes) const {
    const QString path = confine(root_, QString::fromStdString(relative));
    const QString dir = QFileInfo(path).absolutePath();
    const std::vector<QString> created = make_private_dirs(dir);
    atomic_replace(path, bytes, 0644);
    for (const QString& folder : created) fsync_dir(QFileInfo(folder).absolutePath());
    return FileRef{relative, bytes.size(), sha256_hex(bytes)};
}

Json ProjectStore::session_from_state(const Json& state, const QString& root) {
    const Json& doc = state["doc"];
    const bool hasDoc = doc.is_object() && !doc.empty();
    Json editContext{{"sid", state["sid"]},
                     {"doc", hasDoc ? doc["id"] : Json(nullptr)},
                     {"base_rev", hasDoc ? doc["rev"] : Json(0)},
                     {"shared", false}};
    Json session{{"kind", "talvenor.native-session"},
                 {"version", 1},
                 {"serial", state["serial"]},
                 {"status", state["status"]},
                 {"sid", state["sid"]},
                 {"root", root.toStdString()},
                 {"doc", hasDoc ? doc : Json(nullptr)},
                 {"mode", state["mode"]},
                 {"edit_context", editContext},
                 {"current", state["current"]},
                 {"findings", state["findings"]},
                 {"revisions", state["revisions"]},
                 {"ai_control", state["ai_control"]},
                 {"busy", false},
                 {"recordings", Json{{"active", nullptr}, {"items", Json::array()}}}};
    if (hasDoc) {
        session["current_rev"] = doc["rev"];
        session["current_doc"] = doc["id"];
    }
    return session;
}

}  // namespace talvenor::core

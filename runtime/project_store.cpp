#include "project_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "base/sha256.h"
#include "inputs.h"
#include "recordings.h"
#include "tool_error.h"

namespace talvenor::core {

namespace {

UniqueFd open_lock_file(const QString& path) {
    require_ordinary_path(path);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw ToolError("store_error",
                        "Cannot open " + path.toStdString() + ": " + std::strerror(errno));
    return UniqueFd(fd);
}

const char* kHeadKind = "talvenor.core-head";
const char* kLegacyStateKind = "talvenor.core-state";
// This writer keeps its head far smaller; an earlier one could let it grow
// past 16 MiB with the findings of many documents, and such a head is still read.
constexpr qint64 kMaxHeadBytes = 64 * 1024 * 1024;
constexpr qint64 kMaxLegacyStateBytes = 256 * 1024 * 1024;
constexpr qint64 kMaxSceneBytes = 512 * 1024 * 1024;

QString store_dir(const QString& root) {
    return root + "/.talvenor/store";
}

// Appends lines to a log; returns the open descriptor so the commit can flush it.
UniqueFd append_lines(const QString& path, const std::vector<std::string>& lines) {
    require_ordinary_path(path);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw ToolError("store_error",
                        "Cannot open " + path.toStdString() + ": " + std::strerror(errno));
    UniqueFd out(fd);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    write_all(out.get(), text.data(), text.size());
    return out;
}

std::vector<std::string> read_lines(const QString& path) {
    std::vector<std::string> out;
    if (!look(path)) return out;
    const QByteArray bytes = read_regular_limited(path, 64 * 1024 * 1024);
    for (const QByteArray& l : bytes.split('\n'))
        if (!l.isEmpty()) out.push_back(l.toStdString());
    return out;
}

std::optional<FileRef> ref_of_file(const QString& root, const std::string& relative) {
    try {
        const QByteArray bytes =
            read_regular_limited(confine(root, QString::fromStdString(relative)), kMaxSceneBytes);
        return FileRef{relative, bytes.size(), sha256_hex(bytes)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string revision_dir(const std::string& docId, long long rev) {
    return ".talvenor/store/revs/" + docId + "/" + std::to_string(rev);
}

std::string request_record_path(const std::string& requestId) {
    return ".talvenor/store/requests/" + sha256_hex(QByteArray::fromStdString(requestId)) + ".json";
}

std::string request_log_line(const std::string& recordPath, const std::string& clientKey) {
    return recordPath.substr(recordPath.rfind('/') + 1) + " " +
           sha256_hex(QByteArray::fromStdString(clientKey)).substr(0, 32);
}

std::string history_path(const std::string& clientKey) {
    return ".talvenor/store/history/" + sha256_hex(QByteArray::fromStdString(clientKey)) + ".json";
}

std::string cut_code_points(const std::string& utf8, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        if (count == n) return utf8.substr(0, i);
        ++count;
    }
    return utf8;
}

FileLock FileLock::exclusive(const QString& path) {
    UniqueFd fd = open_lock_file(path);
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw ToolError("store_error",
                            std::string("Cannot lock the project: ") + std::strerror(errno));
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
    if (!info.isDir())
        throw ToolError("project_missing",
                        "The project folder does not exist: " + root.toStdString());
    root_ = info.canonicalFilePath();
    make_private_dirs(root_ + "/.talvenor/native");
    make_private_dirs(root_ + "/.talvenor/store");
}

std::optional<FileLock> ProjectStore::claim_ownership(const std::string& sid) {
    auto lock = FileLock::try_exclusive(root_ + "/.talvenor/native/writer.lock");
    if (!lock) return std::nullopt;
    const QByteArray record = QByteArray::fromStdString(dump_compact(Json{
                                  {"sid", sid}, {"pid", static_cast<long long>(::getpid())}})) +
                              '\n';
    try {
        if (::ftruncate(lock->fd(), 0) != 0) throw SafeFileError(SafeFileFault::Io, "ftruncate");
        write_all_at(lock->fd(), record, 0);
    } catch (const SafeFileError&) {
        throw ToolError("store_error", "Cannot record the writer in its lock file.");
    }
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
                if (const Json* sid = member(j, "sid"); sid && sid->is_string())
                    return sid->get<std::string>();
            } catch (const JsonParseError&) {
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
}

FileLock ProjectStore::lock_mutations() const {
    return FileLock::exclusive(root_ + "/.talvenor/native/mutation.lock");
}

Json ProjectStore::fresh_head() const {
    return Json{{"kind", kHeadKind},
                {"version", 1},
                {"serial", 0},
                {"sid", ""},
                {"status", "closed"},
                {"doc", nullptr},
                {"mode", "vector"},
                {"next_object", 0},
                {"current", Json::object()},
                {"findings", Json::array()},
                {"revisions", Json::array()},
                {"docs", Json::array()},
                {"ai_control",
                 Json{{"state", "running"}, {"epoch", 0}, {"inference_control", "unavailable"}}},
                {"ai_instruction", nullptr},
                {"logged", Json{{"revisions", 0}, {"requests", 0}}}};
}

Json ProjectStore::load_head() const {
    const QString path = store_dir(root_) + "/head.json";
    if (!look(path)) {
        const QString legacy = store_dir(root_) + "/state.json";
        return look(legacy) ? migrate_legacy(legacy) : fresh_head();
    }
    Json head;
    try {
        head = parse_json(read_regular_limited(path, kMaxHeadBytes), DuplicateKeys::Refuse);
    } catch (const JsonParseError& e) {
        throw ToolError("store_damaged",
                        std::string("The writer's head record is damaged: ") + e.what());
    }
    if (!head.is_object() || head.value("kind", "") != kHeadKind || head.value("version", 0) != 1)
        throw ToolError("store_damaged", "The writer's head record has an unknown format.");
    return head;
}

// An earlier writer kept everything, history and request arguments included,
// in one state file that could outgrow its own read limit. What the session
// needs is carried over; its history and request records are not.
Json ProjectStore::migrate_legacy(const QString& legacyPath) const {
    Json head = fresh_head();
    head["migrated_from_state"] = true;
    try {
        const Json old = parse_json(read_regular_limited(legacyPath, kMaxLegacyStateBytes),
                                    DuplicateKeys::Refuse);
        if (!old.is_object() || old.value("kind", "") != kLegacyStateKind)
            throw ToolError("store_damaged", "unknown state format");
        for (const char* key : {"serial", "sid", "status", "doc", "mode", "next_object", "current",
                                "findings", "ai_control", "ai_instruction"})
            if (old.contains(key)) head[key] = old[key];
        Json revisions = Json::array();
        const Json& list = old.value("revisions", Json::array());
        for (std::size_t i = list.size() > kSessionRevisions ? list.size() - kSessionRevisions : 0;
             i < list.size(); ++i) {
            Json entry = list[i];
            if (entry.contains("summary") && entry["summary"].is_string())
                entry["summary"] =
                    cut_code_points(entry["summary"].get<std::string>(), kMaxSummaryCodePoints);
            revisions.push_back(std::move(entry));
        }
        head["revisions"] = revisions;
    } catch (const std::exception&) {
        // Too large or damaged: the newest revision on disk becomes the document.
        head = fresh_head();
        head["migrated_from_state"] = true;
        const QString revs = store_dir(root_) + "/revs";
        QString bestDoc;
        long long bestRev = -1;
        QDateTime bestTime;
        for (const QFileInfo& docDir :
             QDir(revs).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            for (const QFileInfo& revDir :
                 QDir(docDir.filePath())
                     .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
                bool numeric = false;
                const long long rev = revDir.fileName().toLongLong(&numeric);
                const QFileInfo scene(revDir.filePath() + "/scene.json");
                if (!numeric || !scene.isFile() || scene.isSymLink()) continue;
                if (bestRev < 0 || scene.lastModified() > bestTime) {
                    bestDoc = docDir.fileName();
                    bestRev = rev;
                    bestTime = scene.lastModified();
                }
            }
        }
        if (bestRev < 0) return head;
        const std::string dir = revision_dir(bestDoc.toStdString(), bestRev);
        Json current = Json::object();
        for (const auto& [name, file] :
             {std::pair{"png", "preview.png"}, {"svg", "document.svg"}, {"scene", "scene.json"}})
            if (auto ref = ref_of_file(root_, dir + "/" + file)) current[name] = ref->to_json();
        if (!current.contains("scene")) return head;
        try {
            const Json scene = parse_json(read_relative(dir + "/scene.json", kMaxSceneBytes));
            head["doc"] = Json{{"id", bestDoc.toStdString()},
                               {"rev", bestRev},
                               {"canvas", scene.at("canvas")},
                               {"title", ""}};
        } catch (const std::exception&) {
            return fresh_head();
        }
        head["current"] = current;
    }
    const Json& doc = head["doc"];
    if (doc.is_object() && !doc.empty())
        head["docs"] = Json::array({Json{{"id", doc["id"]},
                                         {"mode", head["mode"]},
                                         {"rev", doc["rev"]},
                                         {"canvas", doc["canvas"]},
                                         {"title", doc.value("title", "")},
                                         {"current", head["current"]},
                                         {"next_object", head["next_object"]}}});
    return head;
}

FileRef StagedArtifacts::add(std::string relative, QByteArray bytes) {
    FileRef ref{relative, bytes.size(), sha256_hex(bytes)};
    entries_.push_back(Entry{std::move(relative), std::move(bytes)});
    return ref;
}

void StagedArtifacts::add_record(std::string relative, QByteArray bytes) {
    entries_.push_back(Entry{std::move(relative), std::move(bytes)});
}

QByteArray ProjectStore::read_relative(const std::string& relative, qint64 limit) const {
    return read_regular_limited(confine(root_, QString::fromStdString(relative)), limit);
}

std::optional<Json> ProjectStore::read_record(const std::string& relative, qint64 limit) const {
    const QString path = confine(root_, QString::fromStdString(relative));
    if (!look(path)) return std::nullopt;
    try {
        return parse_json(read_regular_limited(path, limit));
    } catch (const JsonParseError&) {
        throw ToolError("store_damaged", "The writer's record " + relative + " is damaged.");
    }
}

// Every fsync is a journal commit, and a change used to pay for about ten of
// them one after another. Here they come in two rounds:
//   1. all staged files, the log appends and both temporary files (head,
//      session) are written and flushed together, with the folders that
//      gained entries;
//   2. the head and then the session file are renamed into place and their
//      folders flushed together.
// Staged files may be renamed into place before they are durable because
// nothing committed names them yet: the head naming them is only replaced
// after round 1, and the session file only after the head.
void ProjectStore::commit(Json& head, const StagedArtifacts& staged, const LogAppends& logs) const {
    head["serial"] = head.value("serial", 0LL) + 1;
    head["logged"]["revisions"] =
        head["logged"].value("revisions", 0LL) + static_cast<long long>(logs.revisions.size());
    head["logged"]["requests"] =
        head["logged"].value("requests", 0LL) + static_cast<long long>(logs.requests.size());
    const bool migrated = head.value("migrated_from_state", false);
    head.erase("migrated_from_state");
    const QString stateDir = store_dir(root_);

    std::vector<QString> folders;  // folders whose entries changed in round 1
    auto note_folder = [&](const QString& dir) {
        if (std::find(folders.begin(), folders.end(), dir) == folders.end()) folders.push_back(dir);
    };
    std::vector<UniqueFd> written;
    for (const auto& entry : staged.entries()) {
        const QString path = confine(root_, QString::fromStdString(entry.relative));
        const QString dir = QFileInfo(path).absolutePath();
        for (const QString& created : make_private_dirs(dir))
            note_folder(QFileInfo(created).absolutePath());
        note_folder(dir);
        PreparedReplace file(path, entry.bytes, 0644);
        written.push_back(UniqueFd(::dup(file.fd())));
        if (!written.back())
            throw ToolError("store_error", "Cannot keep " + entry.relative + " open to flush it.");
        file.publish();
    }
    for (const std::string& relative : staged.reused()) {
        const QString path = confine(root_, QString::fromStdString(relative));
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) throw ToolError("store_error", "Cannot reopen " + relative + " to flush it.");
        written.push_back(UniqueFd(fd));
    }
    if (!logs.revisions.empty())
        written.push_back(append_lines(stateDir + "/revisions.log", logs.revisions));
    if (!logs.requests.empty())
        written.push_back(append_lines(stateDir + "/requests.log", logs.requests));
    PrunePlan plan;
    try {
        plan = plan_prune(head);
    } catch (const std::exception&) {
        // Pruning is housekeeping; a later commit tries again.
    }
    PreparedReplace headFile(stateDir + "/head.json", QByteArray::fromStdString(dump_compact(head)),
                             0600);
    PreparedReplace sessionFile(
        session_path(), QByteArray::fromStdString(dump_pretty(session_from_head(head, root_))),
        0644);
    std::vector<UniqueFd> folderFds;
    for (const QString& dir : folders) folderFds.push_back(open_dir_for_sync(dir));
    std::vector<int> round1{headFile.fd(), sessionFile.fd()};
    for (const auto& fd : written) round1.push_back(fd.get());
    for (const auto& fd : folderFds) round1.push_back(fd.get());
    fsync_together(round1);
    if (commit_fault_hook_) commit_fault_hook_();

    // The head is renamed before the session file, so that while both stand
    // the session file never names a revision the head lacks; their two
    // folders are then flushed together, one journal commit rather than two
    // in a row. A crash before that flush may keep the session file's rename
    // without the head's: the next start or change rewrites the session file
    // from the head whenever their serials differ (repair_session).
    headFile.publish();
    sessionFile.publish();
    const UniqueFd stateFd = open_dir_for_sync(stateDir);
    const UniqueFd sessionDirFd = open_dir_for_sync(QFileInfo(session_path()).absolutePath());
    fsync_together({stateFd.get(), sessionDirFd.get()});

    // The replaced head and session files are released off the request's
    // path: on a file system mounted with discard, freeing them waits for the
    // device, and nothing that is committed depends on it.
    std::thread([old = std::array<UniqueFd, 2>{headFile.take_replaced(),
                                               sessionFile.take_replaced()}]() mutable {
        for (auto& fd : old) fd.close();
    }).detach();

    if (migrated) remove_quietly(stateDir + "/state.json");
    for (const auto& s : staged.sweeps()) sweep(s);
    run_prune(plan);
}

void ProjectStore::sweep(const StagedArtifacts::Sweep& s) const {
    QString folder;
    try {
        folder = confine(root_, QString::fromStdString(s.folder));
    } catch (const std::exception&) {
        return;
    }
    const QString pattern =
        QString::fromStdString(s.prefix) + "*" + QString::fromStdString(s.suffix);
    for (const QString& name : QDir(folder).entryList({pattern}, QDir::Files | QDir::System)) {
        if (std::find(s.keep.begin(), s.keep.end(), name.toStdString()) != s.keep.end()) continue;
        remove_quietly(folder + "/" + name);
    }
}

namespace {

// The temporary names this writer gives files before publishing them:
// ".<name>.tmp-XXXXXX" (a replaced file) and ".tmp-<uuid>" (an export, an
// asset or a bundle being laid out).
bool is_own_temporary(const QString& name) {
    static const QRegularExpression replaced(QStringLiteral("^\\..+\\.tmp-[A-Za-z0-9]{6}$"));
    static const QRegularExpression laidOut(
        QStringLiteral("^\\.tmp-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return replaced.match(name).hasMatch() || laidOut.match(name).hasMatch();
}

}  // namespace

void ProjectStore::clean_leftovers(const Json& head) const {
    std::vector<QString> doomed;
    QDirIterator it(root_ + "/.talvenor",
                    QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (is_own_temporary(it.fileName())) doomed.push_back(path);
    }
    for (const QString& path : doomed) {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            remove_tree_quietly(path);
        else
            remove_quietly(path);
    }
    sweep_manifests(*this, head);
}

// Runs when a log holds twice its bound, so its cost is spread over as many
// changes as it removes entries. The counters are reset in the head being
// committed; the logs are shortened and the files removed once it is.
ProjectStore::PrunePlan ProjectStore::plan_prune(Json& head) const {
    PrunePlan plan;
    const QString stateDir = store_dir(root_);
    auto shorten = [&](const char* counter, const QString& log, std::size_t keep,
                       auto&& isProtected, auto&& victim) {
        if (head["logged"].value(counter, 0LL) <= static_cast<long long>(2 * keep)) return;
        const std::vector<std::string> lines = read_lines(log);
        head["logged"][counter] = static_cast<long long>(std::min(lines.size(), keep));
        if (lines.size() <= keep) return;
        const std::size_t drop = lines.size() - keep;
        std::string kept;
        for (std::size_t i = 0; i < drop; ++i)
            if (isProtected(lines[i])) kept += lines[i] + "\n";
        for (std::size_t i = drop; i < lines.size(); ++i) kept += lines[i] + "\n";
        plan.logs.emplace_back(log, QByteArray::fromStdString(kept));
        for (std::size_t i = 0; i < drop; ++i)
            if (!isProtected(lines[i]))
                if (auto path = victim(lines[i])) plan.remove.push_back(*path);
    };
    std::vector<std::string> latest;  // every document's latest revision stays
    for (const Json& d : head["docs"])
        latest.push_back(d["id"].get<std::string>() + "/" +
                         std::to_string(d["rev"].get<long long>()));
    shorten(
        "revisions", stateDir + "/revisions.log", kKeptRevisions,
        [&](const std::string& l) {
            return std::find(latest.begin(), latest.end(), l) != latest.end();
        },
        [&](const std::string& l) -> std::optional<QString> {
            const QString rel = QString::fromStdString(l);
            if (!is_safe_relative_path(rel)) return std::nullopt;
            return stateDir + "/revs/" + rel;
        });
    // The latest requests of the latest clients stay however old they are
    // (lines of an earlier writer name no client).
    std::set<std::string> clientsLatest;
    {
        std::map<std::string, std::size_t> perClient;
        const std::vector<std::string> lines =
            head["logged"].value("requests", 0LL) > static_cast<long long>(2 * kKeptRequests)
                ? read_lines(stateDir + "/requests.log")
                : std::vector<std::string>{};
        for (std::size_t i = lines.size(); i-- > 0;) {
            const auto space = lines[i].find(' ');
            if (space == std::string::npos) continue;
            const std::string client = lines[i].substr(space + 1);
            auto it = perClient.find(client);
            if (it == perClient.end()) {
                if (perClient.size() == kKeptRequestClients) continue;
                it = perClient.emplace(client, 0).first;
            }
            if (it->second++ < kKeptRequestsPerClient) clientsLatest.insert(lines[i]);
        }
    }
    shorten(
        "requests", stateDir + "/requests.log", kKeptRequests,
        [&](const std::string& l) { return clientsLatest.count(l) > 0; },
        [&](const std::string& l) -> std::optional<QString> {
            const QString name = QString::fromStdString(l.substr(0, l.find(' ')));
            if (!is_safe_relative_path(name) || name.contains('/')) return std::nullopt;
            return stateDir + "/requests/" + name;
        });
    return plan;
}

void ProjectStore::run_prune(const PrunePlan& plan) const {
    try {
        for (const auto& [log, bytes] : plan.logs) atomic_replace(log, bytes, 0600);
    } catch (const std::exception&) {
        return;  // the log keeps naming what it named; nothing is removed
    }
    for (const QString& path : plan.remove) remove_tree_quietly(path);
}

void ProjectStore::repair_session(const Json& head) const {
    const QString path = session_path();
    try {
        const Json session = parse_json(read_regular_limited(path, 8 * 1024 * 1024));
        if (session.value("serial", -1LL) == head.value("serial", 0LL)) return;
    } catch (const std::exception&) {
        // missing or unreadable: written below
    }
    atomic_replace(path, QByteArray::fromStdString(dump_pretty(session_from_head(head, root_))),
                   0644);
}

Json ProjectStore::session_from_head(const Json& head, const QString& root) {
    const Json& doc = head["doc"];
    const bool hasDoc = doc.is_object() && !doc.empty();
    Json editContext{{"sid", head["sid"]},
                     {"doc", hasDoc ? doc["id"] : Json(nullptr)},
                     {"base_rev", hasDoc ? doc["rev"] : Json(0)},
                     {"shared", false}};
    Json findings = Json::array();
    for (const Json& f : head["findings"]) {
        if (findings.size() == kMaxSessionFindings) break;
        findings.push_back(f);
    }
    Json revisions = Json::array();
    const Json& all = head["revisions"];
    for (std::size_t i = all.size() > kSessionRevisions ? all.size() - kSessionRevisions : 0;
         i < all.size(); ++i)
        revisions.push_back(all[i]);
    Json session{{"kind", "talvenor.native-session"},
                 {"version", 1},
                 {"serial", head["serial"]},
                 {"status", head["status"]},
                 {"sid", head["sid"]},
                 {"root", root.toStdString()},
                 {"doc", hasDoc ? doc : Json(nullptr)},
                 {"mode", head["mode"]},
                 {"edit_context", editContext},
                 {"current", head["current"]},
                 {"findings", std::move(findings)},
                 {"revisions", std::move(revisions)},
                 {"ai_control", head["ai_control"]},
                 {"busy", false},
                 {"recordings", recordings_of(head)},
                 {"image_inputs", image_inputs_of(head)}};
    // What a kind shows beside its document: an imported file's provenance,
    // the audio sources with their waveform summaries.
    if (hasDoc && head.contains("session_members") && head["session_members"].is_object())
        for (const char* key : {"music_source", "audio_sources"}) {
            const Json* m = member(head["session_members"], key);
            if (!m) continue;
            const Json* record = member(*m, "record");
            if (!record || !record->is_string()) {
                session[key] = *m;
                continue;
            }
            // Left out when unreadable: the session file stays valid without it.
            try {
                session[key] = parse_json(read_regular_limited(
                    confine(root, QString::fromStdString(record->get<std::string>())),
                    kSessionBudgetBytes));
            } catch (const std::exception&) {
            }
        }
    if (hasDoc) {
        session["current_rev"] = doc["rev"];
        session["current_doc"] = doc["id"];
    }
    // Every member above is bounded, so this never runs for a head this
    // writer made; it keeps a carried-over or hand-edited head readable.
    while (dump_pretty(session).size() > kSessionBudgetBytes) {
        Json& r = session["revisions"];
        Json& f = session["findings"];
        if (!r.empty())
            r.erase(r.begin(), r.begin() + static_cast<std::ptrdiff_t>((r.size() + 1) / 2));
        else if (!f.empty())
            f.erase(f.begin() + static_cast<std::ptrdiff_t>(f.size() / 2), f.end());
        else
            break;
    }
    return session;
}

}  // namespace talvenor::core

/*
 * Appends timed events to a recording's manifest and keeps the head's recordings member in step
 * with it. After start() has built the manifest, the other calls read back the version the active
 * summary names, change the copy in memory and pass it to save(). save() stages the new version
 * and writes its digest and counts into the head, and the next load() checks the file against that
 * digest. Snapshots go through stage_frame(), and events point to them by digest. Files are only
 * staged, so the caller commits them together with the changed head.
 */
#include "recordings.h"

#include <QDateTime>
#include <QFileInfo>

#include "base/sha256.h"
#include "base/uuid.h"
#include "text_rules.h"
#include "tool_error.h"

namespace talvenor::core {

namespace {

// 24 * 60 * 60 * 1000, one day. A recording left running longer still takes events, but
// elapsed_of() holds their time at this value.
constexpr long long kMaxDurationMs = 86400000;

std::string wall_time() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

long long now_ms() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::string dir_of(const std::string& id) {
    return ".talvenor/recordings/" + id;
}

// Width and height from a PNG's image header.
std::pair<int, int> png_size(const QByteArray& png) {
    // PNG stores numbers with the highest byte first. The cast to an unsigned byte comes first
    // because a negative char would spread its sign over the higher bits; 00 00 03 20 gives 3 *
    // 256 + 32 = 800.
    auto be = [&](int at) {
        return (int(std::uint8_t(png[at])) << 24) | (int(std::uint8_t(png[at + 1])) << 16) |
               (int(std::uint8_t(png[at + 2])) << 8) | int(std::uint8_t(png[at + 3]));
    };
    // The signature takes 8 bytes and the first chunk's length and type 8 more, so the width is at
    // 16 to 19 and the height at 20 to 23; a shorter array would be read past its end.
    if (png.size() < 24) throw ToolError("store_damaged", "A snapshot is not a PNG image.");
    return {be(16), be(20)};
}

// The gate as a marker payload.
Json gate_payload(const Json& head) {
    const std::string state = head["ai_control"]["state"].get<std::string>();
    const std::string phase = state == "paused"    ? "paused"
                              : state == "pausing" ? "pause_requested"
                                                   : "resumed";
    return Json{{"phase", phase},
                {"state", state},
                {"epoch", head["ai_control"]["epoch"]},
                {"scope", "project"},
                {"inference_control", "unavailable"}};
}

long long elapsed_of(const Json& manifest) {
    const long long since = now_ms() - manifest.value("started_epoch_ms", now_ms());
    // The lower bound keeps time from running backwards: with duration_ms 5000 and a system clock
    // set back so that since is 3000, the result is 5000. std::clamp needs its lower bound not to
    // exceed the upper one, which holds as duration_ms starts at 0 and afterwards takes results of
    // this function.
    return std::clamp(since, manifest.value("duration_ms", 0LL), kMaxDurationMs);
}

Json summary_of(const Json& manifest, const FileRef& ref) {
    std::size_t frames = 0;
    for (const Json& e : manifest["events"])
        frames += e.contains("frame") && e["frame"].is_object();
    return Json{{"recording_id", manifest["recording_id"]},
                {"path", ref.path},
                {"sha256", ref.sha256},
                {"bytes", ref.bytes},
                {"event_count", manifest["events"].size()},
                {"status", manifest["status"]},
                {"started_at", manifest["started_at"]},
                {"frame_count", frames},
                {"prompt_count", manifest["prompts"].size()},
                {"elapsed_ms", manifest["duration_ms"]},
                {"doc", manifest["doc"]}};
}

}  // namespace

// Returns a copy: a change to it reaches the session only when assigned back to
// head["recordings"]. When the member is missing, callers can still index active and items.
Json recordings_of(const Json& head) {
    const Json* r = member(head, "recordings");
    if (!r || !r->is_object()) return Json{{"active", nullptr}, {"items", Json::array()}};
    return *r;
}

Json Recordings::load(const Json& summary) const {
    const QByteArray bytes =
        store_.read_relative(summary["path"].get<std::string>(), kMaxRecordingManifestBytes);
    if (sha256_hex(bytes) != summary["sha256"].get<std::string>())
        throw ToolError("store_damaged", "The recording's manifest does not match its record.");
    return parse_json(bytes);
}

// A manifest that no longer matches its summary cannot be added to: an
// earlier writer rewrote it in place and could be killed before the head
// naming the new version was written. The recording then ends as "failed"
// rather than refusing every later change of its document.
std::optional<Json> Recordings::load_or_fail(Json& head, const Json& active) const {
    try {
        return load(active);
    } catch (const std::exception&) {
        Json recordings = recordings_of(head);
        Json summary = active;
        summary["status"] = "failed";
        recordings["active"] = nullptr;
        recordings["items"].push_back(std::move(summary));
        while (recordings["items"].size() > kKeptRecordingSummaries) recordings["items"].erase(0);
        head["recordings"] = std::move(recordings);
        return std::nullopt;
    }
}

bool Recordings::save(Json& head, const Json& manifest, bool active, qint64 limit) {
    const QByteArray bytes = QByteArray::fromStdString(dump_pretty(manifest));
    // Tested before anything is staged or the head touched, so a caller that gets false still has
    // the previous version as the active one.
    if (bytes.size() > limit) return false;
    const std::string id = manifest["recording_id"].get<std::string>();
    const std::string dir = dir_of(id);
    Json recordings = recordings_of(head);
    // While the recording runs, the version the head names until this change
    // is committed stays too: the app may be reading it. A stopped recording
    // keeps its last version only.
    std::vector<std::string> keep;
    // Takes the file name from the path: ".talvenor/recordings/rec-1/manifest-ab.json" gives
    // "manifest-ab.json". A path without a slash is kept whole, as npos + 1 is 0. A null active,
    // as during start(), adds nothing.
    auto keep_named = [&](const Json& summary) {
        if (summary.is_object() && summary["recording_id"] == id)
            if (const Json* path = member(summary, "path"); path && path->is_string()) {
                const std::string& p = path->get_ref<const std::string&>();
                keep.push_back(p.substr(p.rfind('/') + 1));
            }
    };
    // Has to run before recordings["active"] is replaced below, as afterwards the previous
    // version's name would be lost and the sweep would not spare its file.
    if (active) keep_named(recordings["active"]);
    const std::string name = manifest_name(sha256_hex(bytes));
    keep.push_back(name);
    const FileRef ref = staged_.add(dir + "/" + name, bytes);
    staged_.sweep_after_commit({dir, "manifest", ".json", std::move(keep)});
    const Json summary = summary_of(manifest, ref);
    Json& items = recordings["items"];
    for (std::size_t i = items.size(); i-- > 0;)
        if (items[i]["recording_id"] == id) items.erase(i);
    if (active) {
        recordings["active"] = summary;
    } else {
        recordings["active"] = nullptr;
        items.push_back(summary);
        while (items.size() > kKeptRecordingSummaries) items.erase(0);
    }
    head["recordings"] = std::move(recordings);
    return true;
}

// Snapshots are named by content: one already kept is not written again.
void Recordings::stage_frame(const QByteArray& png, const std::string& dir) {
    const std::string path = dir + "/media/" + sha256_hex(png) + ".png";
    const QFileInfo existing(store_.absolute(path));
    // The name is the digest, so equal size is taken as equal content; a file cut short has
    // another size and is staged again.
    if (!existing.exists() || existing.size() != png.size()) staged_.add(path, png);
}

// The path here is relative to the recording's folder, while stage_frame() puts that folder in
// front; both have to build the same name or the event points to no file.
Json Recordings::frame_record(const QByteArray& png, long long elapsed) const {
    const std::string sha = sha256_hex(png);
    const auto [w, h] = png_size(png);
    return Json{{"sha256", sha},
                {"path", "media/" + sha + ".png"},
                {"effective_ms", elapsed},
                {"commit_elapsed_ms", elapsed},
                {"bytes", png.size()},
                {"w", w},
                {"h", h}};
}

Json Recordings::event(const Json& manifest, const Json& head, const std::string& type,
                       const RecordingActor& who, long long elapsed) const {
    // seq is the count so far plus one, so an event has to be pushed before the next one is made:
    // the baseline gets 1, and a marker and frame made without a push between them would share a
    // number.
    return Json{{"seq", manifest["events"].size() + 1},
                {"elapsed_ms", elapsed},
                {"type", type},
                {"doc", manifest["doc"]},
                {"rev", head["doc"]["rev"]},
                {"actor", who.actor},
                {"wall_time", wall_time()},
                {"source_seq", head.value("serial", 0LL)},
                {"client_id", who.client}};
}

Json Recordings::start(Json& head, const QByteArray& png, const RecordingActor& who) {
    if (!recordings_of(head)["active"].is_null())
        throw ToolError("recording_active", "A recording is already running; stop it first.",
                        Json{{"recording", recordings_of(head)["active"]}});
    const std::string id = "rec-" + new_uuid4().toStdString();
    const std::string mode = head["mode"].get<std::string>();
    const auto [w, h] = png_size(png);
    Json manifest{{"kind", "talvenor.recording"},
                  {"v", 1},
                  {"clock", "monotonic-session"},
                  {"status", "recording"},
                  {"recording_id", id},
                  {"sid", head["sid"]},
                  {"doc", head["doc"]["id"]},
                  {"canvas", head["doc"]["canvas"]},
                  {"duration_ms", 0},
                  {"frame_policy", "committed-full-canvas"},
                  {"capture_max_side", std::max(w, h)},
                  {"source_mode", mode == "pixel" ? "pixel" : "vector"},
                  {"started_at", wall_time()},
                  {"stopped_at", nullptr},
                  {"source_seq_start", head.value("serial", 0LL)},
                  {"source_seq_end", head.value("serial", 0LL)},
                  {"started_epoch_ms", now_ms()},
                  {"events", Json::array()},
                  {"prompts", Json::array()}};
    Json baseline = event(manifest, head, "baseline", who, 0);
    baseline["ai_control"] = gate_payload(head);
    baseline["frame"] = frame_record(png, 0);
    // From here on the manifest has at least one event, which stop(), prompt() and gate() depend
    // on when they read events.back().
    manifest["events"].push_back(std::move(baseline));
    save(head, manifest, true, kMaxRecordingManifestBytes);
    stage_frame(png, dir_of(id));
    return recordings_of(head)["active"];
}

Json Recordings::stop(Json& head, const std::string& recordingId, const RecordingActor& who) {
    const Json active = recordings_of(head)["active"];
    if (active.is_null() || active["recording_id"] != recordingId)
        throw ToolError("recording_not_active", "No recording " + recordingId + " is running.",
                        Json{{"active", active}});
    std::optional<Json> loaded = load_or_fail(head, active);
    if (!loaded) return recordings_of(head)["items"].back();
    Json manifest = std::move(*loaded);
    const long long elapsed = elapsed_of(manifest);
    Json stopEvent = event(manifest, head, "stop", who, elapsed);
    // Stopping makes no revision, and the head may hold another document by now, so the rev comes
    // from the last event rather than the head. A recording whose last frame was at rev 7 stops at
    // rev 7.
    stopEvent["rev"] = manifest["events"].back()["rev"];
    manifest["events"].push_back(std::move(stopEvent));
    manifest["duration_ms"] = elapsed;
    manifest["status"] = "stopped";
    manifest["stopped_at"] = wall_time();
    manifest["source_seq_end"] = head.value("serial", 0LL);
    // Every other event leaves kManifestStopReserve free for this one.
    if (!save(head, manifest, false, kMaxRecordingManifestBytes))
        throw ToolError("store_damaged", "The recording's manifest is too large to stop it.");
    return recordings_of(head)["items"].back();
}

Json Recordings::prompt(Json& head, const std::string& recordingId, const std::string& text,
                        const RecordingActor& who) {
    const Json active = recordings_of(head)["active"];
    if (active.is_null() || active["recording_id"] != recordingId)
        throw ToolError("recording_not_active", "No recording " + recordingId + " is running.",
                        Json{{"active", active}});
    // UTF-8 takes at most 4 bytes a character, so 16384 characters fit in 65536 bytes; the byte
    // test turns away longer text before its code points are counted.
    if (text.empty() || text.size() > 65536 || code_point_length(text) > 16384)
        throw ToolError("invalid_arguments", "A prompt is text of 1 to 16384 characters.");
    if (has_forbidden_characters(text))
        throw ToolError("invalid_arguments",
                        "A prompt must not contain control characters other than tab, line feed "
                        "and carriage return, nor noncharacters such as U+FFFF.");
    // Unlike stop(), revision() and gate(), this lets a damaged manifest throw and leaves the head
    // alone; ending the recording as failed is left to those calls.
    Json manifest = load(active);
    if (manifest["events"].size() >= kMaxRecordingEvents ||
        manifest["prompts"].size() >= kMaxRecordingPrompts)
        throw ToolError(
            "recording_full",
            "This recording holds as many events (" + std::to_string(kMaxRecordingEvents) +
                ") or prompts (" + std::to_string(kMaxRecordingPrompts) +
                ") as it can; stop it and start a new one.",
            Json{{"max_events", kMaxRecordingEvents}, {"max_prompts", kMaxRecordingPrompts}});
    const long long elapsed = elapsed_of(manifest);
    const std::string id = "prompt-" + new_uuid4().toStdString();
    Json e = event(manifest, head, "prompt", who, elapsed);
    e["prompt_id"] = id;
    e["rev"] = manifest["events"].back()["rev"];
    Json p{{"prompt_id", id},
           {"text", text},
           {"source", who.actor == "human" ? "app" : "agent_reported"},
           {"actor", who.actor},
           {"elapsed_ms", elapsed},
           {"client_id", who.client},
           {"wall_time", e["wall_time"]},
           {"client", cut_code_points(who.client_name, 500)},
           {"model", ""}};
    manifest["events"].push_back(std::move(e));
    manifest["prompts"].push_back(p);
    manifest["duration_ms"] = elapsed;
    // The smaller limit keeps the stop event's room. On false the head still names the version
    // without this prompt, so the recording runs on and can be stopped.
    if (!save(head, manifest, true, kMaxRecordingManifestBytes - kManifestStopReserve))
        throw ToolError("recording_full",
                        "This prompt would make the recording's manifest larger than its limit "
                        "of " +
                            std::to_string(kMaxRecordingManifestBytes) +
                            " bytes; stop the recording and start a new one.",
                        Json{{"max_manifest_bytes", kMaxRecordingManifestBytes}});
    Json out = p;
    out.erase("text");
    return out;
}

// Up to two events are added, and the limit test keeps a place for the stop event too: with 49997
// events a marker and a frame make 49999 and stop 50000, while with 49998 nothing is added.
void Recordings::revision(Json& head, const QByteArray& png, const std::string& journalType,
                          const RecordingActor& who) {
    const Json active = recordings_of(head)["active"];
    // Changes to another document pass by unrecorded, yet the recording stays active and goes on
    // when its own document is current again.
    if (active.is_null() || active["doc"] != head["doc"]["id"]) return;
    std::optional<Json> loaded = load_or_fail(head, active);
    if (!loaded) return;
    Json manifest = std::move(*loaded);
    // A full recording keeps its last frames; it still stops normally.
    if (manifest["events"].size() + 2 >= kMaxRecordingEvents) return;
    const long long elapsed = elapsed_of(manifest);
    const std::string state = head["ai_control"]["state"].get<std::string>();
    if (who.actor == "human" && (state == "paused" || state == "pausing")) {
        // A person's edit while the AI is held.
        Json marker = event(manifest, head, "journal", who, elapsed);
        marker["journal_type"] = journalType;
        marker["ai_control"] = gate_payload(head);
        marker["ai_control"]["phase"] = "direct_edit";
        // Pushed before the frame event is made so that the two get successive seq numbers; they
        // share one elapsed time.
        manifest["events"].push_back(std::move(marker));
    }
    Json e = event(manifest, head, "frame", who, elapsed);
    e["frame"] = frame_record(png, elapsed);
    manifest["events"].push_back(std::move(e));
    manifest["duration_ms"] = elapsed;
    manifest["source_seq_end"] = head.value("serial", 0LL) + 1;
    // Like a recording full of events, one whose manifest is full keeps its
    // last frames and still stops normally.
    if (save(head, manifest, true, kMaxRecordingManifestBytes - kManifestStopReserve))
        stage_frame(png, dir_of(manifest["recording_id"].get<std::string>()));
}

// The gate belongs to the whole project, so the marker is recorded even when the head holds
// another document; that is why rev is taken from the last event.
void Recordings::gate(Json& head, const RecordingActor& who) {
    const Json active = recordings_of(head)["active"];
    if (active.is_null()) return;
    std::optional<Json> loaded = load_or_fail(head, active);
    if (!loaded) return;
    Json manifest = std::move(*loaded);
    if (manifest["events"].size() + 1 >= kMaxRecordingEvents) return;
    const long long elapsed = elapsed_of(manifest);
    Json e = event(manifest, head, "journal", who, elapsed);
    e["rev"] = manifest["events"].back()["rev"];
    e["journal_type"] = "ai.control";
    e["ai_control"] = gate_payload(head);
    manifest["events"].push_back(std::move(e));
    manifest["duration_ms"] = elapsed;
    // The result is not looked at: a marker that does not fit is dropped and the head keeps the
    // previous version.
    save(head, manifest, true, kMaxRecordingManifestBytes - kManifestStopReserve);
}

std::string manifest_name(const std::string& sha256) {
    return "manifest-" + sha256 + ".json";
}

void sweep_manifests(const ProjectStore& store, const Json& head) {
    const Json recordings = recordings_of(head);
    std::vector<const Json*> named;
    if (recordings["active"].is_object()) named.push_back(&recordings["active"]);
    for (const Json& item : recordings["items"]) named.push_back(&item);
    for (const Json* summary : named) {
        const Json* id = member(*summary, "recording_id");
        const Json* path = member(*summary, "path");
        if (!id || !id->is_string() || !path || !path->is_string()) continue;
        const std::string dir = dir_of(id->get<std::string>());
        const std::string& p = path->get_ref<const std::string&>();
        // rfind with position 0 tests for a prefix. A path outside the recording's own folder is
        // skipped, since no name to keep could be cut from it and the sweep would have nothing to
        // spare.
        if (p.rfind(dir + "/", 0) != 0) continue;
        // Just the named version is kept, whereas save() also spares the previous one of a running
        // recording, so this is for a head that is already committed.
        store.sweep({dir, "manifest", ".json", {p.substr(dir.size() + 1)}});
    }
}

void Recordings::end_with_session(Json& head) {
    Json recordings = recordings_of(head);
    const Json active = recordings["active"];
    if (active.is_null()) return;
    Json manifest;
    try {
        manifest = load(active);
    } catch (const ToolError&) {
        // A manifest that no longer reads cannot be finished; it is listed as failed.
        Json failed = active;
        failed["status"] = "failed";
        recordings["active"] = nullptr;
        Json& items = recordings["items"];
        items.push_back(std::move(failed));
        while (items.size() > kKeptRecordingSummaries) items.erase(0);
        head["recordings"] = std::move(recordings);
        return;
    }
    // Its events stay as recorded: the duration already covers the last one.
    manifest["status"] = "incomplete";
    // The time of this call, which may be long after the last event; elapsed_ms in the summary
    // still ends at that event.
    manifest["stopped_at"] = wall_time();
    // The full limit applies here: earlier saves left the reserve free, and the new status and
    // time add only a few bytes.
    save(head, manifest, false, kMaxRecordingManifestBytes);
}

}  // namespace talvenor::core

#include "recordings.h"

#include <QDateTime>
#include <QFileInfo>

#include "base/sha256.h"
#include "base/uuid.h"
#include "tool_error.h"

namespace talvenor::core {

namespace {

constexpr qint64 kMaxManifestBytes = 16 * 1024 * 1024;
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
    auto be = [&](int at) {
        return (int(std::uint8_t(png[at])) << 24) | (int(std::uint8_t(png[at + 1])) << 16) |
               (int(std::uint8_t(png[at + 2])) << 8) | int(std::uint8_t(png[at + 3]));
    };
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

Json recordings_of(const Json& head) {
    const Json* r = member(head, "recordings");
    if (!r || !r->is_object()) return Json{{"active", nullptr}, {"items", Json::array()}};
    return *r;
}

Json Recordings::load(const Json& summary) const {
    const QByteArray bytes =
        store_.read_relative(summary["path"].get<std::string>(), kMaxManifestBytes);
    if (sha256_hex(bytes) != summary["sha256"].get<std::string>())
        throw ToolError("store_damaged", "The recording's manifest does not match its record.");
    return parse_json(bytes);
}

void Recordings::save(Json& head, Json manifest, bool active) {
    const std::string id = manifest["recording_id"].get<std::string>();
    const FileRef ref = staged_.add(dir_of(id) + "/manifest.json",
                                    QByteArray::fromStdString(dump_pretty(manifest)));
    Json recordings = recordings_of(head);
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
}

Json Recordings::frame_record(const QByteArray& png, long long elapsed, const std::string& dir) {
    const std::string sha = sha256_hex(png);
    const std::string path = "media/" + sha + ".png";
    // Snapshots are named by content: one already kept is not written again.
    const QFileInfo existing(store_.absolute(dir + "/" + path));
    if (!existing.exists() || existing.size() != png.size()) staged_.add(dir + "/" + path, png);
    const auto [w, h] = png_size(png);
    return Json{{"sha256", sha},
                {"path", path},
                {"effective_ms", elapsed},
                {"commit_elapsed_ms", elapsed},
                {"bytes", png.size()},
                {"w", w},
                {"h", h}};
}

Json Recordings::event(const Json& manifest, const Json& head, const std::string& type,
                       const RecordingActor& who, long long elapsed) const {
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
    baseline["frame"] = frame_record(png, 0, dir_of(id));
    manifest["events"].push_back(std::move(baseline));
    save(head, manifest, true);
    return recordings_of(head)["active"];
}

Json Recordings::stop(Json& head, const std::string& recordingId, const RecordingActor& who) {
    const Json active = recordings_of(head)["active"];
    if (active.is_null() || active["recording_id"] != recordingId)
        throw ToolError("recording_not_active", "No recording " + recordingId + " is running.",
                        Json{{"active", active}});
    Json manifest = load(active);
    const long long elapsed = elapsed_of(manifest);
    Json stopEvent = event(manifest, head, "stop", who, elapsed);
    stopEvent["rev"] = manifest["events"].back()["rev"];
    manifest["events"].push_back(std::move(stopEvent));
    manifest["duration_ms"] = elapsed;
    manifest["status"] = "stopped";
    manifest["stopped_at"] = wall_time();
    manifest["source_seq_end"] = head.value("serial", 0LL);
    save(head, manifest, false);
    return recordings_of(head)["items"].back();
}

Json Recordings::prompt(Json& head, const std::string& recordingId, const std::string& text,
                        const RecordingActor& who) {
    const Json active = recordings_of(head)["active"];
    if (active.is_null() || active["recording_id"] != recordingId)
        throw ToolError("recording_not_active", "No recording " + recordingId + " is running.",
                        Json{{"active", active}});
    if (text.empty() || text.size() > 65536 || code_point_length(text) > 16384)
        throw ToolError("invalid_arguments", "A prompt is text of 1 to 16384 characters.");
    Json manifest = load(active);
    if (manifest["events"].size() >= kMaxRecordingEvents)
        throw ToolError("recording_full", "This recording holds as many events as it can.");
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
    save(head, manifest, true);
    Json out = p;
    out.erase("text");
    return out;
}

void Recordings::revision(Json& head, const QByteArray& png, const std::string& journalType,
                          const RecordingActor& who) {
    const Json active = recordings_of(head)["active"];
    if (active.is_null() || active["doc"] != head["doc"]["id"]) return;
    Json manifest = load(active);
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
        manifest["events"].push_back(std::move(marker));
    }
    Json e = event(manifest, head, "frame", who, elapsed);
    e["frame"] = frame_record(png, elapsed, dir_of(manifest["recording_id"].get<std::string>()));
    manifest["events"].push_back(std::move(e));
    manifest["duration_ms"] = elapsed;
    manifest["source_seq_end"] = head.value("serial", 0LL) + 1;
    save(head, manifest, true);
}

void Recordings::gate(Json& head, const RecordingActor& who) {
    const Json active = recordings_of(head)["active"];
    if (active.is_null()) return;
    Json manifest = load(active);
    if (manifest["events"].size() + 1 >= kMaxRecordingEvents) return;
    const long long elapsed = elapsed_of(manifest);
    Json e = event(manifest, head, "journal", who, elapsed);
    e["rev"] = manifest["events"].back()["rev"];
    e["journal_type"] = "ai.control";
    e["ai_control"] = gate_payload(head);
    manifest["events"].push_back(std::move(e));
    manifest["duration_ms"] = elapsed;
    save(head, manifest, true);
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
    manifest["stopped_at"] = wall_time();
    save(head, manifest, false);
}

}  // namespace talvenor::core

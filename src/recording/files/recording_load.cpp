// Loading a recording: the manifest, its events, snapshots, write-gate markers
// and prompts, each checked in a fixed order so that the first defect names
// itself, and every snapshot read and hashed before the model exists.
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "base/paths.h"
#include "base/sha256.h"
#include "recording/files/recording_files.h"
#include "recording/recording.h"
#include "recording/recording_rules.h"
#include "recording/recording_timestamp.h"

namespace talvenor {

using namespace recording_rules;

namespace {

// Since this never returns, code after a failed check may dereference the optionals and pointers
// that the check tested.
[[noreturn]] void fail(const char* text) {
    throw RecordingError(text);
}

// Like the two helpers below, this takes the pointer that member() returns, so a missing field
// simply counts as invalid.
bool is_timestamp(const Json* v) {
    return v && v->is_string() && is_recording_timestamp(v->get_ref<const std::string&>());
}

bool is_sha(const Json* v) {
    return v && v->is_string() && is_sha256_hex(v->get_ref<const std::string&>());
}

bool is_frame_path(const Json* v) {
    // The whole string must match, with lower-case hex only, so a manifest cannot name another
    // folder, a ".." step or another file type.
    static const std::regex pattern("^media/[a-f0-9]{64}\\.png$");
    return v && v->is_string() && std::regex_match(v->get_ref<const std::string&>(), pattern);
}

// A bounded optional string (absent counts as empty).
bool optional_string(const Json& object, const char* key, std::size_t maxChars, QString& out) {
    const Json* v = member(object, key);
    if (!v) {
        out.clear();
        return true;
    }
    if (!v->is_string()) return false;
    const auto& s = v->get_ref<const std::string&>();
    // The limit counts code points, not bytes, so text outside ASCII gets the same room. On
    // failure the output keeps its former value, and callers must not use it.
    if (s.find('\0') != std::string::npos || code_point_length(s) > maxChars) return false;
    out = qtext(*v);
    return true;
}

// The caller must ensure that four bytes exist from the offset on. The uchar casts matter where
// char is signed: a byte of 0x80 or more would otherwise extend its sign over the higher bytes.
// Bytes 00 00 07 80 give 1920.
quint32 big_endian32(const QByteArray& b, int at) {
    return (quint32(uchar(b[at])) << 24) | (quint32(uchar(b[at + 1])) << 16) |
           (quint32(uchar(b[at + 2])) << 8) | quint32(uchar(b[at + 3]));
}

// What a snapshot file really holds, once read.
struct SnapshotFacts {
    std::int64_t bytes = 0;
    QString sha256;
    quint32 w = 0;
    quint32 h = 0;
    bool png = false;
};

// A PNG starts with 8 signature bytes, then the header chunk's 4-byte length and 4-byte type,
// which puts the width at offset 16 and the height at 20. Hence the minimum of 24 bytes. Data that
// fails the test keeps a size of 0 x 0 and png false; the pixels are not decoded here.
SnapshotFacts inspect_snapshot(const QByteArray& data) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    SnapshotFacts f;
    f.bytes = data.size();
    f.sha256 = sha256_qhex(data);
    f.png = data.size() >= 24 && data.startsWith(signature);
    if (f.png) {
        f.w = big_endian32(data, 16);
        f.h = big_endian32(data, 20);
    }
    return f;
}

// What a prompt event said, kept until the prompt list is checked against it. The pointers lead
// into the parsed manifest, so they hold only while that document lives and is not changed.
struct PromptEvent {
    std::int64_t elapsed_ms;
    const Json* actor;
    const Json* client_id;
    const Json* wall_time;
    // Set once a registered prompt matches this event; an event still unclaimed at the end makes
    // the load fail.
    bool claimed = false;
};

bool journal_direct_edit(const std::string& journal) {
    static const std::set<std::string> kinds{"doc.new", "doc.open", "redo",   "spec",
                                             "undo",    "apply",    "restore"};
    return kinds.count(journal) > 0;
}

// A baseline marker may have any phase except "direct_edit". Any other marker must sit on a human
// journal event, whose kind then decides: "ai.control" must not be a direct edit, while the listed
// edit kinds must be one. So "undo" with phase "direct_edit" passes, and "ai.control" with that
// phase fails.
bool marker_provenance_ok(const std::string& type, const std::string& actor, const Json* journal,
                          const QString& phase) {
    const bool direct = phase == QLatin1String("direct_edit");
    if (type == "baseline") return !direct;
    if (type != "journal" || actor != "human" || !journal || !journal->is_string()) return false;
    const auto& kind = journal->get_ref<const std::string&>();
    if (kind == "ai.control") return !direct;
    return direct && journal_direct_edit(kind);
}

}  // namespace

// Checks the header fields first, then the events with their snapshots, then the prompts against
// the prompt events, and sorts the frames last. Any failed check throws, so a caller never sees a
// partly filled recording.
RecordingPtr load_recording(const QString& project_root, const QString& manifest_path) {
    const QString supplied = lexical_absolute(project_root);
    // Files are read below the resolved root, while a caller may give an absolute manifest path
    // through the unresolved one. Such a path is rebased: if /p links to /data/p, then
    // /p/rec/a.json becomes /data/p/rec/a.json. An absolute path outside the supplied root is left
    // as it is for _safe_file to judge.
    const QString root = resolved_path(supplied);
    QString manifest;
    if (!QDir::isAbsolutePath(manifest_path)) {
        manifest = lexical_absolute(root + QLatin1Char('/') + manifest_path);
    } else {
        manifest = lexical_absolute(manifest_path);
        // The closing slash keeps a root of /proj from matching /proj2/a.json. A root that already
        // ends in one, such as "/", must not get a second.
        const QString prefix =
            supplied.endsWith(QLatin1Char('/')) ? supplied : supplied + QLatin1Char('/');
        if (manifest == supplied)
            manifest = root;
        else if (manifest.startsWith(prefix))
            manifest = lexical_absolute(root + QLatin1Char('/') + manifest.mid(prefix.size()));
    }

    const QByteArray raw = _safe_file(root, manifest, MAX_MANIFEST_BYTES);
    Json m;
    if (raw.startsWith("\xEF\xBB\xBF")) fail("Recording manifest is invalid JSON");
    try {
        // Repeated keys are refused because JSON readers differ on which value wins, and one
        // manifest could then mean two things.
        m = parse_json(raw, DuplicateKeys::Refuse);
    } catch (const JsonParseError& e) {
        // The two errors are told apart by the parser's message, so rewording "repeated key" there
        // would turn this case into the general one.
        if (std::string(e.what()).find("repeated key") != std::string::npos)
            fail("Recording JSON contains duplicate fields");
        fail("Recording manifest is invalid JSON");
    }

    // The object test has to come first, because value() throws its own type error on anything
    // else. The range 1 to 1 accepts exactly format version 1.
    if (!m.is_object() || m.value("kind", Json()) != "talvenor.recording" ||
        !int_in(member(m, "v"), 1, 1) || m.value("clock", Json()) != "monotonic-session")
        fail("Recording format or clock is unsupported");
    if (!is_one_of(member(m, "status"), {"recording", "stopped", "incomplete", "failed"}))
        fail("Recording status is invalid");
    if (!is_identity(member(m, "recording_id")) || !is_identity(member(m, "sid")) ||
        !is_identity(member(m, "doc")))
        fail("Recording identity is invalid");
    const Json* canvas = member(m, "canvas");
    if (!canvas || !canvas->is_array() || canvas->size() != 2 || !int_in(&(*canvas)[0], 1, 32768) ||
        !int_in(&(*canvas)[1], 1, 32768))
        fail("Recording canvas is invalid");
    const auto duration = int_in(member(m, "duration_ms"), 0, MAX_DURATION_MS);
    // This tests whether a value was found, not the value itself, so a duration of 0 is accepted.
    // The duration then bounds the time of every event and prompt.
    if (!duration) fail("Recording duration exceeds its limit");
    if (m.value("frame_policy", Json()) != "committed-full-canvas" ||
        !int_in(member(m, "capture_max_side"), 1, 8192))
        fail("Recording frame policy is unsupported");
    // The mode may be absent and then counts as "vector"; a mode that is present must be one of
    // the three known ones.
    QString sourceMode = QStringLiteral("vector");
    if (const Json* mode = member(m, "source_mode")) {
        if (!is_one_of(mode, {"pixel", "layers", "vector"}))
            fail("Recording source mode is unsupported");
        sourceMode = qtext(*mode);
    }
    // The stop time may be missing or null, but the start time is required.
    const Json* stopped = member(m, "stopped_at");
    if (!is_timestamp(member(m, "started_at")) ||
        (stopped && !stopped->is_null() && !is_timestamp(stopped)))
        fail("Recording wall time is invalid");
    const auto seqStart = int_in(member(m, "source_seq_start"), 0, kMaxSafeInteger);
    const auto seqEnd = int_in(member(m, "source_seq_end"), 0, kMaxSafeInteger);
    if (!seqStart || !seqEnd || *seqEnd < *seqStart) fail("Recording source sequence is invalid");
    const Json* events = member(m, "events");
    const Json* prompts = member(m, "prompts");
    // Both counts are limited before the loops, which bounds the work that one manifest can cause.
    if (!events || !events->is_array() || events->size() > kRecordingMaxEvents || !prompts ||
        !prompts->is_array() || prompts->size() > kRecordingMaxPrompts)
        fail("Recording event count exceeds its limit");

    auto rec = std::make_shared<Recording>();
    rec->root = root;
    rec->path = manifest;
    rec->directory = QFileInfo(manifest).path();
    rec->recording_id = qtext(m["recording_id"]);
    rec->sid = qtext(m["sid"]);
    rec->doc = qtext(m["doc"]);
    rec->canvas = QSize(static_cast<int>((*canvas)[0].get<std::int64_t>()),
                        static_cast<int>((*canvas)[1].get<std::int64_t>()));
    rec->status = qtext(m["status"]);
    rec->duration_ms = *duration;
    rec->frame_policy = qtext(m["frame_policy"]);
    rec->source_mode = sourceMode;
    // The hash covers the bytes as read, not a re-serialised document, so it changes even when
    // only the spacing does.
    rec->manifest_sha256 = sha256_qhex(raw);

    const Json& doc = m["doc"];
    std::map<std::string, PromptEvent> promptEvents;
    std::map<QString, SnapshotFacts> snapshots;  // each distinct file read once per load
    std::int64_t previousElapsed = 0;
    std::int64_t index = 0;
    for (const Json& event : *events) {
        ++index;
        // The range from index to index accepts one value only: the third event must have seq 3,
        // which rules out gaps, repeats and reordering. Times may repeat but never go back.
        const auto seq = int_in(member(event, "seq"), index, index);
        const auto elapsed = int_in(member(event, "elapsed_ms"), 0, *duration);
        if (!event.is_object() || !seq || !elapsed || *elapsed < previousElapsed)
            fail("Recording event sequence/time is invalid");
        previousElapsed = *elapsed;

        const auto rev = int_in(member(event, "rev"), 0, kMaxSafeInteger);
        // The presence of "doc" is tested before event["doc"] is read, because looking up a
        // missing key in a const object is undefined. The same chain guarantees the "type" and
        // "actor" strings that are copied below.
        if (!is_one_of(member(event, "type"), {"baseline", "journal", "prompt", "frame", "stop"}) ||
            !member(event, "doc") || event["doc"] != doc || !rev ||
            !is_one_of(member(event, "actor"), {"human", "agent", "system"}) ||
            !is_timestamp(member(event, "wall_time")))
            fail("Recording event provenance is invalid");
        const std::string type = event["type"].get<std::string>();
        const std::string actor = event["actor"].get<std::string>();

        if (const Json* sourceSeq = member(event, "source_seq");
            sourceSeq && !int_in(sourceSeq, 0, kMaxSafeInteger))
            fail("Recording event source sequence is invalid");

        const Json* journal = member(event, "journal_type");
        // A control payload may come with a baseline or a journal event. The reverse is checked
        // too: an "ai.control" journal entry without a payload is refused.
        if (const Json* payload = member(event, "ai_control")) {
            ControlMarker marker;
            read_control_payload(*payload, marker);
            if (!marker_provenance_ok(type, actor, journal, marker.phase))
                fail("Recording control marker provenance is invalid");
            QString clientId;
            if (!optional_string(event, "client_id", 500, clientId))
                fail("Recording control client identity is invalid");
            // A baseline describes the start of the recording, so its marker is placed at 0 even
            // if the event itself was logged later.
            marker.elapsed_ms = type == "baseline" ? 0 : *elapsed;
            marker.seq = *seq;
            marker.rev = *rev;
            marker.actor = QString::fromStdString(actor);
            marker.client_id = clientId;
            rec->controls.push_back(std::move(marker));
        } else if (journal && *journal == "ai.control") {
            fail("Recording control journal marker has no payload");
        }

        if (type == "prompt") {
            const Json* id = member(event, "prompt_id");
            // The id must be new, since the prompt list is later matched to these events by id
            // alone.
            if (!is_identity(id) || promptEvents.count(id->get<std::string>()))
                fail("Recording prompt event identity is invalid");
            promptEvents.emplace(
                id->get<std::string>(),
                PromptEvent{*elapsed, member(event, "actor"), member(event, "client_id"),
                            member(event, "wall_time")});
        }

        const Json* record = member(event, "frame");
        // Only these two types carry a frame, and they must. Other events end at the continue
        // below, and one that does bring a frame is refused.
        const bool snapshotEvent = type == "baseline" || type == "frame";
        if (!record || record->is_null()) {
            if (snapshotEvent) fail("Recording frame event has no frame");
            continue;
        }
        if (!snapshotEvent || !record->is_object()) fail("Recording frame event is invalid");
        const Json* sha = member(*record, "sha256");
        const Json* path = member(*record, "path");
        // The file is named after its own hash, so path and hash must agree here; the content is
        // compared with that hash further down.
        if (!is_sha(sha) || !is_frame_path(path) ||
            path->get<std::string>() != "media/" + sha->get<std::string>() + ".png")
            fail("Recording frame path/hash is invalid");
        // The event time is when the snapshot was ready, the effective time when its canvas was
        // committed, which cannot be later. An event at 1200 with an effective time of 950 needs
        // commit_elapsed_ms 950 as well, and gives a frame with elapsed_ms 950 and ready_ms 1200.
        // A baseline must be event 1 and effective at 0.
        const auto effective = int_in(member(*record, "effective_ms"), 0, *elapsed);
        const auto commit = int_in(member(*record, "commit_elapsed_ms"), 0, MAX_DURATION_MS);
        if (!effective || !commit || *commit != *effective ||
            (type == "baseline" && (index != 1 || *effective != 0)))
            fail("Recording frame effective time is invalid");
        const auto bytes = int_in(member(*record, "bytes"), 1, MAX_IMAGE_BYTES);
        const auto w = int_in(member(*record, "w"), 1, 8192);
        const auto h = int_in(member(*record, "h"), 1, 8192);
        // The area has its own limit besides the 8192 per side: 4000 x 4000 is exactly 16000000
        // and passes, 4096 x 4096 does not.
        if (!bytes || !w || !h || *w * *h > 16000000)
            fail("Recording frame size exceeds its limit");

        Frame frame;
        frame.elapsed_ms = *effective;
        frame.ready_ms = *elapsed;
        frame.path = rec->directory + QLatin1Char('/') + qtext(*path);
        frame.sha256 = qtext(*sha);
        frame.bytes = *bytes;
        frame.w = static_cast<int>(*w);
        frame.h = static_cast<int>(*h);
        frame.seq = *seq;
        frame.rev = *rev;
        // Events that show the same canvas share a path, so the file is read and hashed once. The
        // comparison below still runs for every event, because each one states its own size and
        // dimensions.
        auto known = snapshots.find(frame.path);
        if (known == snapshots.end())
            known = snapshots
                        .emplace(frame.path,
                                 inspect_snapshot(_safe_file(root, frame.path, MAX_IMAGE_BYTES)))
                        .first;
        const SnapshotFacts& facts = known->second;
        if (facts.bytes != frame.bytes || facts.sha256 != frame.sha256 || !facts.png ||
            facts.w != quint32(frame.w) || facts.h != quint32(frame.h))
            fail("Recording frame bytes do not match their manifest");
        rec->frames.push_back(std::move(frame));
    }
    // Every event passed its checks by now, so event 1 is an object with a type.
    if (!rec->frames.empty() && (*events)[0]["type"] != "baseline")
        fail("Recording frames have no initial canvas baseline");

    std::set<std::string> promptIds;
    std::int64_t previousPrompt = 0;
    for (const Json& entry : *prompts) {
        const Json* id = member(entry, "prompt_id");
        // insert() reports false in "second" for an id already seen, so one test covers both the
        // form and the uniqueness of the id.
        if (!is_identity(id) || !promptIds.insert(id->get<std::string>()).second)
            fail("Recording prompt identity is invalid");
        const Json* text = member(entry, "text");
        // A code point takes at most 4 bytes in UTF-8, so 65536 bytes is the most that 16384 of
        // them can need. The byte test is cheap and rejects oversized text before anything is
        // counted.
        if (!text || !text->is_string() || text->get_ref<const std::string&>().empty() ||
            text->get_ref<const std::string&>().size() > 65536 ||
            code_point_length(text->get_ref<const std::string&>()) > 16384)
            fail("Recording prompt text exceeds its limit");
        if (!is_one_of(member(entry, "source"), {"app", "agent_reported", "manual", "adapter"}) ||
            !is_one_of(member(entry, "actor"), {"human", "agent", "system"}))
            fail("Recording prompt provenance is invalid");
        const auto elapsed = int_in(member(entry, "elapsed_ms"), 0, *duration);
        if (!elapsed || *elapsed < previousPrompt) fail("Recording prompt time is invalid");
        previousPrompt = *elapsed;
        Prompt prompt;
        // These calls accept a missing field, but the next check still insists on a client id and
        // a valid wall time. Only the client and model names are really optional.
        if (!optional_string(entry, "client_id", 500, prompt.client_id) ||
            !optional_string(entry, "client", 500, prompt.client) ||
            !optional_string(entry, "model", 500, prompt.model) ||
            !optional_string(entry, "wall_time", 500, prompt.wall_time))
            fail("Recording prompt provenance is invalid");
        auto event = promptEvents.find(id->get<std::string>());
        // Prompt and event must agree on time, actor, client id and wall time. The first two tests
        // also prove that the "wall_time" and "client_id" keys exist before entry[...] reads them,
        // so they have to stay in front.
        if (!is_timestamp(member(entry, "wall_time")) || prompt.client_id.isEmpty() ||
            event == promptEvents.end() || event->second.elapsed_ms != *elapsed ||
            !event->second.actor || *event->second.actor != entry["actor"] ||
            !event->second.client_id || *event->second.client_id != entry["client_id"] ||
            !event->second.wall_time || *event->second.wall_time != entry["wall_time"])
            fail("Recording prompt event does not match its registered prompt");
        event->second.claimed = true;
        prompt.prompt_id = qtext(*id);
        prompt.text = qtext(*text);
        prompt.source = qtext(entry["source"]);
        prompt.actor = qtext(entry["actor"]);
        prompt.elapsed_ms = *elapsed;
        rec->prompts.push_back(std::move(prompt));
    }
    // The loop above proves that each prompt has an event, and this one that each event has a
    // prompt; with unique ids on both sides the match is one to one.
    for (const auto& [id, event] : promptEvents)
        if (!event.claimed) fail("Recording prompt event has no registered prompt");

    // Events come in order of their ready time, but playback needs commit order, and the two can
    // differ: a frame ready at 1000 and effective at 900 precedes one ready at 1100 and effective
    // at 850. Sorting swaps them. On equal times the lower seq comes first, so the newer canvas
    // follows.
    std::stable_sort(rec->frames.begin(), rec->frames.end(), [](const Frame& a, const Frame& b) {
        return a.elapsed_ms != b.elapsed_ms ? a.elapsed_ms < b.elapsed_ms : a.seq < b.seq;
    });
    // The root is captured by value because this function outlives the call. Later reads through
    // it pass the same file checks as the load did.
    rec->read = [root](const QString& path, std::int64_t maximum) {
        return _safe_file(root, path, maximum);
    };
    return rec;
}

}  // namespace talvenor

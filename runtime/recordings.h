// Recordings of a document's changes: a manifest "talvenor.recording" under
// .talvenor/recordings/<id>/ with one PNG snapshot of the committed canvas
// per change, the prompts people registered and markers of the AI write
// gate. The head keeps the summaries the session file shows. Each version of
// a manifest is a new file named by its digest, published with the change
// that adds to it: a crash before the head is replaced leaves the version the
// head names untouched, so a manifest never runs ahead of the session.
#pragma once

#include <QByteArray>
#include <optional>
#include <string>

#include "base/json.h"
#include "project_store.h"

namespace talvenor::core {

inline constexpr std::size_t kMaxRecordingEvents = 50000;
// The app reads at most this many prompts and manifest bytes; the writer never
// writes a manifest it could not read back.
inline constexpr std::size_t kMaxRecordingPrompts = 10000;
inline constexpr qint64 kMaxRecordingManifestBytes = 16 * 1024 * 1024;
// Kept free below kMaxRecordingManifestBytes so that a full recording still stops.
inline constexpr qint64 kManifestStopReserve = 64 * 1024;
inline constexpr std::size_t kKeptRecordingSummaries = 100;

struct RecordingActor {
    std::string actor;   // "human", "agent" or "system"
    std::string client;  // the client key, never empty
    std::string client_name;
};

class Recordings {
  public:
    Recordings(const ProjectStore& store, StagedArtifacts& staged)
        : store_(store), staged_(staged) {}

    // Starts a recording of the current document with its snapshot as the
    // baseline; returns the summary.
    Json start(Json& head, const QByteArray& png, const RecordingActor& who);
    Json stop(Json& head, const std::string& recordingId, const RecordingActor& who);
    // Returns the registered prompt.
    Json prompt(Json& head, const std::string& recordingId, const std::string& text,
                const RecordingActor& who);
    // A committed revision of the recorded document; journalType names the
    // change ("apply", "undo", "redo"), which a person's edit while the AI
    // is paused marks on the timeline.
    void revision(Json& head, const QByteArray& png, const std::string& journalType,
                  const RecordingActor& who);
    // A transition of the AI write gate.
    void gate(Json& head, const RecordingActor& who);
    // Ends the running recording, if any, as "incomplete": the session that
    // recorded it is over, so nothing will stop it or add to it any more.
    void end_with_session(Json& head);

  private:
    Json load(const Json& summary) const;
    // The active recording's manifest; nullopt, with the recording ended as
    // failed, when it cannot be read as its summary describes it.
    std::optional<Json> load_or_fail(Json& head, const Json& active) const;
    // Stages the manifest as a new version and names it in the head; false
    // (nothing staged) when it would pass limit bytes.
    bool save(Json& head, const Json& manifest, bool active, qint64 limit);
    Json frame_record(const QByteArray& png, long long elapsed) const;
    void stage_frame(const QByteArray& png, const std::string& dir);
    Json event(const Json& manifest, const Json& head, const std::string& type,
               const RecordingActor& who, long long elapsed) const;

    const ProjectStore& store_;
    StagedArtifacts& staged_;
};

// The session file's recordings member: {active, items}.
Json recordings_of(const Json& head);

// The file name of a manifest version, and of the one an earlier writer
// rewrote in place.
std::string manifest_name(const std::string& sha256);
inline constexpr const char* kLegacyManifestName = "manifest.json";
// Removes the manifest versions of the recordings the head names other than
// the named ones: a writer killed after publishing a version leaves it behind.
void sweep_manifests(const ProjectStore& store, const Json& head);

}  // namespace talvenor::core

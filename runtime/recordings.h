// Recordings of a document's changes: a manifest "talvenor.recording" under
// .talvenor/recordings/<id>/ with one PNG snapshot of the committed canvas
// per change, the prompts people registered and markers of the AI write
// gate. The head keeps the summaries the session file shows; the manifest is
// rewritten with the change that adds to it, so it never runs ahead of the
// session.
#pragma once

#include <QByteArray>
#include <string>

#include "base/json.h"
#include "project_store.h"

namespace talvenor::core {

inline constexpr std::size_t kMaxRecordingEvents = 50000;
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
    void save(Json& head, Json manifest, bool active);
    Json frame_record(const QByteArray& png, long long elapsed, const std::string& dir);
    Json event(const Json& manifest, const Json& head, const std::string& type,
               const RecordingActor& who, long long elapsed) const;

    const ProjectStore& store_;
    StagedArtifacts& staged_;
};

// The session file's recordings member: {active, items}.
Json recordings_of(const Json& head);

}  // namespace talvenor::core

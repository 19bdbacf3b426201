// What the files that make up the writer share besides the Writer class:
// the edit context rules, the current document's kind and state, and the
// bounds of the records and artifacts the writer reads back.
#pragma once

#include <QString>
#include <string>

#include "arguments.h"
#include "writer.h"

namespace talvenor::core {

inline constexpr qint64 kMaxSceneArtifactBytes = 512 * 1024 * 1024;
inline constexpr qint64 kMaxRecordBytes = 256 * 1024 * 1024;

bool has_doc(const Json& head);
std::string now_text();
// The request id a change names in its edit context (a prompt registration
// names it outside one); nullptr when there is none.
const Json* request_id_of(const Json& args);
// Checks the edit context of a change against the latest committed head.
// checkBase is false for project-wide requests (the AI gate) that must not
// fail because the document moved on meanwhile.
void check_edit(const Json& head, const Json& args, bool checkBase);
void require_doc(const Json& head);
Json doc_summary(const Json& head);

// The current document's kind and its small per-document state.
DocumentKind& kind_of(const Json& head);
Json& kind_state_of(Json& head);

// Where a document's findings are kept beside its revision, and reading them back.
std::string findings_record_path(const std::string& docId, long long rev);
Json findings_of_entry(const ProjectStore& store, const Json& d);
void move_findings_out(Json& head, StagedArtifacts& staged);

// A project-relative output path inside the project and outside .talvenor,
// and writing a file there.
QString export_path(const ProjectStore& store, const std::string& path);
void write_export(const ProjectStore& store, const QString& rel, const QByteArray& bytes);

}  // namespace talvenor::core

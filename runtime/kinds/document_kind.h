// One interface for the four kinds of document the writer keeps: how a kind
// creates, opens, changes, undoes, renders, exports and describes its typed
// document. The writer around it owns edit contexts, revisions, history lists
// and request records, so a kind never sees JSON-RPC or the session file.
#pragma once

#include <QByteArray>
#include <QImage>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/artifact_limits.h"
#include "project_store.h"

namespace talvenor::core {

struct LoadedBundle;

// A kind's typed document, held between calls and shared read-only.
class KindDocument {
  public:
    virtual ~KindDocument() = default;
};
using DocumentPtr = std::shared_ptr<const KindDocument>;

// What a kind may touch while it works: the project, the files of the change
// in progress, and its own small per-document state (kept in the head and in
// the document registry, for example the next generated object number or the
// provenance of an imported file).
struct KindContext {
    ProjectStore& store;
    StagedArtifacts& staged;
    Json& state;
    std::string actor;
    // While a revision is rendered: the revision it follows, its document
    // and artifact references, so a kind may reuse what did not change.
    const KindDocument* previous = nullptr;
    Json previous_snap = nullptr;
};

// Derived artifacts too large to write again for every revision (an audio
// mix) are stored once under their SHA-256 in this folder, however many
// revisions name them; the writer bounds which old revisions keep theirs.
inline constexpr const char* kDerivedFolder = ".talvenor/store/derived";

struct Created {
    DocumentPtr document;
    std::string title;
    std::string summary;           // the first revision's history line
    Json result = Json::object();  // members added to the tool result
};

struct Applied {
    DocumentPtr document;
    // The kind's own change record for undo and redo; null asks the writer
    // to record the source artifacts before and after instead.
    Json change;
    Json changed = Json::array();  // identifiers the change touched, for the caller
};

struct Rendered {
    Json snap = Json::object();  // artifact name to file reference, the source among them
    Json findings = Json::array();
    // Members the session file shows beside the document (an imported
    // file's provenance, audio source descriptions). A member whose value is
    // {"record": path} is read from that store record when the session file
    // is written, so a large one is not carried in the head.
    Json session = Json::object();
};

// Refuses a change whose editable document would be larger than the app reads.
void require_document_size(const QByteArray& document);

// Where a revision's artifacts go: store/revs/<doc>/<rev>/.
struct RevisionPlace {
    std::string doc;
    long long rev = 0;
    std::string dir;  // ends in "/"
};

struct ExportFile {
    QByteArray bytes;
    std::optional<QByteArray> sidecar;  // written beside the file with the suffix ".json"
};

class DocumentKind {
  public:
    virtual ~DocumentKind() = default;

    virtual std::string mode() const = 0;
    // The artifact name of the editable source in a revision's references.
    virtual std::string source_key() const = 0;
    // The member of apply that carries this kind's operations.
    virtual std::string ops_key() const = 0;
    virtual std::array<int, 2> canvas(const KindDocument& document) const = 0;

    // The document of a revision from its source artifact's bytes; throws
    // ToolError("store_damaged") when they do not hold a valid document.
    virtual DocumentPtr read(const QByteArray& source, const Json& docRecord) const = 0;

    virtual Created create(KindContext& context, const Json& args) = 0;
    // doc open of a staged file; most kinds have none.
    virtual Created open(KindContext& context, const Json& args);
    // The lower-case file name endings (".wav") doc open takes in as a
    // document of this kind.
    virtual std::vector<std::string> open_suffixes() const { return {}; }
    // The document a loaded bundle holds, and the kind's state to start it
    // with; a source the kind does not accept is an invalid bundle.
    virtual DocumentPtr bundle_document(LoadedBundle& bundle, Json& state) const;
    virtual Applied apply(KindContext& context, const KindDocument& current, const Json& args) = 0;
    // Takes one recorded change back (undo) or again (redo) on the current
    // document, leaving other clients' later changes in place.
    virtual DocumentPtr step(KindContext& context, const KindDocument& current, const Json& change,
                             bool undo) = 0;

    // Stages the artifacts of a revision in its folder.
    virtual Rendered render(KindContext& context, const KindDocument& document,
                            const RevisionPlace& place) = 0;
    // Whether render starts from the revision it follows (KindContext's
    // previous), which the writer then reads for it.
    virtual bool reuses_previous() const { return false; }
    // The formats the writer makes, from the kinds' table the app reads too.
    std::vector<std::string> export_formats() const;
    // The default file suffix of an export, the dot included.
    std::string export_suffix(const std::string& format) const;
    virtual ExportFile export_file(KindContext& context, const KindDocument& document,
                                   const std::string& format, const Json& args) = 0;
    // The largest export (and sidecar) the app reads back for this kind.
    virtual std::int64_t export_limit() const;

    // The picture a running recording keeps for a change from `before` (null
    // for a new document) to `after`; nothing keeps the revision's preview.
    // A kind whose preview shows one part of the document (the first frame
    // of several) shows the part the change touched instead.
    virtual std::optional<QByteArray> recorded_picture(const KindDocument* /*before*/,
                                                       const KindDocument& /*after*/) const {
        return std::nullopt;
    }

    // The picture inspect shows an agent with vision, at most max_side pixels
    // on its longest side; nullopt shows the revision's preview (scaled down
    // when larger). A kind whose preview is one part of the document (a pixel
    // frame) renders the part `args` asks for.
    virtual std::optional<QImage> vision_picture(const KindDocument& /*document*/,
                                                 const Json& /*args*/, int /*max_side*/) const {
        return std::nullopt;
    }

    // Project files the document refers to besides its revision's artifacts
    // (audio assets), which a bundle of it must carry.
    virtual std::vector<FileRef> referenced_files(const KindDocument&) const { return {}; }

    // What an AI needs to work on the document: its structure in brief
    // ("summary") or whole ("full").
    virtual Json inspect(const KindDocument& document, const std::string& lod) const = 0;
    // Members doc status shows beside the document's ids, from the summary
    // inspect gave.
    virtual Json status_members(const Json& /*summary*/) const { return Json::object(); }
};

// The kind of a mode, or nullptr.
DocumentKind* kind_for(const std::string& mode);
// Every kind, in the order the tools list them.
const std::vector<DocumentKind*>& document_kinds();
// The kind whose open_suffixes end the file name (case-insensitively), or nullptr.
DocumentKind* kind_for_file(const std::string& path);

// The three-way rule that undoes or redoes a change on a document that other
// changes may have moved on since: from `base` (the state the step left) to
// `target` (the state it goes back or forth to), applied on `current`. Values
// that differ between base and target are restored only where current still
// holds base's value; arrays of records with unique "id" members are matched
// by id, other arrays by position when their lengths agree. A value that
// another change has since changed differently is a conflict: nullopt.
std::optional<Json> merge_step(const Json& base, const Json& target, const Json& current);

}  // namespace talvenor::core

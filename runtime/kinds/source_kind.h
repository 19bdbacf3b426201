// The common ground of the kinds whose editable source is one JSON document
// checked by the shared model's contract: reading a revision's source,
// staging it, and undo or redo as a three-way step between the sources of
// the revisions before and after a change.
#pragma once

#include "arguments.h"
#include "kinds/document_kind.h"

namespace talvenor::core {

class SourceKind : public DocumentKind {
  public:
    DocumentPtr read(const QByteArray& source, const Json& docRecord) const override;
    DocumentPtr step(KindContext& context, const KindDocument& current, const Json& change,
                     bool undo) override;

  protected:
    virtual Json source_json(const KindDocument& document) const = 0;
    // The source artifact's bytes: source_json written compactly. A kind
    // whose JSON form is large may write the same text more directly.
    virtual std::string source_text(const KindDocument& document) const;
    // The validated document of a source; throws the contract's error.
    virtual DocumentPtr from_source_json(const Json& source) const = 0;
    // The source's artifact file name in a revision folder.
    virtual std::string source_name() const = 0;
    FileRef stage_source(KindContext& context, const KindDocument& document,
                         const std::string& dir) const;
};

// Bounds for reading a revision's source back.
inline constexpr qint64 kMaxSourceBytes = 64 * 1024 * 1024;

}  // namespace talvenor::core

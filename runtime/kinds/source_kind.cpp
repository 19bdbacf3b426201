/*
 * Turns stored source bytes into documents and back, and takes single steps back or forward. Both
 * read and step finish in from_source_json, so a kind's own validation decides what becomes a
 * document, and failures there reach the caller as ToolError.
 */
#include "kinds/source_kind.h"

#include "base/sha256.h"
#include "tool_error.h"

namespace talvenor::core {

DocumentPtr SourceKind::read(const QByteArray& source, const Json&) const {
    try {
        // A key given twice counts as damage.
        return from_source_json(parse_json(source, DuplicateKeys::Refuse));
    } catch (const std::exception&) {
        throw ToolError("store_damaged", "The current " + mode() + " source is damaged.");
    }
}

std::string SourceKind::source_text(const KindDocument& document) const {
    return dump_compact(source_json(document));
}

FileRef SourceKind::stage_source(KindContext& context, const KindDocument& document,
                                 const std::string& dir) const {
    QByteArray source = QByteArray::fromStdString(source_text(document));
    // Checked before the bytes are handed to staging.
    require_document_size(source);
    return context.staged.add(dir + source_name(), std::move(source));
}

DocumentPtr SourceKind::step(KindContext& context, const KindDocument& current, const Json& change,
                             bool undo) {
    auto load = [&](const char* which) -> Json {
        const Json* ref = member(change, which);
        if (!ref || !ref->is_object())
            throw ToolError("history_conflict", "This step's record is incomplete.");
        const QByteArray bytes =
            context.store.read_relative((*ref)["path"].get<std::string>(), kMaxSourceBytes);
        // The recorded hash shows whether the file still holds the revision this step refers to.
        if (sha256_hex(bytes) != (*ref)["sha256"].get<std::string>())
            throw ToolError("history_conflict", "This step's revision is no longer kept.");
        return parse_json(bytes);
    };
    Json before, after;
    try {
        before = load("before");
        after = load("after");
    } catch (const ToolError&) {
        // Passed on unchanged so that the general handler below does not replace its more exact
        // message.
        throw;
    } catch (const std::exception&) {
        throw ToolError("history_conflict", "This step's revision is no longer kept.");
    }
    const Json now = source_json(current);
    // Undo swaps the two ends: the step runs from after to before, applied to the present source,
    // so later edits elsewhere are kept.
    const auto merged = undo ? merge_step(after, before, now) : merge_step(before, after, now);
    if (!merged)
        throw ToolError("history_conflict",
                        "Another change has since edited what this step changed; it cannot be "
                        "taken back on its own.");
    try {
        // Merging valid sources can still break a document-wide rule, so the result is validated
        // again.
        return from_source_json(*merged);
    } catch (const std::exception&) {
        throw ToolError("history_conflict",
                        "Taking this step back would leave an invalid document after the changes "
                        "made since.");
    }
}

}  // namespace talvenor::core

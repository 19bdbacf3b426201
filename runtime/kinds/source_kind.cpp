#include "kinds/source_kind.h"

#include "base/sha256.h"
#include "text_rules.h"
#include "tool_error.h"

namespace talvenor::core {

DocumentPtr SourceKind::read(const QByteArray& source, const Json&) const {
    try {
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
        if (sha256_hex(bytes) != (*ref)["sha256"].get<std::string>())
            throw ToolError("history_conflict", "This step's revision is no longer kept.");
        return parse_json(bytes);
    };
    Json before, after;
    try {
        before = load("before");
        after = load("after");
    } catch (const ToolError&) {
        throw;
    } catch (const std::exception&) {
        throw ToolError("history_conflict", "This step's revision is no longer kept.");
    }
    const Json now = source_json(current);
    const auto merged = undo ? merge_step(after, before, now) : merge_step(before, after, now);
    if (!merged)
        throw ToolError("history_conflict",
                        "Another change has since edited what this step changed; it cannot be "
                        "taken back on its own.");
    try {
        return from_source_json(*merged);
    } catch (const std::exception&) {
        throw ToolError("history_conflict",
                        "Taking this step back would leave an invalid document after the changes "
                        "made since.");
    }
}

std::int64_t int_argument(const Json& args, const char* name, std::int64_t lo, std::int64_t hi,
                          std::int64_t fallback) {
    const Json* v = member(args, name);
    if (!v || v->is_null()) return fallback;
    const auto n = strict_int64(*v);
    if (!n || *n < lo || *n > hi)
        throw ToolError("invalid_arguments", std::string(name) + " must be an integer from " +
                                                 std::to_string(lo) + " to " + std::to_string(hi) +
                                                 ".");
    return *n;
}

std::string title_argument(const Json& args) {
    const Json* v = member(args, "title");
    if (!v || v->is_null()) return {};
    if (!v->is_string() || code_point_length(v->get_ref<const std::string&>()) > 200 ||
        has_forbidden_characters(v->get_ref<const std::string&>()))
        throw ToolError("invalid_arguments",
                        "title must be text of at most 200 characters without control "
                        "characters or noncharacters (such as U+FFFF).");
    return v->get<std::string>();
}

}  // namespace talvenor::core

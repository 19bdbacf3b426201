/*
 * Keeps the list of document kinds, answers lookups by mode and by file name from it, supplies
 * defaults a kind may inherit, and carries out the three-way merge for undo and redo. Both lookups
 * walk document_kinds in order; the export defaults look up traits by mode. merge_step compares
 * whole values first, then descends into objects by key and into arrays, where merge_records
 * matches records by id and calls merge_step again for each pair. A conflict at depth travels up
 * as nullopt, so a caller gets a complete result or none.
 */
#include "kinds/document_kind.h"

#include <QString>
#include <algorithm>
#include <map>
#include <set>

#include "bundles.h"
#include "model/kind_traits.h"
#include "tool_error.h"

namespace talvenor::core {

// A new kind needs a declaration here and an entry in document_kinds; without the entry neither
// lookup finds it.
DocumentKind* vector_kind();
DocumentKind* pixel_kind();
DocumentKind* music_kind();
DocumentKind* audio_kind();

// A document of exactly the limit passes.
void require_document_size(const QByteArray& document) {
    if (document.size() <= kDocumentBytesLimit) return;
    throw ToolError("document_too_large",
                    "This change would make the document " + mebibytes(document.size()) +
                        "; a document holds at most " + mebibytes(kDocumentBytesLimit) + ".",
                    Json{{"bytes", document.size()}, {"limit_bytes", kDocumentBytesLimit}});
}

// Built on the first call and then kept. If two kinds listed the same suffix, the earlier one here
// would win in kind_for_file.
const std::vector<DocumentKind*>& document_kinds() {
    static const std::vector<DocumentKind*> kinds{vector_kind(), pixel_kind(), music_kind(),
                                                  audio_kind()};
    return kinds;
}

DocumentKind* kind_for(const std::string& mode) {
    for (DocumentKind* kind : document_kinds())
        if (kind->mode() == mode) return kind;
    return nullptr;
}

DocumentKind* kind_for_file(const std::string& path) {
    // Only the path is lowered, so the suffixes a kind lists must already be lower-case:
    // "Song.MID" matches ".mid".
    const QString lower = QString::fromStdString(path).toLower();
    for (DocumentKind* kind : document_kinds())
        for (const std::string& suffix : kind->open_suffixes())
            if (lower.endsWith(QString::fromStdString(suffix))) return kind;
    return nullptr;
}

// Leaves the state untouched and gives read an empty record. A ToolError from read is replaced by
// one about the bundle; exceptions of other types pass through.
DocumentPtr DocumentKind::bundle_document(LoadedBundle& bundle, Json&) const {
    try {
        return read(bundle.source, Json::object());
    } catch (const ToolError&) {
        throw ToolError("invalid_bundle", "The bundle cannot be loaded: its " + bundle.mode +
                                              " document is not valid.");
    }
}

Created DocumentKind::open(KindContext&, const Json&) {
    throw ToolError("unsupported_action",
                    "A " + mode() + " document cannot be opened from a file; create one with new.");
}

std::vector<std::string> DocumentKind::export_formats() const {
    std::vector<std::string> formats;
    for (const ExportFormat& f : export_formats_of(mode()))
        if (f.by_writer) formats.emplace_back(f.format);
    return formats;
}

std::string DocumentKind::export_suffix(const std::string& format) const {
    const ExportFormat* f = export_format_of(mode(), format);
    // A format the table lacks still gets a suffix: "xyz" becomes ".xyz".
    return f ? std::string(f->suffix) : "." + format;
}

std::int64_t DocumentKind::export_limit() const {
    const KindTraits* kind = kind_of_mode(mode());
    return kind ? kind->export_limit : kExportBytesLimit;
}

namespace {

// The ids of an array whose every element is an object with a string id, all
// different; nullopt for any other array.
std::optional<std::vector<std::string>> record_ids(const Json& list) {
    // An empty array yields an empty list, not nullopt, so it can still be merged with an array of
    // records.
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const Json& e : list) {
        const Json* id = member(e, "id");
        // insert reports false for an id already seen; one duplicate rules out the whole array,
        // since matching by id would be ambiguous.
        if (!id || !id->is_string() || !seen.insert(id->get<std::string>()).second)
            return std::nullopt;
        ids.push_back(id->get<std::string>());
    }
    return ids;
}

// Walks current's records, whose order the result follows, and decides each by whether base and
// target hold its id. The id lists must run parallel to their arrays. Base [a], target [a, b] and
// current [a, x] give [a, b, x].
std::optional<Json> merge_records(const Json& base, const Json& target, const Json& current,
                                  const std::vector<std::string>& baseIds,
                                  const std::vector<std::string>& targetIds,
                                  const std::vector<std::string>& currentIds) {
    std::map<std::string, const Json*> b, t;
    for (std::size_t i = 0; i < baseIds.size(); ++i) b[baseIds[i]] = &base[i];
    for (std::size_t i = 0; i < targetIds.size(); ++i) t[targetIds[i]] = &target[i];
    std::vector<std::pair<std::string, Json>> out;
    std::set<std::string> present;
    for (std::size_t i = 0; i < currentIds.size(); ++i) {
        const std::string& id = currentIds[i];
        const Json& c = current[i];
        const auto bi = b.find(id);
        const auto ti = t.find(id);
        if (bi != b.end() && ti != t.end()) {
            auto merged = merge_step(*bi->second, *ti->second, c);
            if (!merged) return std::nullopt;
            out.emplace_back(id, std::move(*merged));
        } else if (bi != b.end()) {
            // The step removes it: only as the step left it.
            if (c != *bi->second) return std::nullopt;
            continue;
        } else if (ti != t.end()) {
            if (c != *ti->second) return std::nullopt;
            out.emplace_back(id, c);
        } else {
            out.emplace_back(id, c);  // another change added it
        }
        present.insert(id);
    }
    // Looks for records another change deleted. One the step left alone stays deleted. The count
    // test must precede t[id], which would otherwise insert a null pointer.
    for (const auto& [id, value] : b)
        if (t.count(id) && !present.count(id) && *value != *t[id])
            return std::nullopt;  // changed by the step, deleted by another
    // Records the step brings back go after their predecessor in target.
    for (std::size_t i = 0; i < targetIds.size(); ++i) {
        const std::string& id = targetIds[i];
        if (b.count(id) || present.count(id)) continue;
        std::size_t at = 0;
        // Tries the nearest predecessor first. Records this loop has already inserted count too,
        // so a run of returning records keeps target's order. With no predecessor present, the
        // record goes to the front.
        for (std::size_t j = i; j-- > 0;) {
            auto it = std::find_if(out.begin(), out.end(),
                                   [&](const auto& e) { return e.first == targetIds[j]; });
            if (it != out.end()) {
                at = std::size_t(it - out.begin()) + 1;
                break;
            }
        }
        out.insert(out.begin() + std::ptrdiff_t(at), {id, target[i]});
        present.insert(id);
    }
    Json result = Json::array();
    for (auto& e : out) result.push_back(std::move(e.second));
    return result;
}

}  // namespace

std::optional<Json> merge_step(const Json& base, const Json& target, const Json& current) {
    // Either the step changes nothing here or its outcome is already in place.
    if (base == target || current == target) return current;
    if (current == base) return target;
    if (base.is_object() && target.is_object() && current.is_object()) {
        Json result = current;
        // Keys found only in current are not visited and survive, because result starts as a copy
        // of current.
        std::set<std::string> keys;
        for (auto it = base.begin(); it != base.end(); ++it) keys.insert(it.key());
        for (auto it = target.begin(); it != target.end(); ++it) keys.insert(it.key());
        for (const std::string& k : keys) {
            const Json* bv = member(base, k);
            const Json* tv = member(target, k);
            const Json* cv = member(current, k);
            if ((!bv && !tv) || (bv && tv && *bv == *tv)) continue;
            // Absence counts as a value: where the step adds a key, current still matches base as
            // long as it lacks that key too.
            const bool cIsB = bv ? (cv && *cv == *bv) : !cv;
            const bool cIsT = tv ? (cv && *cv == *tv) : !cv;
            if (cIsT) continue;
            if (cIsB) {
                if (tv)
                    result[k] = *tv;
                else
                    result.erase(k);
                continue;
            }
            // Current matches neither side, and without all three values there is nothing to
            // descend into, as when the step changed a key that another change removed.
            if (!bv || !tv || !cv) return std::nullopt;
            auto merged = merge_step(*bv, *tv, *cv);
            if (!merged) return std::nullopt;
            result[k] = std::move(*merged);
        }
        return result;
    }
    if (base.is_array() && target.is_array() && current.is_array()) {
        const auto bIds = record_ids(base), tIds = record_ids(target), cIds = record_ids(current);
        if (bIds && tIds && cIds && !(base.empty() && target.empty()))
            return merge_records(base, target, current, *bIds, *tIds, *cIds);
        // Position stands in for an id: base [1, 2], target [1, 5] and current [9, 2] give [9, 5].
        if (base.size() == target.size() && base.size() == current.size()) {
            Json result = current;
            for (std::size_t i = 0; i < base.size(); ++i) {
                if (base[i] == target[i]) continue;
                auto merged = merge_step(base[i], target[i], current[i]);
                if (!merged) return std::nullopt;
                result[i] = std::move(*merged);
            }
            return result;
        }
    }
    // Differing scalars, mixed types and arrays that cannot be paired have no partial merge.
    return std::nullopt;
}

}  // namespace talvenor::core

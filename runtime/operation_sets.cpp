/*
 * Gathers the vector, pixel, music and audio operation tables, builds the vector one, and answers
 * questions from them. check_operations takes a list from a caller, has check_operation judge each
 * entry against a table, and turns the first refusal into a ToolError, using field_at to look up
 * the bounds of a list with a wrong count. longest_operation_lists walks the same tables to find
 * the largest size for each list name. The list of tables is a static built on first use, so the
 * pointers to its entries can be kept.
 */
#include "operation_sets.h"

#include <algorithm>
#include <functional>
#include <set>

#include "audio/audio_operations.h"
#include "music/music_operations.h"
#include "pixel/pixel_operations.h"
#include "tool_error.h"
#include "vector_scene.h"

namespace talvenor::core {

namespace {

using namespace ops;

// Operations one apply carries.
constexpr std::size_t kMaxOperations = 256;

const OperationSet& vector_operation_set() {
    static const OperationSet set = [] {
        Field kind = text("kind");
        kind.choices = Json::array({"rect", "ellipse", "text"});
        Field fill = text("fill", "#rrggbb, #rrggbbaa or none");
        fill.format = Format::fill;
        Field bbox = list("bbox", field("coordinate", Type::number), 4, 4,
                          "[x, y, width, height] in canvas pixels, width and height above 0");
        // Names an object that already exists; add uses an optional identifier of its own for a
        // new one.
        Field id = text("id", "an object id (inspect lists them)");
        OperationSet s{"ops", "vector", true, {}};
        s.operations = {
            {"add",
             "Add an object; without id one is made (obj-N).",
             {kind, bbox, optional(identifier("id", "a new object id")),
              optional(text("text", "at most 10000 characters")), optional(fill)}},
            {"set",
             "Change an object's text, fill or bbox (at least one).",
             {id, optional(text("text")), optional(fill), optional(bbox)}},
            {"delete", "Remove an object.", {id}},
        };
        return s;
    }();
    return set;
}

}  // namespace

const std::vector<const OperationSet*>& operation_sets() {
    static const std::vector<const OperationSet*> sets{
        &vector_operation_set(), &pixel_operation_set(), &music_operation_set(),
        &audio_operation_set()};
    return sets;
}

// Compares the key with each table in turn and returns null when none has it.
const OperationSet* operation_set(std::string_view key) {
    for (const OperationSet* s : operation_sets())
        if (s->key == key) return s;
    return nullptr;
}

namespace {

// The rule of the field at a dotted path ("track.notes", "tempos[3].tick") of an operation.
const Field* field_at(const OperationSet& set, const std::string& op, const std::string& path) {
    // Stays null for an unknown operation, which skips the loop and returns null.
    const std::vector<Field>* fields = nullptr;
    for (const Operation& o : set.operations)
        if (o.op == op) fields = &o.fields;
    const Field* found = nullptr;
    std::size_t start = 0;
    while (fields && start <= path.size()) {
        std::size_t end = path.find('.', start);
        std::string name = path.substr(start, end == std::string::npos ? end : end - start);
        // Cuts the index, since all entries of a list share one rule: "tempos[3].tick" looks up
        // tempos, then tick among the members of its item rule.
        name = name.substr(0, name.find('['));
        found = nullptr;
        for (const Field& f : *fields)
            if (f.name == name) found = &f;
        // An unknown name gives null here, and the last part of the path gives its field.
        if (!found || end == std::string::npos) break;
        fields = !found->items.empty() ? &found->items.front().members : &found->members;
        start = end + 1;
    }
    return found;
}

}  // namespace

std::map<std::string, std::size_t, std::less<>> longest_operation_lists() {
    std::map<std::string, std::size_t, std::less<>> longest;
    // Collected apart and erased at the end; erasing during the walk would let a later bounded
    // list of the same name put the entry back.
    std::set<std::string> unbounded;
    std::function<void(const Field&)> visit = [&](const Field& f) {
        if (f.type == Type::array) {
            if (!f.max) unbounded.insert(f.name);
            // Lists of the same name share one entry across all tables, so limits of 4 and 16 give
            // 16.
            std::size_t& n = longest[f.name];
            n = std::max(n, f.max ? static_cast<std::size_t>(*f.max) : 0);
        }
        for (const Field& m : f.members) visit(m);
        for (const Field& i : f.items) visit(i);
    };
    for (const OperationSet* set : operation_sets()) {
        // The operation list is no Field of its own table, so visit would not reach it.
        longest[set->key] = kMaxOperations;
        for (const Operation& o : set->operations)
            for (const Field& f : o.fields) visit(f);
    }
    for (const std::string& name : unbounded) longest.erase(name);
    return longest;
}

void check_operations(const OperationSet& set, const Json& list) {
    if (!list.is_array() || list.empty() || list.size() > kMaxOperations)
        throw ToolError("invalid_ops", set.key + " must be a list of 1 to 256 operations.",
                        Json{{"rule", "count"}});
    for (std::size_t i = 0; i < list.size(); ++i)
        if (auto refusal = check_operation(set, i, list[i])) {
            Json details = refusal->details();
            // A list too long or too short also says its bounds (max_notes …).
            if (refusal->rule == "count")
                if (const Field* f = field_at(set, refusal->op, refusal->field)) {
                    // A bbox with the wrong count, for example, adds min_bbox 4 and max_bbox 4.
                    if (f->min) details["min_" + f->name] = static_cast<long long>(*f->min);
                    if (f->max) details["max_" + f->name] = static_cast<long long>(*f->max);
                }
            throw ToolError("invalid_ops", refusal->message + ".", details);
        }
}

}  // namespace talvenor::core

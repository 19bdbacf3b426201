#include "operation_sets.h"

#include "audio/audio_operations.h"
#include "music/music_operations.h"
#include "pixel/pixel_operations.h"
#include "tool_error.h"
#include "vector_scene.h"

namespace talvenor::core {

namespace {

using namespace ops;

const OperationSet& vector_operation_set() {
    static const OperationSet set = [] {
        Field kind = text("kind");
        kind.choices = Json::array({"rect", "ellipse", "text"});
        Field fill = text("fill", "#rrggbb, #rrggbbaa or none");
        fill.format = Format::fill;
        Field bbox = list("bbox", field("coordinate", Type::number), 4, 4,
                          "[x, y, width, height] in canvas pixels, width and height above 0");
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

const OperationSet* operation_set(std::string_view key) {
    for (const OperationSet* s : operation_sets())
        if (s->key == key) return s;
    return nullptr;
}

void check_operations(const OperationSet& set, const Json& list) {
    if (!list.is_array() || list.empty() || list.size() > 256)
        throw ToolError("invalid_ops", set.key + " must be a list of 1 to 256 operations.",
                        Json{{"rule", "count"}});
    for (std::size_t i = 0; i < list.size(); ++i)
        if (auto refusal = check_operation(set, i, list[i]))
            throw ToolError("invalid_ops", refusal->message + ".", refusal->details());
}

}  // namespace talvenor::core

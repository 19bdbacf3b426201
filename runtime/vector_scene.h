// Vector documents: a scene of objects (rectangles, ellipses, text boxes) with
// the object operations agents and the desktop app send, text layout shared by
// the PNG and SVG renderers, and the inspection findings.
#pragma once

#include <QByteArray>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace talvenor::core {

struct VectorObject {
    std::string id;
    std::string kind;  // "rect", "ellipse" or "text"
    std::string text;
    std::string fill;  // #rrggbb, #rrggbbaa or "none"
    double x = 0, y = 0, w = 0, h = 0;
    bool text_truncated = false;  // recomputed by layout()

    Json to_json() const;
    bool operator==(const VectorObject&) const = default;
};

struct VectorScene {
    int width = 0;
    int height = 0;
    std::vector<VectorObject> objects;

    VectorObject* find(const std::string& id);
    const VectorObject* find(const std::string& id) const;
    int index_of(const std::string& id) const;
};

inline constexpr int kMaxCanvasSide = 8192;
inline constexpr std::size_t kMaxObjects = 2000;
inline constexpr std::size_t kMaxOpsPerApply = 256;
inline constexpr std::size_t kMaxTextLength = 10000;

// Parses a stored object record; throws ToolError("invalid_scene") when broken.
VectorObject object_from_json(const Json& j);
Json objects_to_json(const std::vector<VectorObject>& objects);
std::vector<VectorObject> objects_from_json(const Json& list);

// A starter scene for a new document: a background, a title, an accent shape
// and a note, so there is something to edit at once.
VectorScene starter_scene(int width, int height, const std::string& title);

// One change to one object, recorded so that it can be undone or redone
// against a later scene: the object before (absent when added) and after
// (absent when deleted), and where it stood in the list.
struct ObjectChange {
    std::string id;
    std::optional<VectorObject> before;
    std::optional<VectorObject> after;
    int index = 0;
};

// Applies "add", "set" and "delete" operations to scene in order, all or
// nothing; returns the change records. Throws ToolError on the first bad
// operation (code "invalid_ops" or "object_not_found", details.index).
// nextObject numbers generated ids and is advanced.
std::vector<ObjectChange> apply_ops(VectorScene& scene, const Json& ops, long long& nextObject);

// Reverts (undo) or re-applies (redo) recorded changes. Every object must
// still be exactly as the change left it, otherwise ToolError("history_conflict").
void revert_changes(VectorScene& scene, const std::vector<ObjectChange>& changes);
void reapply_changes(VectorScene& scene, const std::vector<ObjectChange>& changes);
Json changes_to_json(const std::vector<ObjectChange>& changes);
std::vector<ObjectChange> changes_from_json(const Json& j);

// Lays text out in every object's box and sets text_truncated.
void layout(VectorScene& scene);
void layout_object(VectorObject& object);
// Text lines that fit an object's box (the same lines PNG and SVG draw).
std::vector<std::string> visible_lines(const VectorObject& object, bool* truncated = nullptr);
// dump_compact(object.to_json()), kept between calls for objects that have not
// changed.
std::string object_json_text(const VectorObject& object);

// Renders the scene and encodes it as PNG; with maxSide > 0 the image is
// scaled down so that its longer side is at most maxSide pixels.
QByteArray render_png(const VectorScene& scene, int maxSide = 0);
// The longest side of a revision's preview image (exports keep full size).
inline constexpr int kMaxPreviewSide = 2048;
QByteArray render_svg(const VectorScene& scene);

// Findings: text that does not fit its box, objects reaching outside the
// canvas, text boxes without text.
Json findings(const VectorScene& scene);

}  // namespace talvenor::core

/*
 * Reads and edits a list of JSON object records whose array order is the drawing order. Boxes pass
 * through one parser on the way in and one writer on the way out, so a malformed box counts as
 * none when read and refuses the operation when previewed. Lookups are linear scans by id.
 */
#include "model/vector_items.h"

#include <cmath>
#include <stdexcept>

namespace talvenor {

namespace {

Json number(double v) {
    // 12.0 is written as 12 while 12.5 stays a double. The 1e15 limit keeps the cast within long
    // long and leaves infinity as a double.
    if (std::floor(v) == v && std::fabs(v) < 1e15) return Json(static_cast<long long>(v));
    return Json(v);
}

std::optional<VectorBox> parse_box(const Json& v) {
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    double b[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (!v[i].is_number() || v[i].is_boolean()) return std::nullopt;
        b[i] = v[i].get<double>();
        if (!std::isfinite(b[i])) return std::nullopt;
    }
    if (b[2] <= 0 || b[3] <= 0) return std::nullopt;
    return VectorBox{b[0], b[1], b[2], b[3]};
}

// Yields the first match, or end(). Adding or erasing an element invalidates the iterator, so use
// it before the array changes size.
Json::iterator find_in(Json& objects, const Json& id) {
    for (auto it = objects.begin(); it != objects.end(); ++it)
        if (it->is_object() && it->value("id", Json()) == id) return it;
    return objects.end();
}

[[noreturn]] void refuse(const std::string& why) {
    throw std::invalid_argument(why);
}

}  // namespace

std::optional<VectorBox> box_of(const Json& object) {
    if (!object.is_object() || !object.contains("bbox")) return std::nullopt;
    return parse_box(object["bbox"]);
}

Json box_json(const VectorBox& box) {
    return Json::array({number(box.x), number(box.y), number(box.w), number(box.h)});
}

const Json* find_object(const VectorItems& items, const std::string& id) {
    for (const Json& o : items.objects)
        if (o.is_object() && o.value("id", Json()) == Json(id)) return &o;
    return nullptr;
}

VectorItems preview_vector_ops(const VectorItems& items, const Json& ops) {
    if (!ops.is_array()) refuse("operations must be a list");
    // Work on a copy: a refusal halfway leaves the caller's items untouched, and each operation
    // sees the results of those before it, so a set may follow the add of the same id.
    VectorItems out = items;
    Json& objects = out.objects;
    for (const Json& op : ops) {
        const std::string name = op.is_object() ? op.value("op", std::string()) : std::string();
        const Json id = op.is_object() ? op.value("id", Json()) : Json();
        if (!id.is_string()) refuse("operation without an id");
        if (name == "add") {
            if (find_in(objects, id) != objects.end()) refuse("id taken");
            const auto box = parse_box(op.value("bbox", Json()));
            if (!box) refuse("box without size");
            const std::string kind = op.value("kind", std::string());
            const bool text = kind == "text";
            // Appending puts the new object on top of the drawing order. Without a fill, text gets
            // a different default colour from other kinds.
            objects.push_back(Json{{"id", id},
                                   {"kind", kind},
                                   {"text", op.value("text", std::string())},
                                   {"fill", op.value("fill", text ? "#1f2933" : "#4c6ef5")},
                                   {"bbox", box_json(*box)},
                                   {"text_truncated", false}});
        } else if (name == "set") {
            const auto it = find_in(objects, id);
            if (it == objects.end()) refuse("unknown object");
            for (const char* key : {"text", "fill"})
                if (op.contains(key)) (*it)[key] = op[key];
            if (op.contains("bbox")) {
                const auto box = parse_box(op["bbox"]);
                if (!box) refuse("box without size");
                (*it)["bbox"] = box_json(*box);
            }
        } else if (name == "delete") {
            const auto it = find_in(objects, id);
            if (it == objects.end()) refuse("unknown object");
            objects.erase(it);
        } else {
            refuse("unknown operation");
        }
    }
    return out;
}

std::optional<std::string> topmost_at(const VectorItems& items, double x, double y) {
    // Walk backwards because the last drawn object lies on top. One without a usable box or a
    // string id is passed over in favour of what lies beneath.
    for (auto it = items.objects.rbegin(); it != items.objects.rend(); ++it) {
        const auto box = box_of(*it);
        const Json id = it->value("id", Json());
        if (box && box->contains(x, y) && id.is_string()) return id.get<std::string>();
    }
    return std::nullopt;
}

std::string fresh_object_id(const VectorItems& items, const std::string& kind) {
    // Gaps are reused: with rect-1 and rect-3 taken, the result is rect-2.
    for (long long n = 1;; ++n) {
        std::string id = kind + "-" + std::to_string(n);
        if (!find_object(items, id)) return id;
    }
}

}  // namespace talvenor

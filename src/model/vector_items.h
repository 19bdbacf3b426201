// The vector scene as the app holds it while a person draws: the object
// records of the shown revision in drawing order, with the object operations
// previewed on them (add, set with a box, delete) by the writer's rules for
// boxes and ids, so a draft's outline shows what Apply will send.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace talvenor {

struct VectorItems {
    Json objects = Json::array();
    bool operator==(const VectorItems& other) const { return objects == other.objects; }
};

// An object's box in canvas units, as the writer stores it: left, top, width, height.
struct VectorBox {
    double x = 0, y = 0, w = 0, h = 0;
    bool contains(double px, double py) const {
        return px >= x && px <= x + w && py >= y && py <= y + h;
    }
    bool operator==(const VectorBox&) const = default;
};

// The box of an object record, or nothing when it has none or a broken one.
std::optional<VectorBox> box_of(const Json& object);
// [x, y, width, height] with whole numbers written as integers.
Json box_json(const VectorBox& box);

// Applies operations to a copy; throws std::invalid_argument on an operation
// the writer would refuse (unknown object, id taken, box without size).
VectorItems preview_vector_ops(const VectorItems& items, const Json& ops);

// The id of the topmost object whose box holds the point.
std::optional<std::string> topmost_at(const VectorItems& items, double x, double y);
// "<kind>-<n>" with the smallest n ≥ 1 that no object uses.
std::string fresh_object_id(const VectorItems& items, const std::string& kind);
const Json* find_object(const VectorItems& items, const std::string& id);

}  // namespace talvenor

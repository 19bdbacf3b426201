/*
 * Holds an ordered list of coloured rectangles, ellipses and text boxes, edits it through JSON
 * operations, undoes and redoes those edits, and paints the result as PNG or SVG. List order is
 * paint order, so a later object covers an earlier one. Edits and history steps run on a copy that
 * replaces the scene at the end, so a refusal leaves the caller's scene as it was. Text passes
 * through visible_lines, which both renderers share with layout and which caches its results by
 * object id. findings reads the overflow flag that layout_object sets, so layout has to come
 * first.
 */
#include "vector_scene.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "model/identifier.h"
#include "text_rules.h"
#include "tool_error.h"

namespace talvenor::core {

namespace {

constexpr double kTextPixelSize = 24.0;
// Kept free inside the edges of a box on both sides: a box 200 wide wraps its text at 188.
constexpr double kPadding = 6.0;
// Bounds x, y, width and height separately, so a right or bottom edge can still reach 200000.
constexpr double kMaxCoordinate = 100000.0;

// The operation being checked, for refusals that name it ("ops[2] add: ...").
thread_local std::string t_op_name;

// Callers pass the message without a full stop, which is added here. With index 2 and t_op_name
// "add", "text is too long" becomes "ops[2] add: text is too long."; with an empty t_op_name the
// name is left out and the op detail is null.
[[noreturn]] void bad_op(std::size_t index, const std::string& message) {
    throw ToolError("invalid_ops",
                    "ops[" + std::to_string(index) + "]" +
                        (t_op_name.empty() ? std::string(": ") : " " + t_op_name + ": ") + message +
                        ".",
                    Json{{"index", index},
                         {"op", t_op_name.empty() ? Json(nullptr) : Json(t_op_name)},
                         {"rule", "document"}});
}

// "none" leaves a shape unpainted (the desktop app offers it for every object).
bool valid_fill(const std::string& s) {
    if (s == "none") return true;
    // Seven characters are "#rrggbb" and nine are "#rrggbbaa"; the short "#rgb" form is refused.
    if (s.size() != 7 && s.size() != 9) return false;
    if (s[0] != '#') return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// "#rrggbbaa" is read in CSS order (alpha last), unlike QColor's "#aarrggbb".
QColor parse_fill(const std::string& s) {
    // Expects a string that valid_fill has accepted, since stoi throws when it finds no hex digit
    // to read. "none" becomes a fully transparent colour.
    if (s == "none") return QColor(0, 0, 0, 0);
    auto hex = [&](int at) {
        return std::stoi(s.substr(static_cast<std::size_t>(at), 2), nullptr, 16);
    };
    QColor c(hex(1), hex(3), hex(5));
    // "#ff000080" gives red with alpha 128 of 255; without the last pair the colour stays opaque.
    if (s.size() == 9) c.setAlpha(hex(7));
    return c;
}

bool valid_kind(const std::string& k) {
    return k == "rect" || k == "ellipse" || k == "text";
}

// Used for edits and for stored records alike, so a box that an edit accepts can also be loaded
// again.
std::optional<std::array<double, 4>> parse_bbox(const Json& v) {
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    std::array<double, 4> b{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!v[i].is_number() || v[i].is_boolean()) return std::nullopt;
        b[i] = v[i].get<double>();
        // NaN and infinity are refused together with oversized values, so layout and painting
        // start from finite numbers.
        if (!std::isfinite(b[i]) || std::fabs(b[i]) > kMaxCoordinate) return std::nullopt;
    }
    if (b[2] <= 0 || b[3] <= 0) return std::nullopt;
    return b;
}

// Whole values are written as integers: 12.0 becomes 12, while 12.5 stays as it is. The 1e15 limit
// keeps the cast inside the range of long long.
Json number(double v) {
    if (std::floor(v) == v && std::fabs(v) < 1e15) return Json(static_cast<long long>(v));
    return Json(v);
}

// Measuring and both renderers take their metrics from this one font, so line breaks and baselines
// agree. A pixel size, unlike a point size, does not depend on the resolution of the output
// device.
QFont text_font() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(static_cast<int>(kTextPixelSize));
    return f;
}

QColor text_colour(const VectorObject& o) {
    // Without a fill there is no colour to contrast with or to use, so the text is near-black, for
    // text boxes as well as shapes.
    if (o.fill == "none") return QColor(0x1f, 0x29, 0x33);
    const QColor fill = parse_fill(o.fill);
    if (o.kind == "text") return fill;
    // Text inside a shape takes whichever of near-black or white reads better.
    const double luma = 0.2126 * fill.redF() + 0.7152 * fill.greenF() + 0.0722 * fill.blueF();
    // The default shape fill "#4c6ef5" has a luma of about 0.44 and gets white text; "#d9822b"
    // comes to about 0.56 and gets the dark colour. Alpha plays no part in the choice.
    return luma > 0.55 ? QColor(0x1f, 0x29, 0x33) : QColor(Qt::white);
}

// Works on single bytes, which is fine for UTF-8 because the bytes of a multi-byte character never
// equal an ASCII one. The apostrophe is left alone, so attributes built with this must use double
// quotes.
std::string xml_escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Keeps six significant digits, so 1234.5678 is written as 1234.57 and 12.0 as 12.
std::string fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The type check has to come first, because the get_ref calls below throw a JSON error of their
// own on anything but a string. An empty string passes.
void check_text(const Json& v, std::size_t index) {
    if (!v.is_string()) bad_op(index, "text must be a string");
    if (code_point_length(v.get_ref<const std::string&>()) > kMaxTextLength)
        bad_op(index, "text is too long");
    if (has_forbidden_characters(v.get_ref<const std::string&>()))
        bad_op(index,
               "text must not contain control characters other than tab, line feed and carriage "
               "return, nor noncharacters such as U+FFFE and U+FFFF");
}

}  // namespace

Json VectorObject::to_json() const {
    return Json{{"id", id},
                {"kind", kind},
                {"text", text},
                {"fill", fill},
                {"bbox", Json::array({number(x), number(y), number(w), number(h)})},
                {"text_truncated", text_truncated}};
}

// The pointer leads into the objects vector, so adding or erasing an object can leave it dangling.
// A missing id gives null.
VectorObject* VectorScene::find(const std::string& id) {
    for (auto& o : objects)
        if (o.id == id) return &o;
    return nullptr;
}

const VectorObject* VectorScene::find(const std::string& id) const {
    // Casting const away is allowed here because the other overload only reads, and the result is
    // const again.
    return const_cast<VectorScene*>(this)->find(id);
}

// Used where the place in the list matters as well as the object, as in deletes and history steps;
// -1 means the id is absent.
int VectorScene::index_of(const std::string& id) const {
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (objects[i].id == id) return static_cast<int>(i);
    return -1;
}

// Checks kind, fill and bbox by the same rules as an edit and reports any failure with one general
// error. The text is checked for its type but not for its length or characters.
VectorObject object_from_json(const Json& j) {
    auto broken = [] { return ToolError("invalid_scene", "A stored object record is damaged."); };
    if (!j.is_object()) throw broken();
    const Json* id = member(j, "id");
    const Json* kind = member(j, "kind");
    const Json* text = member(j, "text");
    const Json* fill = member(j, "fill");
    const Json* bbox = member(j, "bbox");
    if (!id || !is_strict_string(*id) || !kind || !kind->is_string() || !text ||
        !text->is_string() || !fill || !fill->is_string() || !bbox)
        throw broken();
    const auto box = parse_bbox(*bbox);
    if (!box || !valid_kind(kind->get<std::string>()) || !valid_fill(fill->get<std::string>()))
        throw broken();
    VectorObject o;
    o.id = id->get<std::string>();
    o.kind = kind->get<std::string>();
    o.text = text->get<std::string>();
    o.fill = fill->get<std::string>();
    o.x = (*box)[0];
    o.y = (*box)[1];
    o.w = (*box)[2];
    o.h = (*box)[3];
    // The flag is optional in a stored record; a missing or non-boolean value leaves the member at
    // its default. layout_object works it out afresh.
    if (const Json* t = member(j, "text_truncated"); t && t->is_boolean())
        o.text_truncated = t->get<bool>();
    return o;
}

Json objects_to_json(const std::vector<VectorObject>& objects) {
    Json list = Json::array();
    for (const auto& o : objects) list.push_back(o.to_json());
    return list;
}

// One damaged record rejects the whole list, so a caller never gets part of a scene.
std::vector<VectorObject> objects_from_json(const Json& list) {
    if (!list.is_array()) throw ToolError("invalid_scene", "The stored object list is damaged.");
    std::vector<VectorObject> out;
    for (const Json& j : list) out.push_back(object_from_json(j));
    return out;
}

// Places the objects in proportion to the canvas. At 1280 by 720 the title lands at x 102, y 58
// with a size of 1075 by 101. The text boxes are at least 40 high, so on a canvas 200 high the
// title gets 40 rather than 28.
VectorScene starter_scene(int width, int height, const std::string& title) {
    VectorScene s;
    s.width = width;
    s.height = height;
    const double w = width, h = height;
    // Must stay first in the list, since it covers the whole canvas and would hide anything
    // painted before it.
    s.objects.push_back({"background", "rect", "", "#f4f1ea", 0, 0, w, h, false});
    const auto r = [](double v) { return std::round(v); };
    s.objects.push_back({"title", "text", title.empty() ? "Untitled" : title, "#1f2933",
                         r(w * 0.08), r(h * 0.08), r(w * 0.84), r(std::max(40.0, h * 0.14)),
                         false});
    s.objects.push_back({"accent", "ellipse", "", "#d9822b", r(w * 0.08), r(h * 0.32), r(w * 0.3),
                         r(h * 0.4), false});
    s.objects.push_back({"note", "text", "Edit this text", "#3e4c59", r(w * 0.46), r(h * 0.32),
                         r(w * 0.46), r(std::max(40.0, h * 0.4)), false});
    // The objects were created with text_truncated false; this sets the real value, for instance
    // when a long title does not fit.
    layout(s);
    return s;
}

// Applies the operations in order, and later ones see the effect of earlier ones. Returns one
// record per object that was touched, with its state before and after, which revert_changes and
// reapply_changes can replay. nextObject holds the last number used for a generated id.
std::vector<ObjectChange> apply_ops(VectorScene& scene, const Json& ops, long long& nextObject) {
    if (!ops.is_array() || ops.empty())
        throw ToolError("invalid_ops", "ops must be a non-empty list of operations.");
    if (ops.size() > kMaxOpsPerApply)
        throw ToolError("invalid_ops",
                        "At most " + std::to_string(kMaxOpsPerApply) + " operations per change.");
    // Operations change this copy and a local counter, so a refusal halfway through a list alters
    // neither the scene nor nextObject.
    VectorScene work = scene;
    long long counter = nextObject;
    std::vector<ObjectChange> changes;
    auto record = [&](const std::string& id, const std::optional<VectorObject>& before,
                      const std::optional<VectorObject>& after, int index) {
        // Several operations on one object fold into one change record.
        for (auto& c : changes)
            if (c.id == id) {
                // The first before and the first index are kept while after moves on. An add
                // followed by a set therefore ends as one record with no before and the final
                // content as after.
                c.after = after;
                return;
            }
        changes.push_back({id, before, after, index});
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Json& op = ops[i];
        // Cleared for each operation, otherwise a malformed entry would be reported under the name
        // of the previous one.
        t_op_name.clear();
        if (!op.is_object()) bad_op(i, "not an object");
        const Json* name = member(op, "op");
        if (!name || !name->is_string()) bad_op(i, "missing op");
        const std::string kind = name->get<std::string>();
        // Unknown names are not stored, so the refusal for them carries a null op instead of
        // repeating the input.
        if (kind == "add" || kind == "set" || kind == "delete") t_op_name = kind;
        // Refuses members the operation does not know, so a misspelt key is an error and is not
        // silently ignored. It is also what stops a set from changing an object's kind.
        auto allowOnly = [&](std::initializer_list<const char*> keys) {
            for (auto it = op.begin(); it != op.end(); ++it)
                if (std::none_of(keys.begin(), keys.end(),
                                 [&](const char* k) { return it.key() == k; }))
                    bad_op(i, "unknown member " + it.key());
        };
        if (kind == "add") {
            allowOnly({"op", "id", "kind", "text", "fill", "bbox"});
            // Counted on the working copy, so a delete earlier in the same list makes room for
            // this add.
            if (work.objects.size() >= kMaxObjects) bad_op(i, "too many objects");
            VectorObject o;
            const Json* k = member(op, "kind");
            if (!k || !k->is_string() || !valid_kind(k->get<std::string>()))
                bad_op(i, "kind must be rect, ellipse or text");
            o.kind = k->get<std::string>();
            if (const Json* id = member(op, "id")) {
                if (!id->is_string() || !is_document_identifier(id->get_ref<const std::string&>()))
                    bad_op(i, "id must be 1 to 64 letters, digits, '_', '.' or '-'");
                o.id = id->get<std::string>();
                if (work.find(o.id)) bad_op(i, "an object with id " + o.id + " exists");
            } else {
                // Skips numbers whose id is already in use: with the counter at 4 and an object
                // named obj-5 present, the new id is obj-6 and the counter ends at 6.
                do o.id = "obj-" + std::to_string(++counter);
                while (work.find(o.id));
            }
            const Json* bbox = member(op, "bbox");
            const auto box = bbox ? parse_bbox(*bbox) : std::nullopt;
            if (!box) bad_op(i, "bbox must be [x, y, width, height] with a positive size");
            o.x = (*box)[0], o.y = (*box)[1], o.w = (*box)[2], o.h = (*box)[3];
            if (const Json* t = member(op, "text")) {
                check_text(*t, i);
                o.text = t->get<std::string>();
            }
            // Default colours for an add without a fill: dark for text, blue for shapes.
            o.fill = o.kind == "text" ? "#1f2933" : "#4c6ef5";
            if (const Json* f = member(op, "fill")) {
                if (!f->is_string() || !valid_fill(f->get<std::string>()))
                    bad_op(i, "fill must be #rrggbb, #rrggbbaa or none");
                o.fill = f->get<std::string>();
            }
            work.objects.push_back(o);
            // The new object sits at the end of the list, and that position is recorded so that a
            // redo can put it back there.
            record(o.id, std::nullopt, o, static_cast<int>(work.objects.size() - 1));
        } else if (kind == "set") {
            allowOnly({"op", "id", "text", "fill", "bbox"});
            const Json* id = member(op, "id");
            if (!id || !id->is_string()) bad_op(i, "missing id");
            VectorObject* o = work.find(id->get<std::string>());
            // A missing object has its own code, so a caller can tell an outdated id from a
            // malformed operation.
            if (!o)
                throw ToolError("object_not_found",
                                "ops[" + std::to_string(i) + "] " + kind + ": no object with id " +
                                    id->get<std::string>() + ".",
                                Json{{"index", i}, {"id", *id}});
            // Copied before the members are written through o, since the record needs the old
            // state. The pointer itself stays valid because this branch neither adds nor erases
            // objects.
            const VectorObject before = *o;
            const Json* t = member(op, "text");
            const Json* f = member(op, "fill");
            const Json* b = member(op, "bbox");
            // A set that names no property is refused, so a request without effect does not enter
            // the history.
            if (!t && !f && !b) bad_op(i, "set needs text, fill or bbox");
            if (t) {
                check_text(*t, i);
                o->text = t->get<std::string>();
            }
            if (f) {
                if (!f->is_string() || !valid_fill(f->get<std::string>()))
                    bad_op(i, "fill must be #rrggbb, #rrggbbaa or none");
                o->fill = f->get<std::string>();
            }
            if (b) {
                const auto box = parse_bbox(*b);
                if (!box) bad_op(i, "bbox must be [x, y, width, height] with a positive size");
                o->x = (*box)[0], o->y = (*box)[1], o->w = (*box)[2], o->h = (*box)[3];
            }
            record(before.id, before, *o, work.index_of(before.id));
        } else if (kind == "delete") {
            allowOnly({"op", "id"});
            const Json* id = member(op, "id");
            if (!id || !id->is_string()) bad_op(i, "missing id");
            const int at = work.index_of(id->get<std::string>());
            if (at < 0)
                throw ToolError("object_not_found",
                                "ops[" + std::to_string(i) + "] " + kind + ": no object with id " +
                                    id->get<std::string>() + ".",
                                Json{{"index", i}, {"id", *id}});
            // Copied before the erase, which destroys the object; undo rebuilds it from this copy.
            const VectorObject before = work.objects[static_cast<std::size_t>(at)];
            work.objects.erase(work.objects.begin() + at);
            record(before.id, before, std::nullopt, at);
        } else {
            bad_op(i, "op must be add, set or delete");
        }
    }
    // An object added and deleted in the same change leaves no trace.
    std::erase_if(changes, [](const ObjectChange& c) { return !c.before && !c.after; });
    // Only the objects that changed are laid out again: the others keep
    // their layout, so an edit costs what it touches.
    for (auto& c : changes)
        if (c.after) {
            // An after state means the object still exists in the working copy, so find cannot
            // return null here. It is copied back into the record below so that the record carries
            // the new text_truncated value too.
            VectorObject* o = work.find(c.id);
            layout_object(*o);
            c.after = *o;
        }
    // From here on the change is visible to the caller; everything that can refuse it has already
    // run.
    scene = std::move(work);
    nextObject = counter;
    return changes;
}

namespace {

// Leaves out text_truncated, which is derived from the text and box. A difference in that flag
// alone must not count as a later edit and block an undo.
bool same_content(const VectorObject& a, const VectorObject& b) {
    return a.id == b.id && a.kind == b.kind && a.text == b.text && a.fill == b.fill && a.x == b.x &&
           a.y == b.y && a.w == b.w && a.h == b.h;
}

// Moves every object named in changes from the state `from` to the state `to`.
void move_changes(VectorScene& scene, const std::vector<ObjectChange>& changes, bool forward) {
    VectorScene work = scene;
    // Undo walks the changes backwards so positions are restored in order.
    std::vector<const ObjectChange*> order;
    for (const auto& c : changes) order.push_back(&c);
    // Take a, b, c with b and then c deleted, both at index 1. Backwards, c returns at 1 and then
    // b at 1, giving a, b, c; walking forwards would give a, c, b.
    if (!forward) std::reverse(order.begin(), order.end());
    for (const ObjectChange* c : order) {
        const auto& from = forward ? c->before : c->after;
        const auto& to = forward ? c->after : c->before;
        const int at = work.index_of(c->id);
        // The object must be exactly as this step left it, or absent if the step left it absent.
        // This keeps undo and redo from overwriting a later edit.
        const bool matches =
            from ? (at >= 0 && same_content(work.objects[static_cast<std::size_t>(at)], *from))
                 : at < 0;
        if (!matches)
            throw ToolError("history_conflict",
                            "Object " + c->id +
                                " was changed after this step; undo or redo would overwrite it.",
                            Json{{"id", c->id}});
        // No target state means the object does not exist on that side, as when an add is undone
        // or a delete is redone.
        if (!to) {
            work.objects.erase(work.objects.begin() + at);
        } else if (at >= 0) {
            // Replaced in place, so the object keeps its position in the paint order.
            work.objects[static_cast<std::size_t>(at)] = *to;
            layout_object(work.objects[static_cast<std::size_t>(at)]);
        } else {
            if (work.objects.size() >= kMaxObjects)
                throw ToolError("history_conflict", "Too many objects to restore.");
            // Other edits may have shortened the list since the step was recorded. An index of 5
            // with three objects left becomes 3, which appends; a negative one becomes 0.
            const std::size_t pos = std::min<std::size_t>(
                static_cast<std::size_t>(std::max(c->index, 0)), work.objects.size());
            layout_object(
                *work.objects.insert(work.objects.begin() + static_cast<std::ptrdiff_t>(pos), *to));
        }
    }
    scene = std::move(work);
}

}  // namespace

// Takes the scene from the after states back to the before states. A conflict in any record throws
// and undoes nothing.
void revert_changes(VectorScene& scene, const std::vector<ObjectChange>& changes) {
    move_changes(scene, changes, false);
}
// Takes the scene from the before states to the after states again, with the same check against
// later edits.
void reapply_changes(VectorScene& scene, const std::vector<ObjectChange>& changes) {
    move_changes(scene, changes, true);
}

// A missing side is written as null, which changes_from_json reads back as no state.
Json changes_to_json(const std::vector<ObjectChange>& changes) {
    Json list = Json::array();
    for (const auto& c : changes)
        list.push_back(Json{{"id", c.id},
                            {"before", c.before ? c.before->to_json() : Json(nullptr)},
                            {"after", c.after ? c.after->to_json() : Json(nullptr)},
                            {"index", c.index}});
    return list;
}

std::vector<ObjectChange> changes_from_json(const Json& j) {
    std::vector<ObjectChange> out;
    if (!j.is_array()) throw ToolError("invalid_scene", "A stored history step is damaged.");
    for (const Json& c : j) {
        ObjectChange change;
        if (!c.is_object() || !c.contains("id") || !c["id"].is_string())
            throw ToolError("invalid_scene", "A stored history step is damaged.");
        change.id = c["id"].get<std::string>();
        if (c.contains("before") && !c["before"].is_null())
            change.before = object_from_json(c["before"]);
        if (c.contains("after") && !c["after"].is_null())
            change.after = object_from_json(c["after"]);
        // An absent index is read as 0, so the object would return at the bottom of the paint
        // order.
        change.index = static_cast<int>(strict_int64(c.value("index", Json(0))).value_or(0));
        out.push_back(std::move(change));
    }
    return out;
}

namespace {

// Only the lines that fit the box, and one more to know whether the text is
// cut, are ever measured: a long text costs what its box shows.
std::vector<std::string> measure_lines(const VectorObject& o, bool* truncated) {
    const QFontMetricsF fm(text_font());
    // At least 1, so a box narrower than its padding still wraps, with about one character to a
    // line.
    const double maxWidth = std::max(1.0, o.w - 2 * kPadding);
    const double lineHeight = fm.lineSpacing();
    // With a line spacing of 28, a box 100 high leaves 88 and fits 3 lines. A box lower than its
    // padding fits none, and any text in it then counts as cut.
    const auto fit =
        static_cast<std::size_t>(std::max(0.0, std::floor((o.h - 2 * kPadding) / lineHeight)));
    std::vector<std::string> out;
    if (truncated) *truncated = false;
    // Empty text has no lines and is not cut, even in a box too low for a single line.
    if (o.text.empty()) return out;
    std::size_t lines = 0;
    // Counts lines beyond the box but does not store them. With room for two, the third call
    // returns true and measuring stops; text of exactly two lines never gets that far and is not
    // marked as cut.
    auto emit = [&](const QString& line) {
        if (lines < fit) out.push_back(line.toStdString());
        ++lines;
        return lines > fit;  // the box is full and one more line exists
    };
    // Paragraphs and words are found one after another rather than split
    // out of the whole text first, so that the words below the box are
    // never made at all.
    const QString text = QString::fromStdString(o.text);
    // The views below point into text, so it has to outlive them.
    const QStringView all(text);
    for (qsizetype pStart = 0;;) {
        qsizetype pEnd = all.indexOf(QLatin1Char('\n'), pStart);
        if (pEnd < 0) pEnd = all.size();
        const QStringView paragraph = all.sliced(pStart, pEnd - pStart);
        QString line;
        double lineWidth = 0;
        for (qsizetype wStart = 0;;) {
            qsizetype wEnd = paragraph.indexOf(QLatin1Char(' '), wStart);
            if (wEnd < 0) wEnd = paragraph.size();
            const QStringView word = paragraph.sliced(wStart, wEnd - wStart);
            QString candidate = line;
            // Repeated spaces inside a line survive, because the empty word between them still
            // adds its space. Leading spaces disappear, since nothing is added while the line is
            // empty.
            if (!line.isEmpty()) candidate += QLatin1Char(' ');
            candidate += word;
            const double candidateWidth = fm.horizontalAdvance(candidate);
            if (candidateWidth <= maxWidth) {
                line = candidate;
                lineWidth = candidateWidth;
            } else {
                // The word does not fit behind the current line, so that line is finished first.
                // The word then starts a new one, character by character, whether or not it would
                // fit there whole.
                if (!line.isEmpty() && emit(line)) {
                    if (truncated) *truncated = true;
                    return out;
                }
                // A word wider than the box is broken between characters;
                // the width grows by each character's advance, so a long
                // word is measured once, not once per prefix.
                line.clear();
                lineWidth = 0;
                for (qsizetype i = 0; i < word.size(); ++i) {
                    // A character outside the basic plane takes two UTF-16 units; they are
                    // measured and moved together so that a line break cannot split the pair.
                    const qsizetype n = word[i].isHighSurrogate() && i + 1 < word.size() ? 2 : 1;
                    const QString ch = word.sliced(i, n).toString();
                    const double advance = fm.horizontalAdvance(ch);
                    // The check for an empty line lets one character through even if it is wider
                    // than the box, so each line holds something and the loop moves on.
                    if (!line.isEmpty() && lineWidth + advance > maxWidth) {
                        if (emit(line)) {
                            if (truncated) *truncated = true;
                            return out;
                        }
                        line.clear();
                        lineWidth = 0;
                    }
                    line += ch;
                    lineWidth += advance;
                    i += n - 1;
                }
            }
            if (wEnd == paragraph.size()) break;
            wStart = wEnd + 1;
        }
        // Runs for blank paragraphs too, so an empty line in the text takes up a line in the box,
        // and so does a line feed at the very end.
        if (emit(line)) {
            if (truncated) *truncated = true;
            return out;
        }
        if (pEnd == all.size()) break;
        pStart = pEnd + 1;
    }
    return out;
}

// Laying out text is the costliest part of rendering a scene, and one edit
// leaves almost every object as it was, while the scene is laid out and
// rendered several times per revision. An object's lines are kept by its id
// and used again only while its text and box are the same.
struct KeptLines {
    // Fill, position and kind are not kept, because they do not affect where lines break; moving
    // or recolouring an object reuses its lines.
    std::string text;
    double w = 0, h = 0;
    std::vector<std::string> lines;
    bool truncated = false;
};

struct KeptText {
    // The JSON contains every property, so the whole object is compared before the text is reused.
    VectorObject object;
    std::string json;
};

// Guards both maps below.
std::mutex keptMutex;
std::unordered_map<std::string, KeptLines> keptLines;
std::unordered_map<std::string, KeptText> keptJson;
// A map that reaches this size is emptied as a whole before the next insert, which limits memory
// without tracking which entries are old.
constexpr std::size_t kMaxKept = 2 * kMaxObjects;

}  // namespace

// Returns the wrapped lines that fit the box; truncated may be null. Scenes that use the same id
// share one entry, but the comparison of text and size prevents one from getting the other's
// lines.
std::vector<std::string> visible_lines(const VectorObject& o, bool* truncated) {
    {
        std::lock_guard lock(keptMutex);
        const auto it = keptLines.find(o.id);
        if (it != keptLines.end() && it->second.w == o.w && it->second.h == o.h &&
            it->second.text == o.text) {
            if (truncated) *truncated = it->second.truncated;
            // Returned as a copy made under the lock, since another thread may clear or replace
            // the entry afterwards.
            return it->second.lines;
        }
    }
    bool cut = false;
    // Measured without holding the lock, so other threads are not kept waiting. Two threads may
    // measure the same object at once; the later one just stores the result again.
    std::vector<std::string> lines = measure_lines(o, &cut);
    {
        std::lock_guard lock(keptMutex);
        if (keptLines.size() >= kMaxKept) keptLines.clear();
        keptLines[o.id] = KeptLines{o.text, o.w, o.h, lines, cut};
    }
    if (truncated) *truncated = cut;
    return lines;
}

std::string object_json_text(const VectorObject& o) {
    {
        std::lock_guard lock(keptMutex);
        const auto it = keptJson.find(o.id);
        if (it != keptJson.end() && it->second.object == o) return it->second.json;
    }
    std::string json = dump_compact(o.to_json());
    std::lock_guard lock(keptMutex);
    if (keptJson.size() >= kMaxKept) keptJson.clear();
    keptJson[o.id] = KeptText{o, json};
    return json;
}

// Refreshes text_truncated and, as a side effect, fills the cache that the renderers read next.
// Call it after any change to text, width or height.
void layout_object(VectorObject& o) {
    bool truncated = false;
    visible_lines(o, &truncated);
    o.text_truncated = truncated;
}

void layout(VectorScene& scene) {
    for (auto& o : scene.objects) layout_object(o);
}

// Scales down so that the longer side is at most maxSide, and never enlarges: 4000 by 2000 with
// maxSide 1000 becomes 1000 by 500. Zero or a negative maxSide means full size.
QByteArray render_png(const VectorScene& scene, int maxSide) {
    // A large canvas is painted smaller: the app shows a preview at canvas
    // size whatever its pixel size, and painting and compressing 64 million
    // pixels on every edit would cost seconds.
    const double scale =
        maxSide > 0 ? std::min(1.0, double(maxSide) / std::max(scene.width, scene.height)) : 1.0;
    // A very narrow canvas could round to 0, which would give an empty image; one pixel is the
    // minimum.
    const int width = std::max(1, static_cast<int>(std::lround(scene.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(scene.height * scale)));
    // The preview is opaque (painted on white): RGB is a quarter less to fill and to compress.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // encoder reads it.
        QPainter p(&image);
        // Scaling the painter keeps layout in scene units, so a small preview breaks its lines
        // where the full-size picture does.
        p.scale(scale, scale);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QFont font = text_font();
        const QFontMetricsF fm(font);
        p.setFont(font);
        for (const auto& o : scene.objects) {
            const QRectF box(o.x, o.y, o.w, o.h);
            if (o.kind != "text") {
                p.setPen(Qt::NoPen);
                p.setBrush(parse_fill(o.fill));
                if (o.kind == "ellipse")
                    p.drawEllipse(box);
                else
                    p.drawRect(box);
            }
            // Needed after the shape code, which switches the pen off; without it the text inside
            // a shape would not be drawn.
            p.setPen(text_colour(o));
            // drawText places the baseline, not the top of the line, so the ascent is added to the
            // padding.
            double y = o.y + kPadding + fm.ascent();
            for (const auto& line : visible_lines(o)) {
                p.drawText(QPointF(o.x + kPadding, y), QString::fromStdString(line));
                y += fm.lineSpacing();
            }
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw ToolError("render_failed", "The preview could not be encoded as PNG.");
    return png;
}

// Written at full canvas size. Text is already broken into lines here, so a viewer does not have
// to wrap it.
QByteArray render_svg(const VectorScene& scene) {
    const QFontMetricsF fm(text_font());
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "width=\"" +
        std::to_string(scene.width) + "\" height=\"" + std::to_string(scene.height) +
        "\" viewBox=\"0 0 " + std::to_string(scene.width) + " " + std::to_string(scene.height) +
        "\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    // Opacity goes into its own attribute because the colour is written with six digits.
    // "#ff000080" becomes fill="#ff0000" with fill-opacity="0.501961", and "none" becomes black
    // with opacity 0.
    auto paint = [](const std::string& attr, const QColor& c) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %s=\"#%02x%02x%02x\"", attr.c_str(), c.red(), c.green(),
                      c.blue());
        std::string out = buf;
        if (c.alpha() != 255) out += " " + attr + "-opacity=\"" + fmt(c.alphaF()) + "\"";
        return out;
    };
    for (const auto& o : scene.objects) {
        const std::string idAttr = " id=\"" + xml_escape(o.id) + "\"";
        if (o.kind == "rect")
            s += "<rect" + idAttr + " x=\"" + fmt(o.x) + "\" y=\"" + fmt(o.y) + "\" width=\"" +
                 fmt(o.w) + "\" height=\"" + fmt(o.h) + "\"" + paint("fill", parse_fill(o.fill)) +
                 "/>\n";
        else if (o.kind == "ellipse")
            s += "<ellipse" + idAttr + " cx=\"" + fmt(o.x + o.w / 2) + "\" cy=\"" +
                 fmt(o.y + o.h / 2) + "\" rx=\"" + fmt(o.w / 2) + "\" ry=\"" + fmt(o.h / 2) + "\"" +
                 paint("fill", parse_fill(o.fill)) + "/>\n";
        const auto lines = visible_lines(o);
        if (lines.empty()) continue;
        // The id goes on the text element only for text boxes. A shape already carries it on its
        // rect or ellipse, and an id may occur just once in a document.
        s += "<text font-family=\"DejaVu Sans, sans-serif\" font-size=\"" + fmt(kTextPixelSize) +
             "\"" + paint("fill", text_colour(o)) + (o.kind == "text" ? idAttr : std::string()) +
             ">";
        double y = o.y + kPadding + fm.ascent();
        for (const auto& line : lines) {
            // xml:space keeps runs of spaces that a viewer would otherwise collapse, which would
            // shift the words from their measured places.
            s += "<tspan x=\"" + fmt(o.x + kPadding) + "\" y=\"" + fmt(y) +
                 "\" xml:space=\"preserve\">" + xml_escape(line) + "</tspan>";
            y += fm.lineSpacing();
        }
        s += "</text>\n";
    }
    s += "</svg>\n";
    return QByteArray::fromStdString(s);
}

// Reports problems without changing or refusing anything, and one object can give several entries.
Json findings(const VectorScene& scene) {
    Json list = Json::array();
    for (const auto& o : scene.objects) {
        if (o.text_truncated)
            list.push_back(Json{{"rule", "text_overflow"},
                                {"sev", "warning"},
                                {"msg", "The text of " + o.id + " does not fit its box."},
                                {"ids", Json::array({o.id})}});
        // Touching the edge is allowed: an object at x 0 that is as wide as the canvas is not
        // reported.
        if (o.x < 0 || o.y < 0 || o.x + o.w > scene.width || o.y + o.h > scene.height)
            list.push_back(Json{{"rule", "outside_canvas"},
                                {"sev", "warning"},
                                {"msg", "Object " + o.id + " reaches outside the canvas."},
                                {"ids", Json::array({o.id})}});
        // Limited to text boxes, since a rect or ellipse without text is normal.
        if (o.kind == "text" && o.text.empty())
            list.push_back(Json{{"rule", "empty_text"},
                                {"sev", "info"},
                                {"msg", "Text box " + o.id + " has no text."},
                                {"ids", Json::array({o.id})}});
    }
    return list;
}

}  // namespace talvenor::core

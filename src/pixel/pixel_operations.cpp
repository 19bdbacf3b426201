/*
 * Applies a JSON list of edit operations to a copy of a pixel document and returns the edited
 * copy. apply_preview makes the copy and hands each record to apply_one, which picks a handler by
 * the record's "op" text. Handlers read members through the need helpers, and drawing handlers
 * reach their pixels through a CelTarget. Structural handlers must keep every frame's cels
 * parallel to the layer list, because a layer's position is also its cel's position. A refusal is
 * an exception, possibly after some pixels have changed, and the unfinished copy is then dropped.
 */
#include "pixel/pixel_operations.h"

#include <algorithm>

#include "model/contract_guard.h"
#include "model/identifier.h"
#include "model/json_rules.h"

namespace talvenor {

namespace {

using namespace pixel;

// Marked noreturn because callers rely on it: the lines after a failed check dereference pointers
// and use indexes without testing them again.
[[noreturn]] void fail(const char* message = PixelContractError::kMessage) {
    throw PixelContractError(message);
}

// The reference points into the operation record, so it is valid only as long as that record is.
const Json& need(const Json& op, std::string_view key) {
    const Json* v = member(op, key);
    if (!v) fail();
    return *v;
}

// Returns 64 bits so that range checks happen on the full value, before a handler narrows it to
// int or to a byte.
std::int64_t need_int(const Json& op, std::string_view key) {
    auto i = rules::integer(need(op, key));
    if (!i) fail();
    return *i;
}

const std::string& need_string(const Json& op, std::string_view key) {
    const Json& v = need(op, key);
    if (!v.is_string()) fail();
    return v.get_ref<const std::string&>();
}

// Only an absent member gives the fallback; a member of another type is refused, not read as
// false.
bool optional_bool(const Json& op, std::string_view key, bool fallback) {
    const Json* v = member(op, key);
    if (!v) return fallback;
    if (!v->is_boolean()) fail();
    return v->get<bool>();
}

// The one cel a drawing operation acts on, with the canvas it lives in.
struct CelTarget {
    // Refers to the cel inside the document, so frames and cels must not be added, removed or
    // reordered while a target is in use.
    PixelCel& cel;
    int width;
    int height;
    std::size_t colours;

    bool inside(std::int64_t x, std::int64_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height;
    }
    // Checks position and palette index together before storing, which makes the cast to one byte
    // lossless. Callers also pass (-1, -1) on purpose: that point is never inside, so the call
    // throws kPixelOutside.
    void write(std::int64_t x, std::int64_t y, std::int64_t index) {
        if (!inside(x, y) || index < 0 || static_cast<std::uint64_t>(index) >= colours)
            fail(kPixelOutside);
        // Rows lie one after another: on a canvas 16 wide, (3, 2) is entry 2 × 16 + 3 = 35.
        cel[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(index);
    }
};

// Finds the cel by frame and layer id. The size check matters because later code indexes the cel
// from width and height alone.
CelTarget target(PixelDocument& doc, const Json& op) {
    int f = doc.frame_index(need_string(op, "frame_id"));
    int l = doc.layer_index(need_string(op, "layer_id"));
    if (f < 0 || l < 0) fail();
    auto& frame = doc.frames[static_cast<std::size_t>(f)];
    if (static_cast<std::size_t>(l) >= frame.cels.size()) fail();
    auto& cel = frame.cels[static_cast<std::size_t>(l)];
    if (cel.size() != static_cast<std::size_t>(doc.width) * doc.height) fail();
    return {cel, doc.width, doc.height, doc.palette.size()};
}

// An index equal to the palette length appends, and a smaller one replaces. With 4 colours, 0 to 3
// replace, 4 appends and 5 is refused, so the palette never gets gaps.
void palette_set(PixelDocument& doc, const Json& op) {
    std::int64_t index = need_int(op, "index");
    const std::string& colour = need_string(op, "color");
    const auto length = static_cast<std::int64_t>(doc.palette.size());
    if (index < 0 || index > length) fail();
    if (index == length) {
        // A cel entry is one byte: the palette cannot outgrow it.
        if (length >= kMaxColours) fail();
        doc.palette.push_back(colour);
    } else {
        doc.palette[static_cast<std::size_t>(index)] = colour;
    }
}

// Each list entry is an old position and its place is the new one. For order 0, 2, 1 the table
// maps 2 to 1 and 1 to 2, so the cels keep their colours under new numbers. A colour may be left
// out only if no cel uses it.
void palette_reorder(PixelDocument& doc, const Json& op) {
    const Json& order = need(op, "order");
    if (!order.is_array() || order.size() > kMaxColours) fail();
    std::vector<std::string> palette;
    // One slot for each value a byte can hold, so a cel entry can index the table without a range
    // check. A slot still at -1 marks a colour the new order left out.
    std::array<int, 256> renumber;
    renumber.fill(-1);
    int position = 0;
    for (const auto& entry : order) {
        auto old = rules::integer(entry);
        if (!old || *old < 0 || static_cast<std::size_t>(*old) >= doc.palette.size()) fail();
        palette.push_back(doc.palette[static_cast<std::size_t>(*old)]);
        renumber[static_cast<std::size_t>(*old)] = position++;  // a repeated entry: the last wins
    }
    for (auto& frame : doc.frames)
        for (auto& cel : frame.cels)
            for (auto& index : cel) {
                if (renumber[index] < 0) fail();
                index = static_cast<std::uint8_t>(renumber[index]);
            }
    // The new palette is installed last, since the loop above reads the old positions from the
    // cels.
    doc.palette = std::move(palette);
}

// The copy goes after its source unless after_frame_id names another frame. Copying frame 0 after
// frame 2 places it at position 3. Unlike the source, the new id must not exist yet.
void frame_duplicate(PixelDocument& doc, const Json& op) {
    int source = doc.frame_index(need_string(op, "frame_id"));
    const std::string& new_id = need_string(op, "new_frame_id");
    if (source < 0 || doc.frame_index(new_id) >= 0) fail();
    int after = source;
    if (const Json* a = member(op, "after_frame_id")) {
        if (!a->is_string()) fail();
        after = doc.frame_index(a->get_ref<const std::string&>());
        if (after < 0) fail();
    }
    // A full copy made before the insertion, since inserting may move the frames in memory.
    PixelFrame copy = doc.frames[static_cast<std::size_t>(source)];
    copy.id = new_id;
    doc.frames.insert(doc.frames.begin() + after + 1, std::move(copy));
}

// The positions a reorder names, in their new order. Only a permutation is
// accepted: dropping or repeating a frame or layer would lose or alias work.
template <class IndexOf>
std::vector<std::size_t> permutation(const Json& order, std::size_t count, IndexOf index_of) {
    // Equal length plus no repeats proves that every position is named once. For frames a, b, c
    // the order c, a, b returns 2, 0, 1: the result at each new place is the old position to take
    // from.
    if (!order.is_array() || order.size() != count) fail();
    std::vector<std::size_t> from;
    std::vector<bool> taken(count, false);
    for (const auto& id : order) {
        if (!id.is_string()) fail();
        const int at = index_of(id.get_ref<const std::string&>());
        if (at < 0 || taken[static_cast<std::size_t>(at)]) fail();
        taken[static_cast<std::size_t>(at)] = true;
        from.push_back(static_cast<std::size_t>(at));
    }
    return from;
}

void frame_reorder(PixelDocument& doc, const Json& op) {
    const auto from = permutation(need(op, "order"), doc.frames.size(),
                                  [&](const std::string& id) { return doc.frame_index(id); });
    std::vector<PixelFrame> frames;
    // Moving out of the old list is sound because permutation returns each position exactly once
    // and all id lookups are finished by now.
    for (std::size_t f : from) frames.push_back(std::move(doc.frames[f]));
    doc.frames = std::move(frames);
}

void frame_duration(PixelDocument& doc, const Json& op) {
    int f = doc.frame_index(need_string(op, "frame_id"));
    std::int64_t duration = need_int(op, "duration_ms");
    // These bounds protect the narrowing to int below; the range of 10 to 60000 is declared with
    // the operation and is tested in frame_add.
    if (f < 0 || duration < INT32_MIN || duration > INT32_MAX) fail();
    doc.frames[static_cast<std::size_t>(f)].duration_ms = static_cast<int>(duration);
}

// The new layer goes to the end of the list, which is the top. Each frame gets a cel filled with
// index 0, the transparent entry, so the layer hides nothing until it is drawn on. Without a name
// member the id serves as the name.
void layer_add(PixelDocument& doc, const Json& op) {
    const std::string& id = need_string(op, "layer_id");
    if (doc.layer_index(id) >= 0) fail();  // two layers with one id cannot be written back
    PixelLayer layer{id, id, optional_bool(op, "visible", true)};
    if (const Json* name = member(op, "name")) {
        if (!name->is_string()) fail();
        layer.name = name->get<std::string>();
    }
    doc.layers.push_back(std::move(layer));
    for (auto& frame : doc.frames)
        frame.cels.emplace_back(static_cast<std::size_t>(doc.width) * doc.height, 0);
}

void layer_visibility(PixelDocument& doc, const Json& op) {
    int l = doc.layer_index(need_string(op, "layer_id"));
    const Json& visible = need(op, "visible");
    if (l < 0 || !visible.is_boolean()) fail();
    doc.layers[static_cast<std::size_t>(l)].visible = visible.get<bool>();
}

void layer_opacity(PixelDocument& doc, const Json& op) {
    int l = doc.layer_index(need_string(op, "layer_id"));
    const std::int64_t opacity = need_int(op, "opacity");
    if (l < 0 || opacity < 0 || opacity > kFullOpacity) fail();
    doc.layers[static_cast<std::size_t>(l)].opacity = static_cast<int>(opacity);
}

// Layer and frame housekeeping keeps the document inside the contract's
// limits here, so a refused change never reaches the validator half-applied.
void layer_rename(PixelDocument& doc, const Json& op) {
    int l = doc.layer_index(need_string(op, "layer_id"));
    const std::string& name = need_string(op, "name");
    if (l < 0 || !rules::is_display_name(name, kMaxNameUtf16)) fail();
    doc.layers[static_cast<std::size_t>(l)].name = name;
}

void layer_delete(PixelDocument& doc, const Json& op) {
    int l = doc.layer_index(need_string(op, "layer_id"));
    // A document always keeps one layer to draw on.
    if (l < 0 || doc.layers.size() < 2) fail();
    doc.layers.erase(doc.layers.begin() + l);
    // The same position is removed from every frame; otherwise the cels above the deleted layer
    // would belong to the wrong layers.
    for (auto& frame : doc.frames) frame.cels.erase(frame.cels.begin() + l);
}

void layer_reorder(PixelDocument& doc, const Json& op) {
    const auto from = permutation(need(op, "order"), doc.layers.size(),
                                  [&](const std::string& id) { return doc.layer_index(id); });
    std::vector<PixelLayer> layers;
    // Layers are copied, while the cels below are moved to avoid copying their pixels. One list of
    // positions drives both, which keeps each cel with its layer.
    for (std::size_t l : from) layers.push_back(doc.layers[l]);
    for (auto& frame : doc.frames) {
        std::vector<PixelCel> cels;
        for (std::size_t l : from) cels.push_back(std::move(frame.cels[l]));
        frame.cels = std::move(cels);
    }
    doc.layers = std::move(layers);
}

void frame_add(PixelDocument& doc, const Json& op) {
    const std::string& new_id = need_string(op, "new_frame_id");
    if (!is_document_identifier(new_id) || doc.frame_index(new_id) >= 0) fail();
    // Counted in 64 bits and including the frame about to be added. A canvas of 128 × 128 with 8
    // layers and 16 frames comes to exactly 2097152 cells, which the comparison still accepts.
    const std::int64_t cells = std::int64_t(doc.width) * doc.height;
    if (doc.frames.size() >= static_cast<std::size_t>(kMaxFrames) ||
        cells * std::int64_t(doc.layers.size()) * std::int64_t(doc.frames.size() + 1) > kMaxCells)
        fail();
    int after = int(doc.frames.size()) - 1;
    if (const Json* a = member(op, "after_frame_id")) {
        if (!a->is_string()) fail();
        after = doc.frame_index(a->get_ref<const std::string&>());
        if (after < 0) fail();
    }
    PixelFrame blank;
    blank.id = new_id;
    // The new frame takes the duration of the frame it follows, unless the operation gives its
    // own.
    blank.duration_ms = doc.frames[static_cast<std::size_t>(after)].duration_ms;
    if (member(op, "duration_ms")) {
        const std::int64_t d = need_int(op, "duration_ms");
        if (d < 10 || d > 60000) fail();
        blank.duration_ms = int(d);
    }
    blank.cels.assign(doc.layers.size(), PixelCel(static_cast<std::size_t>(cells), 0));
    doc.frames.insert(doc.frames.begin() + after + 1, std::move(blank));
}

// Pixels are applied before runs, each in list order, so where they overlap the later write wins.
// Both lists may be absent, and the operation then changes nothing.
void set_pixels(PixelDocument& doc, const Json& op) {
    CelTarget t = target(doc, op);
    if (const Json* pixels = member(op, "pixels")) {
        if (!pixels->is_array()) fail();
        for (const auto& p : *pixels)
            t.write(need_int(p, "x"), need_int(p, "y"), need_int(p, "index"));
    }
    if (const Json* runs = member(op, "runs")) {
        if (!runs->is_array()) fail();
        for (const auto& r : *runs) {
            std::int64_t x = need_int(r, "x"), y = need_int(r, "y");
            std::int64_t length = need_int(r, "length"), index = need_int(r, "index");
            // A run longer than a row necessarily leaves the canvas; stop before looping over it.
            if (length > t.width) t.write(-1, -1, index);
            for (std::int64_t i = 0; i < length; ++i) t.write(x + i, y, index);
        }
    }
}

void line(PixelDocument& doc, const Json& op) {
    CelTarget t = target(doc, op);
    std::int64_t x0 = need_int(op, "x0"), y0 = need_int(op, "y0");
    std::int64_t x1 = need_int(op, "x1"), y1 = need_int(op, "y1");
    std::int64_t index = need_int(op, "index");
    // The line starts at its first end and the canvas is convex: it stays inside
    // exactly when both ends do, so the far end is checked before rasterising.
    if (!t.inside(x0, y0) || !t.inside(x1, y1)) {
        // At least one of these two writes throws, so _line only receives points on the canvas.
        // The casts to int therefore lose nothing, and the list of points is never longer than the
        // larger side.
        t.write(x0, y0, index);
        t.write(x1, y1, index);
    }
    for (auto [x, y] : _line(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1),
                             static_cast<int>(y1)))
        t.write(x, y, index);
}

void rect(PixelDocument& doc, const Json& op) {
    CelTarget t = target(doc, op);
    std::int64_t x = need_int(op, "x"), y = need_int(op, "y");
    std::int64_t w = need_int(op, "width"), h = need_int(op, "height");
    std::int64_t index = need_int(op, "index");
    bool filled = optional_bool(op, "filled", false);
    // An empty rectangle is accepted and draws nothing; the return comes before its position and
    // palette index are range-checked.
    if (w <= 0 || h <= 0) return;
    // The top-left corner is always written first, and a rectangle wider or
    // taller than the canvas always leaves it: both fail before any loop.
    if (!t.inside(x, y) || w > t.width || h > t.height) t.write(-1, -1, index);
    // A rectangle that starts inside can still run over the edge. On a canvas 16 wide with x = 10
    // and width = 8, columns 10 to 15 are written and column 16 throws.
    for (std::int64_t row = y; row < y + h; ++row)
        for (std::int64_t col = x; col < x + w; ++col)
            if (filled || row == y || row == y + h - 1 || col == x || col == x + w - 1)
                t.write(col, row, index);
}

void fill(PixelDocument& doc, const Json& op) {
    CelTarget t = target(doc, op);
    std::int64_t x = need_int(op, "x"), y = need_int(op, "y"), index = need_int(op, "index");
    if (!t.inside(x, y)) fail(kPixelOutside);
    const std::size_t start = static_cast<std::size_t>(y * t.width + x);
    const std::uint8_t s = t.cel[start];
    // Needed for more than speed: if the old and new index were equal, a visited pixel would still
    // match and be queued again without end.
    if (s == index) return;
    t.write(x, y, index);  // checks the palette index
    // An explicit stack replaces recursion, so a large area cannot exhaust the call stack.
    std::vector<std::size_t> stack{start};
    while (!stack.empty()) {
        std::size_t p = stack.back();
        stack.pop_back();
        // Turns the entry back into coordinates: with width 8, entry 19 is column 3, row 2.
        // Neighbours are tested as coordinates because entry arithmetic alone would step from the
        // end of one row to the start of the next.
        const int px = static_cast<int>(p % t.width), py = static_cast<int>(p / t.width);
        auto visit = [&](int nx, int ny) {
            if (!t.inside(nx, ny)) return;
            std::size_t q = static_cast<std::size_t>(ny) * t.width + nx;
            if (t.cel[q] != s) return;
            t.cel[q] = static_cast<std::uint8_t>(index);  // written when queued: each pixel once
            stack.push_back(q);
        };
        visit(px - 1, py);
        visit(px + 1, py);
        visit(px, py - 1);
        visit(px, py + 1);
    }
}

// Moves or mirrors a rectangle in three steps: copy it into a block, clear the source for a plain
// move, then write the block to its new place. Reading everything first lets source and target
// overlap.
void selection(PixelDocument& doc, const Json& op, bool move) {
    CelTarget t = target(doc, op);
    std::int64_t x = need_int(op, "x"), y = need_int(op, "y");
    std::int64_t w = need_int(op, "width"), h = need_int(op, "height");
    std::int64_t dx = 0, dy = 0;
    bool copy = false, horizontal = false;
    if (move) {
        dx = need_int(op, "dx");
        dy = need_int(op, "dy");
        copy = optional_bool(op, "copy", false);
    } else {
        horizontal = need(op, "axis") == "horizontal";
    }
    // Comparing the size with the space left avoids computing x + w, which could overflow for huge
    // values. The tests on x and y come first, so that space is never negative.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > t.width || y > t.height || w > t.width - x ||
        h > t.height - y)
        fail(kSelectionOutside);
    // An offset larger than the canvas moves every pixel outside it.
    if (dx < -t.width || dx > t.width || dy < -t.height || dy > t.height) t.write(-1, -1, 0);
    std::vector<std::uint8_t> block;
    block.reserve(static_cast<std::size_t>(w * h));
    for (std::int64_t row = 0; row < h; ++row)
        for (std::int64_t col = 0; col < w; ++col)
            block.push_back(t.cel[static_cast<std::size_t>((y + row) * t.width + x + col)]);
    // Clearing must come after the block is read and before it is written, or an overlapping move
    // would erase pixels it had just placed.
    if (move && !copy)
        for (std::int64_t row = 0; row < h; ++row)
            std::fill_n(t.cel.begin() + (y + row) * t.width + x, w, std::uint8_t{0});
    std::size_t k = 0;
    // The block is read in the order it was filled. Index 0 is written like any other, so
    // transparent pixels also replace what lies beneath. A move that crosses the canvas edge is
    // refused, not clipped.
    for (std::int64_t row = 0; row < h; ++row)
        for (std::int64_t col = 0; col < w; ++col) {
            std::int64_t tx, ty;
            if (move) {
                tx = x + col + dx;
                ty = y + row + dy;
            } else if (horizontal) {
                // Mirrors within the rectangle: with x = 2 and w = 4, column offset 0 lands on 5
                // and offset 3 on 2.
                tx = x + w - 1 - col;
                ty = y + row;
            } else {
                tx = x + col;
                ty = y + h - 1 - row;
            }
            t.write(tx, ty, block[k++]);
        }
}

// A record that is not an object gets the general contract message, while a missing or unknown
// operation name gets kUnsupportedOperation.
void apply_one(PixelDocument& doc, const Json& op) {
    if (!op.is_object()) fail();
    const Json* kind = member(op, "op");
    if (!kind || !kind->is_string()) fail(kUnsupportedOperation);
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "palette_set") return palette_set(doc, op);
    if (k == "palette_reorder") return palette_reorder(doc, op);
    if (k == "frame_duplicate") return frame_duplicate(doc, op);
    if (k == "frame_reorder") return frame_reorder(doc, op);
    if (k == "frame_duration") return frame_duration(doc, op);
    if (k == "layer_add") return layer_add(doc, op);
    if (k == "layer_visibility") return layer_visibility(doc, op);
    if (k == "layer_rename") return layer_rename(doc, op);
    if (k == "layer_opacity") return layer_opacity(doc, op);
    if (k == "layer_delete") return layer_delete(doc, op);
    if (k == "layer_reorder") return layer_reorder(doc, op);
    if (k == "frame_add") return frame_add(doc, op);
    if (k == "set_pixels") return set_pixels(doc, op);
    if (k == "line") return line(doc, op);
    if (k == "rect") return rect(doc, op);
    if (k == "fill") return fill(doc, op);
    if (k == "selection_move") return selection(doc, op, true);
    if (k == "selection_flip") return selection(doc, op, false);
    fail(kUnsupportedOperation);
}

}  // namespace

// Operations run in list order on one copy, so a later one can use a layer, frame or colour an
// earlier one added. The caller's document is never changed, and an empty list returns an equal
// copy.
PixelDocument apply_preview(const PixelDocument& document, const Json& operations) {
    if (!operations.is_array()) fail();
    return as_contract_error<PixelContractError>([&] {
        PixelDocument result = document;
        for (const auto& op : operations) apply_one(result, op);
        return result;
    });
}

}  // namespace talvenor

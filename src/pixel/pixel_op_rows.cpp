/*
 * Declares the pixel editing operations as data: each row gives an operation's name, a description
 * and its fields with their types and ranges. Shared field descriptions are built first and then
 * reused across the rows, so a limit such as the largest side is stated once. The names and
 * members have to match what apply_one and its handlers read in pixel_operations.cpp, so a change
 * to an operation touches both places.
 */
#include "pixel/pixel_operations.h"

namespace talvenor {

using namespace ops;

// Built on the first call and kept for the life of the program; later calls return a reference to
// the same object. Initialisation of a local static is thread-safe in C++.
const OperationSet& pixel_operation_set() {
    static const OperationSet set = [] {
        // The ranges use the largest canvas, not the one being edited. On a 16 by 16 document x =
        // 100 fits the declared range of 0 to 127, and CelTarget is what refuses it.
        const double side = pixel::kMaxSide;
        const Field frame =
            identifier("frame_id", "a frame of the document (doc status lists them)");
        const Field layer =
            identifier("layer_id", "a layer of the document (doc status lists them)");
        // The upper bound is 255, the largest value a one-byte cel entry can hold.
        const Field index = integer("index", 0, pixel::kMaxColours - 1, "a palette position");
        // Builds a coordinate field under the given name, which lets line declare x0, y0, x1 and
        // y1 with the same range as x and y.
        auto x = [&](const char* n) { return integer(n, 0, side - 1); };
        // Each range covers one field by itself. With x = 100 and width = 100 both are in range,
        // yet the rectangle leaves even a 128-pixel canvas, so the handlers test the combination.
        const Field width = integer("width", 1, side), height = integer("height", 1, side);
        const Field pixel = object("pixel", {x("x"), x("y"), index});
        Field run = object("run", {x("x"), x("y"), integer("length", 1, side), index});
        // The open flag is set on copies used as list entries, leaving the pixel and run
        // descriptions themselves unchanged.
        Field pixelEntry = pixel, runEntry = run;
        pixelEntry.open = runEntry.open = true;  // the model reads the members it needs
        Field flip = text("axis");
        // The handler compares the axis with the exact text "horizontal", so these spellings must
        // stay in step with it.
        flip.choices = Json::array({"horizontal", "vertical"});
        Field colour = text("color", "#rrggbbff");
        colour.format = Format::opaque_colour;
        // An entry of the palette_reorder list is an old position, and its place in the list is
        // the new one.
        Field palettePosition = integer("position", 0, pixel::kMaxColours - 1);
        const Field frameId = identifier("frame");
        OperationSet s{"pixel_ops", "pixel", false, {}};
        // Fields wrapped in optional are the ones whose handlers have a fallback: filled and copy
        // become false, visible becomes true, and a new layer's name becomes its id.
        s.operations = {
            {"set_pixels",
             "Write palette indices to single pixels and to horizontal runs of one cel.",
             {frame, layer, optional(list("pixels", pixelEntry, 0, pixel::kMaxCells)),
              optional(list("runs", runEntry, 0, pixel::kMaxCells))}},
            {"line",
             "Draw a one-pixel line from (x0, y0) to (x1, y1), both ends included.",
             {frame, layer, x("x0"), x("y0"), x("x1"), x("y1"), index}},
            {"rect",
             "Draw a rectangle's outline, or the whole rectangle when filled.",
             {frame, layer, x("x"), x("y"), width, height, index, optional(boolean("filled"))}},
            {"fill",
             "Flood-fill the 4-connected area of the colour at (x, y).",
             {frame, layer, x("x"), x("y"), index}},
            {"selection_move",
             "Move (or copy) the rectangle x, y, width, height by dx, dy.",
             {frame, layer, x("x"), x("y"), width, height, integer("dx", -side, side),
              integer("dy", -side, side), optional(boolean("copy"))}},
            {"selection_flip",
             "Mirror the rectangle x, y, width, height in place.",
             {frame, layer, x("x"), x("y"), width, height, flip}},
            {"palette_set",
             "Change a palette colour, or append one at index = palette length.",
             {index, colour}},
            {"palette_reorder",
             "New palette order as old positions; cels are renumbered.",
             {list("order", palettePosition, 1, pixel::kMaxColours)}},
            {"layer_add",
             "Add an empty layer on top.",
             {identifier("layer_id", "the new layer's id"), optional(text("name")),
              optional(boolean("visible"))}},
            {"layer_visibility", "Show or hide a layer.", {layer, boolean("visible")}},
            {"layer_rename",
             "Give a layer a new display name.",
             {layer, text("name", "1 to 160 characters")}},
            {"layer_opacity",
             "How strongly a layer shows over the layers below it, in percent: 0 not at all, "
             "100 fully (the default).",
             {layer, integer("opacity", 0, pixel::kFullOpacity)}},
            {"layer_delete", "Remove a layer; the last layer stays.", {layer}},
            {"layer_reorder",
             "All layer ids in their new order, bottom first.",
             {list("order", identifier("layer"), 1, pixel::kMaxLayers)}},
            {"frame_add",
             "Add an empty frame under a new id, after the last frame or after_frame_id.",
             {identifier("new_frame_id"), optional(identifier("after_frame_id")),
              optional(integer("duration_ms", 10, 60000))}},
            {"frame_duplicate",
             "Copy a frame under a new id, after itself or after_frame_id.",
             {frame, identifier("new_frame_id"), optional(identifier("after_frame_id"))}},
            {"frame_reorder",
             "All frame ids in their new order.",
             {list("order", frameId, 1, pixel::kMaxFrames)}},
            {"frame_duration",
             "Set how long a frame shows.",
             {frame, integer("duration_ms", 10, 60000)}},
        };
        return s;
    }();
    return set;
}

}  // namespace talvenor

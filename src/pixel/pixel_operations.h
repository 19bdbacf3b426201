// Preview of pixel operation records (the `pixel_ops` wire format) on a copy
// of a document, and the one line rule used by lines and freehand strokes.
#pragma once

#include <utility>
#include <vector>

#include "model/op_schema.h"
#include "pixel/pixel_contract.h"

namespace talvenor {

namespace pixel {
inline constexpr const char* kPixelOutside = "Pixel outside canvas or palette";
inline constexpr const char* kSelectionOutside = "Selection outside canvas";
inline constexpr const char* kUnsupportedOperation = "Unsupported pixel preview operation";
}  // namespace pixel

// Applies a JSON list of operation records in order to a copy of `document`
// and returns the copy. Any failure (unknown frame, layer or palette position,
// missing or malformed member, pixel or selection outside the canvas, unknown
// kind) throws PixelContractError and nothing of the list is kept; `document`
// is never changed. The result is not validated again.
PixelDocument apply_preview(const PixelDocument& document, const Json& operations);

// Pixels of the line from (x0, y0) to (x1, y1), both ends included, in order
// (all-octant integer Bresenham).
std::vector<std::pair<int, int>> _line(int x0, int y0, int x1, int y1);

// The shape of every pixel operation (fields, types, bounds), which the writer
// checks before applying and publishes as the tool's item schema.
const ops::OperationSet& pixel_operation_set();

}  // namespace talvenor

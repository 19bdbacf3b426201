/*
 * Previews fuzzed operations on a pixel document, then composites frame "f1" and requires the
 * image to match the resulting canvas size.
 */
#include "fuzz_support.h"
#include "pixel/pixel_composite.h"
#include "pixel/pixel_operations.h"

using namespace talvenor;

namespace {
// 5 × 4, four colours, layers "a" and "b", frames "f1" and "f2", all empty.
PixelDocument fallback() {
    PixelDocument doc;
    doc.width = 5;
    doc.height = 4;
    doc.palette = {"#00000000", "#ff0000ff", "#00ff00ff", "#0000ffff"};
    doc.layers = {{"a", "A", true}, {"b", "B", false}};
    // The 20 is width 5 × height 4, and the two cels match the two layers, so these change
    // together.
    for (const char* id : {"f1", "f2"})
        doc.frames.push_back({id, 100, {PixelCel(20, 0), PixelCel(20, 0)}, {}});
    return doc;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const PixelDocument seed = fallback();
    return fuzz::preview_target<PixelContractError>(
        data, size, seed, [](const Json& v) { return validate_pixel_document(v); },
        [](const PixelDocument& out) {
            // preview_target runs this inside its try, so a PixelContractError from compositing
            // counts as a refusal.
            QImage image = composite_image(out, "f1");
            fuzz::require(image.width() == out.width && image.height() == out.height, "image size");
        });
}

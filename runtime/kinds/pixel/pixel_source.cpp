/*
 * Writes a pixel document as JSON text by appending to a single string, in the fixed order canvas,
 * palette, layers, frames. The small put helpers extend that string in place, and cells go through
 * a table of ready-made pieces. Opacity and pivot appear just when they carry something, so key
 * order and these omissions are part of the format to keep.
 */
#include "kinds/pixel/pixel_source.h"

#include <array>

namespace talvenor::core {

namespace {

// Escaped exactly as the JSON writer escapes it.
void put_string(std::string& out, const std::string& s) {
    out += dump_compact(Json(s));
}

void put_int(std::string& out, long long n) {
    out += std::to_string(n);
}

// "0," .. "255," once, so a cel is written by appending short pieces.
const std::array<std::string, 256>& index_texts() {
    static const std::array<std::string, 256> texts = [] {
        std::array<std::string, 256> t;
        for (int i = 0; i < 256; ++i) t[i] = std::to_string(i) + ",";
        return t;
    }();
    return texts;
}

// Each piece brings its own comma, so the last one is removed: 0, 3, 3 is built as "[0,3,3," and
// closed as "[0,3,3]". An empty cel skips the removal, which would otherwise eat the opening
// bracket.
void put_cel(std::string& out, const PixelCel& cel) {
    const auto& texts = index_texts();
    out += '[';
    for (std::uint8_t v : cel) out += texts[v];
    if (!cel.empty()) out.pop_back();
    out += ']';
}

}  // namespace

std::string pixel_source_text(const PixelDocument& doc) {
    std::size_t cells = 0;
    for (const auto& frame : doc.frames)
        for (const auto& cel : frame.cels) cells += cel.size();
    std::string out;
    // Four characters cover the longest piece, "255,", and the rest is an allowance for the other
    // fields; longer text still fits by growing.
    out.reserve(4 * cells + 4096);
    out += R"({"kind":"talvenor.pixel","v":1,"canvas":[)";
    put_int(out, doc.width);
    out += ',';
    put_int(out, doc.height);
    out += R"(],"palette":[)";
    for (std::size_t i = 0; i < doc.palette.size(); ++i) {
        if (i) out += ',';
        put_string(out, doc.palette[i]);
    }
    out += R"(],"transparent_index":0,"layers":[)";
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        if (i) out += ',';
        out += R"({"id":)";
        put_string(out, doc.layers[i].id);
        out += R"(,"name":)";
        put_string(out, doc.layers[i].name);
        out += doc.layers[i].visible ? R"(,"visible":true)" : R"(,"visible":false)";
        if (doc.layers[i].opacity != pixel::kFullOpacity)
            out += R"(,"opacity":)" + std::to_string(doc.layers[i].opacity);
        out += '}';
    }
    out += R"(],"frames":[)";
    for (std::size_t f = 0; f < doc.frames.size(); ++f) {
        const PixelFrame& frame = doc.frames[f];
        if (f) out += ',';
        out += R"({"id":)";
        put_string(out, frame.id);
        out += R"(,"duration_ms":)";
        put_int(out, frame.duration_ms);
        out += R"(,"cels":{)";
        // Cels are keyed by the identifier of the layer at the same position, so the loop stops at
        // the shorter list.
        for (std::size_t l = 0; l < frame.cels.size() && l < doc.layers.size(); ++l) {
            if (l) out += ',';
            put_string(out, doc.layers[l].id);
            out += ':';
            put_cel(out, frame.cels[l]);
        }
        out += '}';
        if (frame.pivot) {
            out += R"(,"pivot":[)";
            put_int(out, (*frame.pivot)[0]);
            out += ',';
            put_int(out, (*frame.pivot)[1]);
            out += ']';
        }
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace talvenor::core

/*
 * Enforces the rules of a pixel document and converts it between JSON and PixelDocument.
 * validate_pixel_document checks untrusted JSON step by step while it fills the struct, and
 * check_pixel_document applies the matching limits to a struct that already exists. Either one
 * reports a broken rule by throwing PixelContractError through refuse. to_json writes the form
 * that the validator reads. JSON keys cels by layer id while the struct stores them in layer
 * order, so a change to the format or a limit has to be carried through all three functions.
 */
#include "pixel/pixel_contract.h"

#include <set>

#include "model/contract_guard.h"
#include "model/identifier.h"
#include "model/json_rules.h"

namespace talvenor {

namespace {

using namespace pixel;

// Being noreturn lets callers treat it as the end of a branch; read_cel relies on this where index
// would otherwise stay unset.
[[noreturn]] void refuse() {
    throw PixelContractError();
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "#" + six hexadecimal digits + an opaque alpha "ff" in either case.
bool is_opaque_colour_text(std::string_view s) {
    if (s.size() != 9 || s[0] != '#') return false;
    for (int i = 1; i < 7; ++i)
        if (!is_hex(s[i])) return false;
    // Palette colours must be opaque: partial transparency comes from layer opacity, and full
    // transparency from index 0.
    return (s[7] == 'f' || s[7] == 'F') && (s[8] == 'f' || s[8] == 'F');
}

bool is_opaque_colour(const Json& v) {
    // The type test comes first because get_ref throws when the value is not a string.
    return v.is_string() && is_opaque_colour_text(v.get_ref<const std::string&>());
}

// Both bounds are accepted, so a range of 1 to 1 admits just the number 1.
int int_in(const Json& v, std::int64_t lo, std::int64_t hi) {
    auto i = rules::integer_in(v, lo, hi);
    if (!i) refuse();
    return static_cast<int>(*i);
}

// Fills out with one palette index per cell, in the order of the JSON array. The length is
// compared before the resize, so a wrong count allocates nothing here.
void read_cel(const Json& cel, std::size_t cells, std::size_t colours, PixelCel& out) {
    if (!cel.is_array() || cel.size() != cells) refuse();
    out.resize(cells);
    std::size_t p = 0;
    for (const auto& entry : cel) {
        // Parsed text gives unsigned numbers, values built in code signed ones.
        std::uint64_t index;
        if (entry.is_number_unsigned())
            index = entry.get<std::uint64_t>();
        else if (entry.is_number_integer() && entry.get<std::int64_t>() >= 0)
            index = static_cast<std::uint64_t>(entry.get<std::int64_t>());
        else
            refuse();  // negative integers, floats, booleans and the rest
        // Compared at full width before the cast to a byte, where 256 would turn into 0. With a
        // palette of 4 colours, 3 passes and 4 is refused.
        if (index >= colours) refuse();
        out[p++] = static_cast<std::uint8_t>(index);
    }
}

}  // namespace

int PixelDocument::layer_index(std::string_view id) const {
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i].id == id) return static_cast<int>(i);
    return -1;
}

// Gives -1 for an unknown id, which the compositing code takes as a request for the first frame.
int PixelDocument::frame_index(std::string_view id) const {
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].id == id) return static_cast<int>(i);
    return -1;
}

PixelDocument validate_pixel_document(const Json& value) {
    return as_contract_error<PixelContractError>([&] {
        PixelDocument doc;
        // 1. Exact member set, kind and version.
        if (!rules::has_keys(
                value, {"kind", "v", "canvas", "palette", "transparent_index", "layers", "frames"}))
            refuse();
        // The member check above has to come first, because operator[] on a const Json does not
        // test whether the key exists.
        if (value["kind"] != "talvenor.pixel" || !value["kind"].is_string()) refuse();
        int_in(value["v"], 1, 1);

        // 2. Canvas.
        const Json& canvas = value["canvas"];
        if (!canvas.is_array() || canvas.size() != 2) refuse();
        doc.width = int_in(canvas[0], 1, kMaxSide);
        doc.height = int_in(canvas[1], 1, kMaxSide);

        // 3. Palette and the transparent index.
        const Json& palette = value["palette"];
        if (!palette.is_array() || palette.empty() || palette.size() > kMaxColours) refuse();
        int_in(value["transparent_index"], 0, 0);
        // Entry 0 must match the constant's exact spelling, whereas the other entries may use
        // either letter case.
        if (!palette[0].is_string() || palette[0] != kTransparentColour) refuse();
        doc.palette.reserve(palette.size());
        doc.palette.emplace_back(kTransparentColour);
        for (std::size_t i = 1; i < palette.size(); ++i) {
            if (!is_opaque_colour(palette[i])) refuse();
            // The text is stored as written, so its letter case survives a round trip through
            // to_json.
            doc.palette.push_back(palette[i].get<std::string>());
        }

        // 4. Layer and frame counts.
        const Json& layers = value["layers"];
        const Json& frames = value["frames"];
        if (!layers.is_array() || layers.empty() || layers.size() > kMaxLayers) refuse();
        if (!frames.is_array() || frames.empty() || frames.size() > kMaxFrames) refuse();

        // 5. Layers.
        std::set<std::string, std::less<>> layer_ids;
        for (const auto& layer : layers) {
            if (!rules::has_keys(layer, {"id", "name", "visible"}, {"opacity"})) refuse();
            const Json& id = layer["id"];
            if (!id.is_string() || !is_document_identifier(id.get_ref<const std::string&>()))
                refuse();
            // insert reports false in second when the id is already present, which refuses
            // duplicate layers.
            if (!layer_ids.insert(id.get<std::string>()).second) refuse();
            if (!rules::is_display_name_json(layer["name"], kMaxNameUtf16)) refuse();
            if (!layer["visible"].is_boolean()) refuse();
            // A missing opacity means full strength, and to_json leaves the member out in that
            // case. An explicit 0 is valid too.
            const int opacity = layer.contains("opacity")
                                    ? int_in(layer["opacity"], 0, kFullOpacity)
                                    : kFullOpacity;
            doc.layers.push_back({id.get<std::string>(), layer["name"].get<std::string>(),
                                  layer["visible"].get<bool>(), opacity});
        }

        // 6. Size budget.
        const std::size_t cells = static_cast<std::size_t>(doc.width) * doc.height;
        // Runs before any cel is read, so an oversized document is refused before memory is taken
        // for its cells. A 16 by 16 canvas with 3 layers and 10 frames counts 256 * 3 * 10 = 7680
        // cells.
        if (static_cast<std::int64_t>(cells * layers.size() * frames.size()) > kMaxCells) refuse();

        // 7. Frames and their cels.
        std::set<std::string, std::less<>> frame_ids;
        for (const auto& frame : frames) {
            // The id is proved to be a string here because get_ref below depends on it.
            if (!frame.is_object() || !frame.contains("id") || !frame["id"].is_string()) refuse();
            if (!rules::has_keys(frame, {"id", "cels", "duration_ms"}, {"pivot"})) refuse();
            const auto& id = frame["id"].get_ref<const std::string&>();
            if (!is_document_identifier(id) || !frame_ids.insert(id).second) refuse();
            PixelFrame out;
            out.id = id;
            out.duration_ms = int_in(frame["duration_ms"], 10, 60000);
            const Json& cels = frame["cels"];
            // An equal count plus the presence of every layer id means the keys match exactly,
            // with no cel left over for an unknown layer.
            if (!cels.is_object() || cels.size() != doc.layers.size()) refuse();
            for (const auto& layer : doc.layers)
                if (!cels.contains(layer.id)) refuse();
            if (frame.contains("pivot")) {
                const Json& pivot = frame["pivot"];
                if (!pivot.is_array() || pivot.size() != 2) refuse();
                // The far edge is included: on a canvas 16 wide, x may be 16, which lies just past
                // the last column.
                out.pivot = std::array<int, 2>{int_in(pivot[0], 0, doc.width),
                                               int_in(pivot[1], 0, doc.height)};
            }
            out.cels.resize(doc.layers.size());
            // Reorders the cels from ids to positions, so that out.cels[l] belongs to
            // doc.layers[l]. Code that adds, removes or moves a layer must do the same to the cels
            // of each frame.
            for (std::size_t l = 0; l < doc.layers.size(); ++l)
                read_cel(cels[doc.layers[l].id], cells, doc.palette.size(), out.cels[l]);
            doc.frames.push_back(std::move(out));
        }
        return doc;
    });
}

// For documents held as structs. It changes nothing, returns normally when the rules hold and
// stops at the first one broken. Kind, version and transparent index are not tested, since to_json
// writes them as constants.
void check_pixel_document(const PixelDocument& doc) {
    if (doc.width < 1 || doc.width > kMaxSide || doc.height < 1 || doc.height > kMaxSide) refuse();
    if (doc.palette.empty() || doc.palette.size() > kMaxColours) refuse();
    if (doc.palette[0] != kTransparentColour) refuse();
    for (std::size_t i = 1; i < doc.palette.size(); ++i)
        if (!is_opaque_colour_text(doc.palette[i])) refuse();
    if (doc.layers.empty() || doc.layers.size() > kMaxLayers) refuse();
    if (doc.frames.empty() || doc.frames.size() > kMaxFrames) refuse();
    // The set holds views into the document's own strings, which stay unchanged during the check,
    // so no id is copied.
    std::set<std::string_view> layer_ids;
    for (const auto& layer : doc.layers) {
        if (!is_document_identifier(layer.id) || !layer_ids.insert(layer.id).second) refuse();
        if (!rules::is_display_name(layer.name, kMaxNameUtf16)) refuse();
        if (layer.opacity < 0 || layer.opacity > kFullOpacity) refuse();
    }
    const std::size_t cells = static_cast<std::size_t>(doc.width) * doc.height;
    if (static_cast<std::int64_t>(cells * doc.layers.size() * doc.frames.size()) > kMaxCells)
        refuse();
    const auto colours = doc.palette.size();
    std::set<std::string_view> frame_ids;
    for (const auto& frame : doc.frames) {
        if (!is_document_identifier(frame.id) || !frame_ids.insert(frame.id).second) refuse();
        if (frame.duration_ms < 10 || frame.duration_ms > 60000) refuse();
        if (frame.pivot && ((*frame.pivot)[0] < 0 || (*frame.pivot)[0] > doc.width ||
                            (*frame.pivot)[1] < 0 || (*frame.pivot)[1] > doc.height))
            refuse();
        // Only the number of cels can be compared here, because their link to a layer is the
        // position alone.
        if (frame.cels.size() != doc.layers.size()) refuse();
        for (const PixelCel& cel : frame.cels) {
            if (cel.size() != cells) refuse();
            // A byte cannot exceed 255, so with 256 colours every index is valid and the scan over
            // the cells can be skipped.
            if (colours < 256)
                for (std::uint8_t index : cel)
                    if (index >= colours) refuse();
        }
    }
}

// Does not validate. A cel without a layer at its position is dropped, because its key is taken
// from that layer.
Json to_json(const PixelDocument& doc) {
    Json out = Json::object();
    out["kind"] = "talvenor.pixel";
    out["v"] = 1;
    out["canvas"] = Json::array({doc.width, doc.height});
    out["palette"] = doc.palette;
    out["transparent_index"] = 0;
    Json layers = Json::array();
    for (const auto& layer : doc.layers) {
        Json l{{"id", layer.id}, {"name", layer.name}, {"visible", layer.visible}};
        // Written only when it differs from the default that the validator fills in.
        if (layer.opacity != kFullOpacity) l["opacity"] = layer.opacity;
        layers.push_back(std::move(l));
    }
    out["layers"] = std::move(layers);
    Json frames = Json::array();
    for (const auto& frame : doc.frames) {
        Json f = Json::object();
        f["id"] = frame.id;
        f["duration_ms"] = frame.duration_ms;
        Json cels = Json::object();
        for (std::size_t l = 0; l < frame.cels.size() && l < doc.layers.size(); ++l) {
            Json cel = Json::array();
            // Json has no reserve of its own, so the underlying array is sized directly to avoid
            // regrowing it while the cells are added.
            cel.get_ref<Json::array_t&>().reserve(frame.cels[l].size());
            for (auto index : frame.cels[l]) cel.push_back(index);
            cels[doc.layers[l].id] = std::move(cel);
        }
        f["cels"] = std::move(cels);
        // Left out when unset, since the validator accepts a missing pivot but refuses a null one.
        if (frame.pivot) f["pivot"] = Json::array({(*frame.pivot)[0], (*frame.pivot)[1]});
        frames.push_back(std::move(f));
    }
    out["frames"] = std::move(frames);
    return out;
}

}  // namespace talvenor

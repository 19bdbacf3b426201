// Indexed pixel documents behind the kind interface. Every change goes
// through the shared model's preview, so the writer and the app's editor
// agree pixel for pixel; the writer then checks the result against the
// whole contract, which the preview alone does not.
#include <set>

#include "kinds/pixel/pixel_source.h"
#include "kinds/source_kind.h"
#include "model/kind_traits.h"
#include "pixel/pixel_composite.h"
#include "pixel/pixel_operations.h"
#include "pixel_render.h"
#include "tool_error.h"

namespace talvenor::core {

namespace {

// Carries the typed document through the kind interface, which deals in KindDocument alone; make
// wraps it and pixels_of unwraps it.
struct PixelHeld : KindDocument {
    PixelDocument document;
};

// The cast is unchecked, so the argument must be a PixelHeld, as built by make. The reference
// returned points into that object and must not outlive it.
const PixelDocument& pixels_of(const KindDocument& d) {
    return static_cast<const PixelHeld&>(d).document;
}

DocumentPtr make(PixelDocument document) {
    auto d = std::make_shared<PixelHeld>();
    d->document = std::move(document);
    return d;
}

// A small general palette, so a new document can be drawn on at once.
const char* const kStarterPalette[] = {"#00000000", "#000000ff", "#ffffffff", "#7f7f7fff",
                                       "#c3c3c3ff", "#880015ff", "#ed1c24ff", "#ff7f27ff",
                                       "#fff200ff", "#22b14cff", "#00a2e8ff", "#3f48ccff",
                                       "#a349a4ff", "#b97a57ff", "#ffaec9ff", "#99d9eaff"};

// Counts the cells that are not index 0, the transparent one, so a cel of 0, 3, 3, 0 gives 2. A
// painted cell counts whatever its colour's alpha or its layer's visibility.
std::size_t painted(const PixelCel& cel) {
    std::size_t n = 0;
    for (std::uint8_t v : cel) n += v != 0;
    return n;
}

Json finding(const char* rule, const char* sev, std::string msg, Json ids = Json::array()) {
    return Json{{"rule", rule}, {"sev", sev}, {"msg", std::move(msg)}, {"ids", std::move(ids)}};
}

// What helps someone drawing: layers that hold nothing or that hide what
// they hold, frames that show nothing or repeat the frame before, colours
// no pixel uses.
Json pixel_findings(const PixelDocument& doc) {
    Json list = Json::array();
    // Indexed directly by cell values below, so each cell must lie under the palette size. The
    // loops also rely on every frame holding one cel per layer, in layer order.
    std::vector<bool> used(doc.palette.size(), false);
    for (std::size_t l = 0; l < doc.layers.size(); ++l) {
        std::size_t total = 0;
        for (const PixelFrame& f : doc.frames) {
            total += painted(f.cels[l]);
            for (std::uint8_t v : f.cels[l]) used[v] = true;
        }
        const PixelLayer& layer = doc.layers[l];
        // Emptiness is tested first, so a hidden layer without pixels is reported as empty and not
        // also as hidden.
        if (total == 0)
            list.push_back(finding("empty_layer", "info",
                                   "Layer " + layer.id + " has no pixels in any frame.",
                                   Json::array({layer.id})));
        else if (!layer.visible)
            list.push_back(finding("hidden_layer", "warning",
                                   "Layer " + layer.id +
                                       " is hidden; its pixels are left out of previews and "
                                       "exports.",
                                   Json::array({layer.id})));
    }
    for (std::size_t i = 0; i < doc.frames.size(); ++i) {
        const PixelFrame& f = doc.frames[i];
        // The search stops at the first visible layer with a painted cell; pixels on hidden layers
        // do not make a frame count as showing something.
        bool visible = false;
        for (std::size_t l = 0; l < doc.layers.size() && !visible; ++l)
            visible = doc.layers[l].visible && painted(f.cels[l]) > 0;
        // A blank frame after another blank frame is reported as empty, not as a duplicate. The
        // duplicate test compares all cels, hidden layers included, but neither duration nor
        // pivot, so frames that differ just on a hidden layer are not called duplicates.
        if (!visible)
            list.push_back(finding("empty_frame", "warning", "Frame " + f.id + " shows no pixels.",
                                   Json::array({f.id})));
        else if (i > 0 && f.cels == doc.frames[i - 1].cels)
            list.push_back(finding("duplicate_frame", "info",
                                   "Frame " + f.id + " repeats frame " + doc.frames[i - 1].id +
                                       "; it only lengthens that picture.",
                                   Json::array({f.id})));
    }
    std::string unused;
    std::size_t count = 0;
    // Starts at 1 because index 0 is the transparent entry and is not reported as an unused
    // colour.
    for (std::size_t i = 1; i < used.size(); ++i)
        if (!used[i]) {
            // The text lists the first 16 indexes while the count runs on: with 20 unused colours
            // the message says 20, names 16 and ends the list with an ellipsis.
            if (count < 16) unused += (unused.empty() ? "" : ", ") + std::to_string(i);
            ++count;
        }
    if (count > 0)
        list.push_back(finding("unused_colours", "info",
                               std::to_string(count) + " palette colours are not used (" + unused +
                                   (count > 16 ? ", …" : "") + ")."));
    return list;
}

// Names the first operation the preview refuses and why: each operation acts
// on the document the ones before it left, so the refused one is the first
// whose prefix fails. Only a refusal pays for this search.
[[noreturn]] void refuse_at(const PixelDocument& doc, const Json& ops, const std::string& what) {
    // A working copy that moves forward one accepted operation at a time, so the caller's document
    // stays as it was.
    PixelDocument before = doc;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Json& op = ops[i];
        PixelDocument after;
        try {
            after = apply_preview(before, Json::array({op}));
        } catch (const PixelContractError& e) {
            const std::string name = op.value("op", "");
            std::string why = e.what();
            std::string field;
            auto names = [](const auto& list) {
                std::string s;
                for (const auto& x : list) s += (s.empty() ? "" : ", ") + x.id;
                return s;
            };
            const Json* frame = member(op, "frame_id");
            const Json* layer = member(op, "layer_id");
            // A more telling reason replaces the preview's own where one can be found. Identifiers
            // are looked up in the document as it stood just before this operation, so frames and
            // layers made by earlier operations in the list count as known, and the first branch
            // that matches wins.
            if (frame && frame->is_string() && before.frame_index(frame->get<std::string>()) < 0) {
                field = "frame_id";
                why = "frame_id names no frame (frames: " + names(before.frames) + ")";
            } else if (layer && layer->is_string() && name != "layer_add" &&
                       before.layer_index(layer->get<std::string>()) < 0) {
                // layer_add is kept out of this branch because its layer_id names the layer to be
                // made, which is not expected to exist yet.
                field = "layer_id";
                why = "layer_id names no layer (layers: " + names(before.layers) + ")";
            } else if (name == "layer_add" && layer && layer->is_string()) {
                field = "layer_id";
                why = "a layer " + layer->get<std::string>() + " exists";
            } else if (member(op, "index") && !why.empty() && why == pixel::kPixelOutside) {
                // Adds the bounds the operation had to keep to, for example "(canvas 32 x 32,
                // palette of 16 colours)" for an untouched new document.
                why += " (canvas " + std::to_string(before.width) + " x " +
                       std::to_string(before.height) + ", palette of " +
                       std::to_string(before.palette.size()) + " colours)";
            }
            // The index counts from 0, so pixel_ops[2] is the third operation. The field is null
            // when none of the branches above could pin the refusal on one argument.
            throw ToolError("invalid_ops",
                            "pixel_ops[" + std::to_string(i) + "] " + name + ": " + why + ".",
                            Json{{"index", i},
                                 {"op", name},
                                 {"field", field.empty() ? Json(nullptr) : Json(field)},
                                 {"rule", "document"}});
        }
        before = std::move(after);
    }
    // Reached when each operation passes on its own although the list as a whole was refused. It
    // has to throw: the function is declared noreturn, and apply relies on that to never go on
    // with an unset result.
    throw ToolError("invalid_ops", std::string("The pixel operations were refused: ") + what + ".");
}

// Adapts pixel documents to the kind interface. It holds no fields, so one instance can serve all
// documents: each call gets its document as an argument, and create and apply return a new one
// instead of changing the old. Reading back and undo come from SourceKind, which calls the
// protected overrides at the end of the class.
class PixelKind final : public SourceKind {
  public:
    std::string mode() const override { return "pixel"; }
    std::string source_key() const override { return "pixel"; }
    // Looked up in the shared traits by mode, which must know "pixel" since the result is
    // dereferenced unchecked. apply reads its operations from the arguments under this same key.
    std::string ops_key() const override { return std::string(kind_of_mode("pixel")->ops_key); }
    std::array<int, 2> canvas(const KindDocument& d) const override {
        return {pixels_of(d).width, pixels_of(d).height};
    }

    Created create(KindContext&, const Json& args) override {
        PixelDocument doc;
        doc.width = int(int_argument(args, "width", 1, pixel::kMaxSide, 32));
        doc.height = int(int_argument(args, "height", 1, pixel::kMaxSide, 32));
        for (const char* c : kStarterPalette) doc.palette.emplace_back(c);
        doc.layers.push_back(PixelLayer{"layer1", "Layer 1", true});
        // One layer calls for one cel in the frame, filled with index 0 and so fully transparent.
        // A 32 x 32 canvas gives 1024 cells; the sides are widened before they are multiplied.
        doc.frames.push_back(PixelFrame{
            "frame1", 100, {PixelCel(std::size_t(doc.width) * std::size_t(doc.height), 0)}, {}});
        const std::string title = title_argument(args);
        return Created{make(std::move(doc)), title, "New pixel document", {}};
    }

    Applied apply(KindContext&, const KindDocument& current, const Json& args) override {
        const Json& ops = args[ops_key()];
        // The type is tested before the size, because an object also has a size. Nothing has been
        // applied yet when a list of 257 is turned away.
        if (!ops.is_array() || ops.empty() || ops.size() > 256)
            throw ToolError("invalid_ops", "pixel_ops must be a list of 1 to 256 operations.");
        PixelDocument result;
        try {
            // The list is applied as a whole to a new document, so a refusal leaves the current
            // one untouched and no part of the list takes effect.
            result = apply_preview(pixels_of(current), ops);
        } catch (const PixelContractError& e) {
            refuse_at(pixels_of(current), ops, e.what());
        }
        // The preview leaves the document-wide limits (colours, layers,
        // frames, durations, identifiers) to its caller.
        try {
            check_pixel_document(result);
        } catch (const PixelContractError&) {
            throw ToolError("invalid_ops",
                            "The result would break the pixel document's limits (at most 256 "
                            "colours, 8 layers, 16 frames, durations of 10 to 60000 ms, unique "
                            "identifiers).");
        }
        // Collected from what the operations name, not by comparing documents. The set drops
        // repeats and sorts: operations on frame2, frame1 and frame2 again report frame1, frame2.
        // Layer and frame identifiers share the one list.
        std::set<std::string> ids;
        for (const Json& op : ops)
            for (const char* key : {"layer_id", "frame_id", "new_frame_id"})
                if (const Json* v = member(op, key); v && v->is_string())
                    ids.insert(v->get<std::string>());
        Json changed = Json::array();
        for (const auto& id : ids) changed.push_back(id);
        return Applied{make(std::move(result)), nullptr, changed};
    }

    Rendered render(KindContext& context, const KindDocument& d,
                    const RevisionPlace& place) override {
        const PixelDocument& doc = pixels_of(d);
        // The preview and the source are staged under the same folder from the same document, so
        // the two files of a revision match each other.
        const FileRef png = context.staged.add(place.dir + "preview.png", render_pixel_png(doc));
        const FileRef source = stage_source(context, d, place.dir);
        return Rendered{Json{{"png", png.to_json()}, {"pixel", source.to_json()}},
                        pixel_findings(doc)};
    }

    // The first frame whose cels the change made or altered; the preview
    // already shows the first frame, and a change to no frame's cels (a
    // duration, the palette) keeps it too.
    std::optional<QByteArray> recorded_picture(const KindDocument* before,
                                               const KindDocument& after) const override {
        const PixelDocument& doc = pixels_of(after);
        // Without an earlier document every frame counts as new, so the loop ends at the first
        // frame and returns no picture.
        const PixelDocument* old = before ? &pixels_of(*before) : nullptr;
        for (std::size_t i = 0; i < doc.frames.size(); ++i) {
            const PixelFrame& frame = doc.frames[i];
            const int was = old ? old->frame_index(frame.id) : -1;
            // Frames are matched by identifier, so one that just moved to another place counts as
            // unaltered. If the third of three frames alone was redrawn, the first two are skipped
            // here and the third is rendered.
            if (was >= 0 && old->frames[std::size_t(was)].cels == frame.cels) continue;
            if (i == 0) return std::nullopt;
            return render_pixel_png(doc, frame.id);
        }
        return std::nullopt;
    }

    ExportFile export_file(KindContext&, const KindDocument& d, const std::string& format,
                           const Json& args) override {
        const PixelDocument& doc = pixels_of(d);
        // The exported source is indented for reading, while the stored artifact is compact.
        if (format == "pixel")
            return ExportFile{QByteArray::fromStdString(dump_pretty(to_json(doc))), std::nullopt};
        // The sheet is built from the whole document; frame_id is not looked at for this format.
        if (format == "spritesheet") {
            SpriteSheet sheet = render_sprite_sheet(doc);
            return ExportFile{sheet.png, sheet.sidecar};
        }
        std::optional<std::string_view> frame;
        const Json* f = member(args, "frame_id");
        // An explicit null counts as no frame chosen.
        if (f && !f->is_null()) {
            if (!f->is_string() || doc.frame_index(f->get_ref<const std::string&>()) < 0)
                throw ToolError("invalid_arguments", "frame_id names no frame of the document.");
            // A view into the string held by args, not a copy. Taking the string by value here
            // would leave the view pointing at a destroyed temporary.
            frame = f->get_ref<const std::string&>();
        }
        // Any format name not matched before this point ends up as the ordinary composited PNG.
        return ExportFile{
            format == "indexed_png" ? render_indexed_png(doc, frame) : render_pixel_png(doc, frame),
            std::nullopt};
    }

    // One frame (frame_id, the first when absent) composited as the app shows
    // it and enlarged by the largest whole factor that fits max_side, each
    // pixel a square block (nearest neighbour), so small sprites stay sharp.
    std::optional<QImage> vision_picture(const KindDocument& d, const Json& args,
                                         int maxSide) const override {
        const PixelDocument& doc = pixels_of(d);
        std::optional<std::string_view> frame;
        if (const Json* f = member(args, "frame_id")) {
            if (!f->is_string() || doc.frame_index(f->get_ref<const std::string&>()) < 0) {
                std::string frames;
                Json ids = Json::array();
                for (const PixelFrame& x : doc.frames) {
                    frames += (frames.empty() ? "" : ", ") + x.id;
                    ids.push_back(x.id);
                }
                // The identifiers go out twice, in the message for a reader and as a list in the
                // details for a program.
                throw ToolError("invalid_arguments",
                                "frame_id names no frame of the document (frames: " + frames + ").",
                                Json{{"frames", ids}});
            }
            frame = f->get_ref<const std::string&>();
        }
        QImage image;
        image.loadFromData(render_pixel_png(doc, frame), "PNG");
        const int longest = std::max(image.width(), image.height());
        // Whole-number division: a 48 x 32 frame with maxSide 1000 gets factor 20 and becomes 960
        // x 640. A 600-pixel side gets factor 1 and is returned at its own size. The inner floor
        // of 1 avoids dividing by zero when the picture did not load.
        const int factor = std::max(1, maxSide / std::max(1, longest));
        if (factor > 1)
            image = image.scaled(image.width() * factor, image.height() * factor,
                                 Qt::IgnoreAspectRatio, Qt::FastTransformation);
        else if (longest > maxSide)
            image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::FastTransformation);
        return image;
    }

    Json inspect(const KindDocument& d, const std::string& lod) const override {
        const PixelDocument& doc = pixels_of(d);
        // Tallies cells per palette index over all layers and frames, hidden layers and index 0
        // included. The uses therefore add up to the number of cells: 32 x 32 with 2 layers and 3
        // frames makes 6144.
        std::vector<std::size_t> uses(doc.palette.size(), 0);
        Json layers = Json::array();
        for (std::size_t l = 0; l < doc.layers.size(); ++l) {
            std::size_t total = 0;
            for (const PixelFrame& f : doc.frames) {
                total += painted(f.cels[l]);
                for (std::uint8_t v : f.cels[l]) ++uses[v];
            }
            layers.push_back(Json{{"id", doc.layers[l].id},
                                  {"name", doc.layers[l].name},
                                  {"visible", doc.layers[l].visible},
                                  {"opacity", doc.layers[l].opacity},
                                  {"pixels", total}});
        }
        Json frames = Json::array();
        for (const PixelFrame& f : doc.frames) {
            // Sums over layers, so a spot painted on two layers counts twice, even where the upper
            // one covers the lower.
            std::size_t total = 0;
            for (const PixelCel& c : f.cels) total += painted(c);
            Json r{{"id", f.id}, {"duration_ms", f.duration_ms}, {"pixels", total}};
            if (f.pivot) r["pivot"] = Json::array({(*f.pivot)[0], (*f.pivot)[1]});
            frames.push_back(std::move(r));
        }
        Json palette = Json::array();
        for (std::size_t i = 0; i < doc.palette.size(); ++i)
            palette.push_back(Json{{"index", i}, {"color", doc.palette[i]}, {"uses", uses[i]}});
        Json out{{"canvas", Json::array({doc.width, doc.height})},
                 {"palette", palette},
                 {"layers", layers},
                 {"frames", frames}};
        // Other levels of detail get the summary alone, which leaves out the cells themselves.
        if (lod == "full") out["document"] = to_json(doc);
        return out;
    }

  protected:
    // Must describe the same content as source_text: undo and redo merge this value with sources
    // parsed back from the stored text.
    Json source_json(const KindDocument& d) const override { return to_json(pixels_of(d)); }
    std::string source_text(const KindDocument& d) const override {
        return pixel_source_text(pixels_of(d));
    }
    // Validation happens here, so documents from both read and step have passed the contract.
    DocumentPtr from_source_json(const Json& source) const override {
        return make(validate_pixel_document(source));
    }
    std::string source_name() const override { return "document.pixel.json"; }
};

}  // namespace

// The instance is built on the first call and lives until the program ends; the caller gets a
// pointer to it but must not delete it.
DocumentKind* pixel_kind() {
    static PixelKind kind;
    return &kind;
}

}  // namespace talvenor::core

// Vector documents behind the kind interface: the scene, its object
// operations with their own change records, PNG and SVG renderings.
#include <limits>

#include "base/sha256.h"
#include "bundles.h"
#include "kinds/source_kind.h"
#include "tool_error.h"
#include "vector_scene.h"

namespace talvenor::core {

namespace {

// The scene as one document state. apply and step copy it, alter the copy and wrap that in a new
// document, so the state they started from stays intact.
struct VectorDocument : KindDocument {
    VectorScene scene;
};

// The cast is unchecked: d must be a VectorDocument, which is what make builds for this kind's
// methods.
const VectorScene& scene_of(const KindDocument& d) {
    return static_cast<const VectorDocument&>(d).scene;
}

std::shared_ptr<VectorDocument> make(VectorScene scene) {
    auto d = std::make_shared<VectorDocument>();
    d->scene = std::move(scene);
    return d;
}

class VectorKind final : public DocumentKind {
  public:
    std::string mode() const override { return "vector"; }
    std::string source_key() const override { return "scene"; }
    std::string ops_key() const override { return "ops"; }
    std::array<int, 2> canvas(const KindDocument& d) const override {
        return {scene_of(d).width, scene_of(d).height};
    }

    DocumentPtr read(const QByteArray& source, const Json& docRecord) const override {
        Json scene;
        try {
            // Only bytes that do not parse become store_damaged here; an error raised while the
            // members below are read keeps its own type.
            scene = parse_json(source);
        } catch (const JsonParseError&) {
            throw ToolError("store_damaged", "The current scene is damaged.");
        }
        VectorScene s;
        // The size comes from the document record, as [width, height], while the source supplies
        // just the objects. A source without an objects member gives an empty scene.
        const Json& canvas = docRecord["canvas"];
        s.width = canvas[0].get<int>();
        s.height = canvas[1].get<int>();
        s.objects = objects_from_json(scene.value("objects", Json::array()));
        layout(s);
        return make(std::move(s));
    }

    Created create(KindContext& context, const Json& args) override {
        const int width = int(int_argument(args, "width", 1, kMaxCanvasSide, 1024));
        const int height = int(int_argument(args, "height", 1, kMaxCanvasSide, 768));
        const std::string title = title_argument(args);
        // The object counter lives in the context's state, where apply picks it up for later
        // edits.
        context.state["next_object"] = 0;
        VectorScene scene = starter_scene(width, height, title);
        // Serialised now because the next statement moves the scene away.
        Json objects = objects_to_json(scene.objects);
        return Created{make(std::move(scene)), title, "New document", Json{{"objects", objects}}};
    }

    Applied apply(KindContext& context, const KindDocument& current, const Json& args) override {
        const Json* ops = member(args, "ops");
        if (!ops) throw ToolError("invalid_ops", "apply needs ops.");
        // The operations work on a copy, so a refusal partway through the list leaves the current
        // document as it was.
        VectorScene scene = scene_of(current);
        long long next = context.state.value("next_object", 0LL);
        const auto changes = apply_ops(scene, *ops, next);
        // Stored after apply_ops has returned: if it throws, the counter in the state keeps its
        // old value.
        context.state["next_object"] = next;
        Json changed = Json::array();
        // One id per change record, in record order; repeated ids are not merged here.
        for (const auto& c : changes) changed.push_back(c.id);
        return Applied{make(std::move(scene)), changes_to_json(changes), changed};
    }

    DocumentPtr step(KindContext&, const KindDocument& current, const Json& change,
                     bool undo) override {
        VectorScene scene = scene_of(current);
        const auto changes = changes_from_json(change);
        // The same stored change record serves both directions, so undo and redo need no
        // operations to be run again.
        if (undo)
            revert_changes(scene, changes);
        else
            reapply_changes(scene, changes);
        return make(std::move(scene));
    }

    Rendered render(KindContext& context, const KindDocument& d,
                    const RevisionPlace& place) override {
        const VectorScene& scene = scene_of(d);
        const std::string& dir = place.dir;
        // The scene's JSON written compactly, from each object's text: an
        // object an edit left alone is not serialised again.
        std::string sceneText =
            dump_compact(Json{{"mode", "vector"},
                              {"doc", place.doc},
                              {"rev", place.rev},
                              {"canvas", Json::array({scene.width, scene.height})},
                              {"objects", Json::array()}});
        // Turns the ending "objects":[]} into "objects":[ so that the loop can append the
        // elements. This needs objects to be the last member dumped; a member after it would lose
        // its own ending instead.
        sceneText.resize(sceneText.size() - 2);  // the empty list's "]}"
        for (std::size_t i = 0; i < scene.objects.size(); ++i) {
            if (i) sceneText += ',';
            sceneText += object_json_text(scene.objects[i]);
        }
        sceneText += "]}";
        QByteArray sceneBytes = QByteArray::fromStdString(sceneText);
        // Checked before the first file is staged, on the finished bytes, since the length is not
        // known until each object's text is in.
        require_document_size(sceneBytes);
        // The preview is bounded by kMaxPreviewSide; export_file calls render_png without that
        // bound.
        const FileRef png =
            context.staged.add(dir + "preview.png", render_png(scene, kMaxPreviewSide));
        const FileRef svg = context.staged.add(dir + "document.svg", render_svg(scene));
        const FileRef sceneRef = context.staged.add(dir + "scene.json", std::move(sceneBytes));
        return Rendered{
            Json{{"png", png.to_json()}, {"svg", svg.to_json()}, {"scene", sceneRef.to_json()}},
            findings(scene)};
    }

    // The app never reads a vector export back.
    std::int64_t export_limit() const override { return std::numeric_limits<std::int64_t>::max(); }

    ExportFile export_file(KindContext&, const KindDocument& d, const std::string& format,
                           const Json&) override {
        const VectorScene& scene = scene_of(d);
        // Any format other than "png" yields SVG, so an unsupported name has to be refused before
        // this call.
        return ExportFile{format == "png" ? render_png(scene) : render_svg(scene), std::nullopt};
    }

    Json inspect(const KindDocument& d, const std::string& lod) const override {
        Json objects = Json::array();
        for (const VectorObject& o : scene_of(d).objects) {
            if (lod == "full") {
                objects.push_back(o.to_json());
                continue;
            }
            // Cut by characters: a cut between the halves of a surrogate pair
            // would leave text that is no longer valid.
            std::string text = cut_code_points(o.text, 80);
            // A shorter byte size shows that something was cut. A text of 80 characters stays as
            // it is; one of 81 keeps its first 80 and gains the ellipsis.
            if (text.size() < o.text.size()) text += "…";
            objects.push_back(Json{
                {"id", o.id}, {"kind", o.kind}, {"text", text}, {"bbox", o.to_json()["bbox"]}});
        }
        return Json{{"objects", objects}};
    }

    // A loaded bundle's scene was validated when it was read.
    DocumentPtr bundle_document(LoadedBundle& bundle, Json& state) const override {
        // Lays out the bundle's own scene in place and then moves it into the document, so the
        // caller must not use bundle.scene afterwards. The caller's state is replaced as a whole,
        // with the counter at 0.
        layout(bundle.scene);
        state = Json{{"next_object", 0}};
        return make(std::move(bundle.scene));
    }

    Json status_members(const Json& summary) const override {
        // Reports the number of entries in the summary's objects list, so status needs no loaded
        // scene.
        return Json{{"objects", summary["objects"].size()}};
    }
};

}  // namespace

DocumentKind* vector_kind() {
    // Built on the first call and shared by all callers, who must not delete it. Per-document data
    // belongs in the context's state or the document, not in this object.
    static VectorKind kind;
    return &kind;
}

}  // namespace talvenor::core

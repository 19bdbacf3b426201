// inspect (with the picture an agent with vision sees) and export.
#include <QDir>
#include <algorithm>

#include "base/sha256.h"
#include "confined_dir.h"
#include "pixel_render.h"
#include "tool_error.h"
#include "writer_parts.h"

namespace talvenor::core {

namespace {

// The longest side of a picture inspect returns to an agent with vision.
constexpr int kMaxVisionSide = 1024;

}  // namespace

// A project-relative output path inside the project and outside .talvenor.
QString export_path(const ProjectStore& store, const std::string& path) {
    QString rel = QString::fromStdString(path);
    if (QDir::isAbsolutePath(rel)) {
        if (!is_within(store.root(), QDir::cleanPath(rel)))
            throw ToolError("path_not_allowed", "Exports are written inside the project folder.");
        rel = QDir(store.root()).relativeFilePath(QDir::cleanPath(rel));
    }
    if (!is_safe_relative_path(rel) || rel == ".talvenor" || rel.startsWith(".talvenor/"))
        throw ToolError(
            "path_not_allowed",
            "The export path must be a relative path inside the project, outside .talvenor.");
    return rel;
}

void write_export(const ProjectStore& store, const QString& rel, const QByteArray& bytes) {
    QStringList parts = rel.split('/');
    const QString name = parts.takeLast();
    ConfinedDir::open(store.root(), parts).replace(name, bytes);
}

Json Writer::inspect(const Json& head, const Json& args) {
    const std::string lod = string_argument(args, "lod", 16, "summary");
    if (lod != "summary" && lod != "full")
        throw ToolError("invalid_arguments", "lod must be summary or full.");
    Json out{{"ok", true}, {"lod", lod}, {"doc", doc_summary(head)}, {"mode", head["mode"]}};
    if (has_doc(head)) {
        const Json described = kind_of(head).inspect(*document_of(head), lod);
        for (auto it = described.begin(); it != described.end(); ++it) out[it.key()] = it.value();
    } else {
        out["objects"] = Json::array();
    }
    out["findings"] = head["findings"];
    out["ai_control"] = head["ai_control"];
    out["edit_context"] = edit_context_of(head);
    const Json* image = member(args, "image");
    if (image && !image->is_boolean())
        throw ToolError("invalid_arguments", "image must be true or false.");
    if (role_.vision && has_doc(head) && (!image || image->get<bool>()))
        out["image"] = attach_picture(head, args);
    return out;
}

Json Writer::attach_picture(const Json& head, const Json& args) {
    const int maxSide =
        static_cast<int>(int_argument(args, "max_side", 16, kMaxVisionSide, kMaxVisionSide));
    DocumentKind& kind = kind_of(head);
    Json info{{"mime_type", "image/png"}, {"rev", head["doc"]["rev"]}};
    QByteArray png;
    QImage image;
    if (auto picture = kind.vision_picture(*document_of(head), args, maxSide)) {
        image = *picture;
        png = encode_png(image);
        info["source"] = "frame";
    } else {
        // The revision's own preview, checked against its record; sent as it
        // is when it fits, so the agent sees exactly what the person sees.
        const Json* ref = member(head["current"], "png");
        if (!ref) throw ToolError("store_damaged", "The current revision has no preview.");
        png = store_.read_relative((*ref)["path"].get<std::string>(), kMaxSceneArtifactBytes);
        if (sha256_hex(png) != (*ref)["sha256"].get<std::string>())
            throw ToolError("store_damaged", "The current preview does not match its record.");
        info["source"] = "preview";
        info["preview_sha256"] = (*ref)["sha256"];
        if (!image.loadFromData(png, "PNG"))
            throw ToolError("store_damaged", "The current preview cannot be decoded.");
        if (std::max(image.width(), image.height()) > maxSide) {
            image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            png = encode_png(image);
            info["scaled"] = true;
        }
    }
    info["width"] = image.width();
    info["height"] = image.height();
    info["bytes"] = png.size();
    images_.push_back(std::move(png));
    return info;
}

Json Writer::export_file(Json& head, const Json& args) {
    require_doc(head);
    if (member(args, "edit")) check_edit(head, args, true);
    DocumentKind& kind = kind_of(head);
    const std::string format = string_argument(args, "format", 16);
    const auto formats = kind.export_formats();
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
        std::string list;
        for (const auto& f : formats) list += (list.empty() ? "" : ", ") + f;
        throw ToolError("unsupported_format",
                        "A " + kind.mode() + " document exports as " + list + ".",
                        Json{{"formats", formats}});
    }
    const std::string docId = head["doc"]["id"].get<std::string>();
    const std::string rev = std::to_string(head["doc"]["rev"].get<long long>());
    const QString rel = export_path(
        store_, string_argument(args, "path", 1024,
                                "out/" + docId + "-r" + rev + kind.export_suffix(format)));
    DocumentPtr document = document_of(head);
    KindContext ctx = context(kind_state_of(head));
    const ExportFile file = kind.export_file(ctx, *document, format, args);
    const std::int64_t largest =
        std::max<std::int64_t>(file.bytes.size(), file.sidecar ? file.sidecar->size() : 0);
    if (largest > kind.export_limit())
        throw ToolError("export_too_large",
                        "The " + format + " export would take " + mebibytes(largest) +
                            "; the app reads at most " + mebibytes(kind.export_limit()) + ".",
                        Json{{"bytes", largest}, {"limit_bytes", kind.export_limit()}});
    Json out{{"ok", true}, {"format", format}, {"path", rel.toStdString()}};
    if (file.sidecar) {
        // The sidecar takes the file's name with its last suffix replaced.
        QString side = rel;
        const int slash = side.lastIndexOf('/');
        const int dot = side.lastIndexOf('.');
        side = (dot > slash + 1 ? side.left(dot) : side) + ".json";
        if (side == rel)
            throw ToolError("path_not_allowed", "The export path must not end in .json.");
        write_export(store_, side, *file.sidecar);
        out["metadata_path"] = side.toStdString();
        out["metadata_bytes"] = file.sidecar->size();
        out["metadata_sha256"] = sha256_hex(*file.sidecar);
    }
    write_export(store_, rel, file.bytes);
    out["bytes"] = file.bytes.size();
    out["sha256"] = sha256_hex(file.bytes);
    out["doc"] = docId;
    out["rev"] = head["doc"]["rev"];
    out["edit_context"] = edit_context_of(head);
    return out;
}

}  // namespace talvenor::core

#include "bundles.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <system_error>

#include "base/group_publish.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "model/identifier.h"
#include "text_rules.h"
#include "tool_error.h"

namespace talvenor::core {

namespace {

constexpr qint64 kMaxManifestBytes = 1024 * 1024;
constexpr qint64 kMaxBundleFileBytes = 64 * 1024 * 1024;
constexpr qint64 kMaxBundleBytes = 128 * 1024 * 1024;  // all listed files together
constexpr std::size_t kMaxBundleFiles = 16;

bool valid_bundle_name(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.front() == ' ' || name.back() == ' ')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
            c == '"' || c == '<' || c == '>' || c == '|')
            return false;
    return true;
}

[[noreturn]] void bad_bundle(const std::string& why) {
    throw ToolError("invalid_bundle", "The bundle cannot be loaded: " + why);
}

}  // namespace

FileRef save_bundle(const ProjectStore& store, const Json& state, const std::string& name) {
    if (!valid_bundle_name(name))
        throw ToolError("invalid_arguments",
                        "A bundle name must not be empty, start with a dot or contain / \\ : * ? "
                        "\" < > | or control characters.");
    const QString bundles = store.root() + "/.talvenor/bundles";
    make_private_dirs(bundles);
    const QString finalDir = confine(bundles, QString::fromStdString(name) + ".talvenor");
    const QString tmpDir = bundles + "/.tmp-" + new_uuid4();
    make_private_dir(tmpDir);
    try {
        Json files = Json::array();
        const Json& current = state["current"];
        for (const auto& [artifact, file] :
             {std::pair{"scene", "scene.json"}, {"png", "preview.png"}, {"svg", "document.svg"}}) {
            const Json* ref = member(current, artifact);
            if (!ref) continue;
            // The revision's own artifact, checked against its record before it is copied.
            const QByteArray bytes = read_regular_limited(
                confine(store.root(), QString::fromStdString((*ref)["path"].get<std::string>())),
                kMaxBundleFileBytes);
            if (sha256_hex(bytes) != (*ref)["sha256"].get<std::string>())
                throw ToolError("store_damaged", std::string("The current ") + artifact +
                                                     " artifact does not match its record.");
            atomic_replace(tmpDir + "/" + file, bytes, 0644);
            files.push_back(
                Json{{"path", file}, {"bytes", bytes.size()}, {"sha256", sha256_hex(bytes)}});
        }
        const Json manifest{{"kind", "talvenor.bundle"},
                            {"version", 1},
                            {"mode", "vector"},
                            {"doc", state["doc"]},
                            {"files", files}};
        const QByteArray manifestBytes = QByteArray::fromStdString(dump_pretty(manifest));
        atomic_replace(tmpDir + "/manifest.json", manifestBytes, 0644);
        // Swap in the complete folder; an older bundle of this name is removed only afterwards.
        const QString oldDir = bundles + "/.old-" + new_uuid4();
        const bool replacing = look(finalDir).has_value();
        if (replacing) {
            try {
                rename_file(finalDir, oldDir);
            } catch (const std::system_error&) {
                throw ToolError("store_error", "Cannot replace the existing bundle " + name + ".");
            }
        }
        try {
            rename_file(tmpDir, finalDir);
        } catch (const std::system_error&) {
            if (replacing) {
                try {
                    rename_file(oldDir, finalDir);
                } catch (const std::system_error&) {
                }
            }
            throw ToolError("store_error", "Cannot publish the bundle " + name + ".");
        }
        fsync_dir(bundles);
        if (replacing) remove_tree_quietly(oldDir);
        return FileRef{".talvenor/bundles/" + name + ".talvenor/manifest.json",
                       manifestBytes.size(), sha256_hex(manifestBytes)};
    } catch (...) {
        remove_tree_quietly(tmpDir);
        throw;
    }
}

LoadedBundle load_bundle(const ProjectStore& store, const QString& path) {
    if (path.isEmpty()) bad_bundle("no path was given");
    const QString dir =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : store.root() + "/" + path);
    if (!is_ordinary_path(dir)) bad_bundle("the path contains a symbolic link");
    const auto info = look(dir);
    if (!info || !info->directory) bad_bundle("it is not a folder");
    Json manifest;
    try {
        manifest = parse_json(read_regular_limited(dir + "/manifest.json", kMaxManifestBytes),
                              DuplicateKeys::Refuse);
    } catch (const SafeFileError& e) {
        bad_bundle(std::string("manifest.json: ") + e.what());
    } catch (const JsonParseError& e) {
        bad_bundle(std::string("manifest.json is not valid JSON: ") + e.what());
    }
    if (!manifest.is_object() || manifest.value("kind", "") != "talvenor.bundle" ||
        manifest.value("version", 0) != 1)
        bad_bundle("manifest.json is not a bundle manifest");
    if (manifest.value("mode", "vector") != "vector")
        bad_bundle("only vector bundles can be loaded for now");
    const Json* files = member(manifest, "files");
    if (!files || !files->is_array()) bad_bundle("the manifest lists no files");
    // The listing is checked whole before any file is read: each file once,
    // and no more bytes in total than a bundle may hold.
    if (files->size() > kMaxBundleFiles) bad_bundle("the manifest lists too many files");
    std::vector<QString> seen;
    qint64 total = 0;
    for (const Json& f : *files) {
        const Json* p = member(f, "path");
        const Json* bytes = member(f, "bytes");
        const Json* sha = member(f, "sha256");
        if (!p || !p->is_string() || !bytes || !strict_int64(*bytes) || *strict_int64(*bytes) < 0 ||
            *strict_int64(*bytes) > kMaxBundleFileBytes || !sha || !sha->is_string() ||
            !is_sha256_hex(sha->get_ref<const std::string&>()))
            bad_bundle("a file entry is malformed");
        const QString rel = QDir::cleanPath(QString::fromStdString(p->get<std::string>()));
        if (!is_safe_relative_path(rel)) bad_bundle("a file path leaves the bundle");
        if (std::find(seen.begin(), seen.end(), rel) != seen.end())
            bad_bundle("a file is listed twice");
        seen.push_back(rel);
        total += *strict_int64(*bytes);
        if (total > kMaxBundleBytes) bad_bundle("the listed files are larger than a bundle may be");
    }
    QByteArray sceneBytes;
    for (const Json& f : *files) {
        const Json* p = member(f, "path");
        const Json* bytes = member(f, "bytes");
        const Json* sha = member(f, "sha256");
        const QString rel = QDir::cleanPath(QString::fromStdString(p->get<std::string>()));
        QByteArray content;
        try {
            content = read_regular_limited(confine(dir, rel), *strict_int64(*bytes));
        } catch (const SafeFileError& e) {
            bad_bundle(p->get<std::string>() + ": " + e.what());
        }
        if (content.size() != *strict_int64(*bytes) ||
            sha256_hex(content) != sha->get<std::string>())
            bad_bundle(p->get<std::string>() + " does not match its size or SHA-256");
        if (rel == "scene.json") sceneBytes = content;
    }
    if (sceneBytes.isNull()) bad_bundle("the manifest lists no scene.json");
    Json scene;
    try {
        scene = parse_json(sceneBytes, DuplicateKeys::Refuse);
    } catch (const JsonParseError&) {
        bad_bundle("scene.json is not valid JSON");
    }
    const Json* canvas = member(scene, "canvas");
    if (!canvas || !canvas->is_array() || canvas->size() != 2)
        bad_bundle("scene.json has no canvas size");
    const auto w = strict_int64((*canvas)[0]), h = strict_int64((*canvas)[1]);
    if (!w || !h || *w < 1 || *h < 1 || *w > kMaxCanvasSide || *h > kMaxCanvasSide)
        bad_bundle("the canvas size is out of range");
    LoadedBundle out;
    out.scene.width = static_cast<int>(*w);
    out.scene.height = static_cast<int>(*h);
    try {
        out.scene.objects = objects_from_json(scene.value("objects", Json::array()));
    } catch (const ToolError&) {
        bad_bundle("scene.json holds a damaged object");
    }
    if (out.scene.objects.size() > kMaxObjects) bad_bundle("too many objects");
    for (std::size_t i = 0; i < out.scene.objects.size(); ++i) {
        const auto& o = out.scene.objects[i];
        if (!is_document_identifier(o.id) || out.scene.index_of(o.id) != static_cast<int>(i))
            bad_bundle("object ids must be unique identifiers");
        if (code_point_length(o.text) > kMaxTextLength) bad_bundle("an object's text is too long");
        if (has_forbidden_controls(o.text)) bad_bundle("an object's text holds control characters");
    }
    const Json* doc = member(manifest, "doc");
    if (doc && doc->is_object())
        if (const Json* title = member(*doc, "title");
            title && title->is_string() &&
            code_point_length(title->get_ref<const std::string&>()) <= 200 &&
            !has_forbidden_controls(title->get_ref<const std::string&>()))
            out.title = title->get<std::string>();
    return out;
}

}  // namespace talvenor::core

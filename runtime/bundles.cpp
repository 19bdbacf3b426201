/*
 * Writes a document out as a folder with a manifest.json that lists each file's size and SHA-256,
 * and reads such a folder back. Saving builds the whole folder under a temporary name beside its
 * destination and then renames it into place, so a half-written bundle never appears under the
 * final name. Loading trusts nothing in the manifest until checked: first the whole listing, then
 * each file's content against it, and last the scene, which is parsed only for vector documents.
 * Both directions share the size limits below.
 */
#include "bundles.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <set>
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

// The app's bundle reader accepts no more than these, so the writer neither
// saves nor loads more.
constexpr qint64 kMaxManifestBytes = 8 * 1024 * 1024;
constexpr qint64 kMaxBundleFileBytes = 256 * 1024 * 1024;
constexpr qint64 kMaxBundleBytes = 512 * 1024 * 1024;  // the manifest and all listed files
// Applied only on loading, to the length of the manifest's list.
constexpr std::size_t kMaxBundleFiles = 8192;

bool known_mode(const std::string& mode) {
    return mode == "vector" || mode == "pixel" || mode == "music" || mode == "audio";
}

bool valid_bundle_name(const std::string& name) {
    // The name becomes a folder name. Refusing a leading dot also keeps it apart from the .tmp-
    // and .old- folders that save_bundle creates in the same place.
    if (name.empty() || name.front() == '.' || name.front() == ' ' || name.back() == ' ')
        return false;
    // Read as unsigned, so the bytes of non-ASCII UTF-8 letters are 0x80 or more and pass; as
    // signed values they would be below 0x20 and be refused.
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

// Each entry names a file twice: file.path is where it lies in the store, name is where it goes in
// the bundle. The result refers to the written manifest, with a path relative to the store's root.
FileRef save_bundle(const ProjectStore& store, const Json& head, const std::string& name,
                    const std::string& source, const std::vector<BundleEntry>& entries) {
    if (!valid_bundle_name(name))
        throw ToolError("invalid_arguments",
                        "A bundle name must not be empty, start with a dot or contain / \\ : * ? "
                        "\" < > | or control characters.");
    // Refused before anything is written: a bundle the app could not open.
    qint64 total = 0;
    for (const BundleEntry& e : entries) {
        if (e.file.bytes > kMaxBundleFileBytes)
            throw ToolError("bundle_too_large",
                            "A bundle file may hold at most 256 MiB; " + e.name + " is larger.");
        total += e.file.bytes;
    }
    // The manifest is not built yet, so its full allowance of 8 MiB is set aside, leaving 504 MiB
    // for the files. load_bundle counts the manifest towards the same 512 MiB.
    if (total > kMaxBundleBytes - kMaxManifestBytes)
        throw ToolError("bundle_too_large",
                        "A bundle may hold at most 512 MiB; this document's files are larger.");
    const QString bundles = store.root() + "/.talvenor/bundles";
    make_private_dirs(bundles);
    const QString finalDir = confine(bundles, QString::fromStdString(name) + ".talvenor");
    // Placed in the same folder as the final one, so that publishing is a plain rename; the fresh
    // UUID keeps two saves from sharing a folder.
    const QString tmpDir = bundles + "/.tmp-" + new_uuid4();
    make_private_dir(tmpDir);
    try {
        Json files = Json::array();
        for (const BundleEntry& e : entries) {
            const QByteArray bytes = read_regular_limited(
                confine(store.root(), QString::fromStdString(e.file.path)), kMaxBundleFileBytes);
            // Checked against the store's record before copying, since the manifest repeats the
            // recorded hash and a damaged file would yield a bundle that load_bundle refuses.
            if (sha256_hex(bytes) != e.file.sha256)
                throw ToolError("store_damaged",
                                "The file " + e.file.path + " does not match its record.");
            const QString target = confine(tmpDir, QString::fromStdString(e.name));
            make_private_dirs(QFileInfo(target).absolutePath());
            atomic_replace(target, bytes, 0644);
            files.push_back(
                Json{{"path", e.name}, {"bytes", bytes.size()}, {"sha256", e.file.sha256}});
        }
        const Json manifest{{"kind", "talvenor.bundle"}, {"version", 1},
                            {"mode", head["mode"]},      {"source", source},
                            {"doc", head["doc"]},        {"files", files}};
        const QByteArray manifestBytes = QByteArray::fromStdString(dump_pretty(manifest));
        atomic_replace(tmpDir + "/manifest.json", manifestBytes, 0644);
        // Swap in the complete folder; an older bundle of this name is removed only afterwards.
        const QString oldDir = bundles + "/.old-" + new_uuid4();
        // An existing bundle is moved aside, not deleted, so it can be put back if the second
        // rename fails.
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
                // Restoring is a best effort: a second failure is swallowed so that the caller
                // still gets the store_error below.
                try {
                    rename_file(oldDir, finalDir);
                } catch (const std::system_error&) {
                }
            }
            throw ToolError("store_error", "Cannot publish the bundle " + name + ".");
        }
        // Comes before the old folder is removed, so that the old copy is given up only once the
        // folder's new entries have been synced.
        fsync_dir(bundles);
        if (replacing) remove_tree_quietly(oldDir);
        return FileRef{".talvenor/bundles/" + name + ".talvenor/manifest.json",
                       manifestBytes.size(), sha256_hex(manifestBytes)};
    } catch (...) {
        // Reached from any failure after the temporary folder was made. Once the rename has
        // succeeded, nothing is left under this name, so the cleanup does not touch the published
        // bundle.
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
    qint64 total = 0;  // the manifest's own size and every listed size
    try {
        const QByteArray manifestBytes =
            read_regular_limited(dir + "/manifest.json", kMaxManifestBytes);
        total = manifestBytes.size();
        manifest = parse_json(manifestBytes, DuplicateKeys::Refuse);
    } catch (const SafeFileError& e) {
        bad_bundle(std::string("manifest.json: ") + e.what());
    } catch (const JsonParseError& e) {
        bad_bundle(std::string("manifest.json is not valid JSON: ") + e.what());
    }
    if (!manifest.is_object() || manifest.value("kind", "") != "talvenor.bundle" ||
        manifest.value("version", 0) != 1)
        bad_bundle("manifest.json is not a bundle manifest");
    const Json* mode = member(manifest, "mode");
    LoadedBundle out;
    // A missing or null mode is accepted and leaves the default of LoadedBundle in place; only a
    // mode that is present but unknown is refused.
    if (mode && !mode->is_null()) {
        if (!mode->is_string() || !known_mode(mode->get<std::string>()))
            bad_bundle("the manifest names no known kind of document");
        out.mode = mode->get<std::string>();
    }
    std::string sourceName = "scene.json";
    if (out.mode != "vector") {
        const Json* source = member(manifest, "source");
        if (!source || !source->is_string()) bad_bundle("the manifest names no source file");
        // Cleaned in the same way as the listed paths, so that "./a.json" here finds the entry
        // stored as "a.json".
        sourceName =
            QDir::cleanPath(QString::fromStdString(source->get<std::string>())).toStdString();
    }
    const Json* files = member(manifest, "files");
    if (!files || !files->is_array()) bad_bundle("the manifest lists no files");
    // The listing is checked whole before any file is read: each file once,
    // and no more bytes in total than a bundle may hold.
    if (files->size() > kMaxBundleFiles) bad_bundle("the manifest lists too many files");
    // Holds cleaned paths, so "a//b" and "a/b" count as the same file.
    std::set<QString> seen;
    if (files->empty()) bad_bundle("the manifest lists no files");
    for (const Json& f : *files) {
        const Json* p = member(f, "path");
        const Json* bytes = member(f, "bytes");
        const Json* sha = member(f, "sha256");
        // Capping each size here keeps the running total from overflowing: at most 256 MiB is
        // added to a sum already known to be no more than 512 MiB. The second loop uses these
        // three fields without testing them again.
        if (!p || !p->is_string() || !bytes || !strict_int64(*bytes) || *strict_int64(*bytes) < 0 ||
            *strict_int64(*bytes) > kMaxBundleFileBytes || !sha || !sha->is_string() ||
            !is_sha256_hex(sha->get_ref<const std::string&>()))
            bad_bundle("a file entry is malformed");
        const QString rel = QDir::cleanPath(QString::fromStdString(p->get<std::string>()));
        // The manifest cannot list itself; its size is already in total.
        if (!is_safe_relative_path(rel) || rel == "manifest.json")
            bad_bundle("a file path leaves the bundle");
        if (!seen.insert(rel).second) bad_bundle("a file is listed twice");
        total += *strict_int64(*bytes);
        if (total > kMaxBundleBytes) bad_bundle("the listed files are larger than a bundle may be");
    }
    for (const Json& f : *files) {
        const Json* p = member(f, "path");
        const Json* bytes = member(f, "bytes");
        const Json* sha = member(f, "sha256");
        const QString rel = QDir::cleanPath(QString::fromStdString(p->get<std::string>()));
        QByteArray content;
        try {
            // The listed size doubles as the read limit, so a file that has grown cannot use more
            // memory than the listing was checked for. One that is shorter is caught by the
            // comparison below.
            content = read_regular_limited(confine(dir, rel), *strict_int64(*bytes));
        } catch (const SafeFileError& e) {
            bad_bundle(p->get<std::string>() + ": " + e.what());
        }
        if (content.size() != *strict_int64(*bytes) ||
            sha256_hex(content) != sha->get<std::string>())
            bad_bundle(p->get<std::string>() + " does not match its size or SHA-256");
        out.files[rel.toStdString()] = content;
    }
    const auto sourceFile = out.files.find(sourceName);
    if (sourceFile == out.files.end()) bad_bundle("the manifest lists no " + sourceName);
    const Json* doc = member(manifest, "doc");
    // The title is optional: one that is too long or holds forbidden characters is left out, and
    // the bundle still loads. The limits match those of title_argument.
    if (doc && doc->is_object())
        if (const Json* title = member(*doc, "title");
            title && title->is_string() &&
            code_point_length(title->get_ref<const std::string&>()) <= 200 &&
            !has_forbidden_characters(title->get_ref<const std::string&>()))
            out.title = title->get<std::string>();
    if (out.mode != "vector") {
        // Other kinds hand over their source as raw bytes, without parsing or checking it here.
        out.source = sourceFile->second;
        return out;
    }
    const QByteArray sceneBytes = sourceFile->second;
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
    // Compared as 64-bit values before the narrowing to int below, so a huge number is refused and
    // not cut down to a plausible size.
    if (!w || !h || *w < 1 || *h < 1 || *w > kMaxCanvasSide || *h > kMaxCanvasSide)
        bad_bundle("the canvas size is out of range");
    out.scene.width = static_cast<int>(*w);
    out.scene.height = static_cast<int>(*h);
    try {
        // A scene without objects is valid and loads empty. A ToolError from the parser is
        // replaced so that the caller sees invalid_bundle.
        out.scene.objects = objects_from_json(scene.value("objects", Json::array()));
    } catch (const ToolError&) {
        bad_bundle("scene.json holds a damaged object");
    }
    if (out.scene.objects.size() > kMaxObjects) bad_bundle("too many objects");
    for (std::size_t i = 0; i < out.scene.objects.size(); ++i) {
        const auto& o = out.scene.objects[i];
        // Relies on index_of giving the first object with that id: if objects 1 and 3 share an id,
        // the search for object 3 returns 1 and the bundle is refused.
        if (!is_document_identifier(o.id) || out.scene.index_of(o.id) != static_cast<int>(i))
            bad_bundle("object ids must be unique identifiers");
        if (code_point_length(o.text) > kMaxTextLength) bad_bundle("an object's text is too long");
        if (has_forbidden_characters(o.text))
            bad_bundle("an object's text holds control characters or noncharacters");
    }
    return out;
}

}  // namespace talvenor::core

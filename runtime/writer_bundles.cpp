// doc bundle_save and bundle_load.
#include <QFileInfo>

#include "base/sha256.h"
#include "tool_error.h"
#include "writer_parts.h"

namespace talvenor::core {

namespace {

std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

Json Writer::bundle_save(Json& head, const Json& args) {
    require_doc(head);
    if (member(args, "edit")) check_edit(head, args, true);
    const std::string name = string_argument(args, "name", 100);
    DocumentKind& kind = kind_of(head);
    // Every artifact of the revision under its file name, and the project
    // files the document plays (audio assets) under assets/.
    std::vector<BundleEntry> entries;
    for (auto it = head["current"].begin(); it != head["current"].end(); ++it) {
        const Json* path = member(it.value(), "path");
        const Json* sha = member(it.value(), "sha256");
        const Json* bytes = member(it.value(), "bytes");
        if (!path || !path->is_string() || !sha || !sha->is_string() || !bytes) continue;
        entries.push_back(BundleEntry{
            FileRef{path->get<std::string>(), bytes->get<qint64>(), sha->get<std::string>()},
            base_name(path->get<std::string>())});
    }
    for (const FileRef& f : kind.referenced_files(*document_of(head)))
        entries.push_back(BundleEntry{f, "assets/" + base_name(f.path)});
    const std::string source =
        base_name(head["current"][kind.source_key()]["path"].get<std::string>());
    const FileRef manifest = save_bundle(store_, head, name, source, entries);
    const std::string folder = manifest.path.substr(0, manifest.path.rfind('/'));
    return Json{{"ok", true},
                {"path", folder},
                {"bundle", folder},
                {"manifest", manifest.to_json()},
                {"edit_context", edit_context_of(head)}};
}

Json Writer::bundle_load(Json& head, LoadedBundle& bundle) {
    DocumentKind* kind = kind_for(bundle.mode);
    Json state = Json::object();
    DocumentPtr document = kind->bundle_document(bundle, state);
    // The files the document plays come from the bundle, each the one its
    // record names; one already in the project is the same file. They are
    // written before the revision is rendered, which reads them; being named
    // by their content, an unused one harms nothing.
    for (const FileRef& f : kind->referenced_files(*document)) {
        const auto it = bundle.files.find("assets/" + base_name(f.path));
        if (it == bundle.files.end() || it->second.size() != f.bytes ||
            sha256_hex(it->second) != f.sha256)
            throw ToolError("invalid_bundle", "The bundle cannot be loaded: it lacks the file " +
                                                  base_name(f.path) + " its document plays.");
        const QFileInfo existing(store_.absolute(f.path));
        if (!existing.exists() || existing.size() != f.bytes)
            write_export(store_, QString::fromStdString(f.path), it->second);
    }
    Json result =
        start_document(head, *kind, Created{std::move(document), bundle.title, "Bundle loaded", {}},
                       std::move(state));
    return Json{{"ok", true}, {"doc", result["doc"]}, {"edit_context", result["edit_context"]}};
}

}  // namespace talvenor::core

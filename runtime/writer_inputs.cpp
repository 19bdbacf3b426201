// The image inputs and the AI context an agent reads.
#include "base/sha256.h"
#include "base/uuid.h"
#include "inputs.h"
#include "tool_error.h"
#include "writer_parts.h"

namespace talvenor::core {

namespace {

constexpr std::size_t kMaxDeliveries = 256;

}  // namespace

// Applies one change to the head it is given and leaves it uncommitted in this body. Any action
// other than import or select is refused, including "read", which the message names but
// read_context serves.
Json Writer::change_inputs(Json& head, const Json& args) {
    // Passing false skips the base comparison, so an import still goes through after the document
    // has gained a revision.
    check_edit(head, args, false);
    const std::string action = string_argument(args, "action", 16);
    Json result;
    if (action == "import")
        result = import_image(head, store_, staged_, args);
    else if (action == "select")
        result = select_context(head, store_, staged_, args);
    else
        throw ToolError("invalid_arguments", "input action must be import, select or read.");
    // Both views are taken after the action, so the client gets the state its own change produced.
    result["image_inputs"] = image_inputs_of(head);
    result["edit_context"] = edit_context_of(head);
    return result;
}

// Reading also writes: each call appends a delivery entry to the head, so the lock is held from
// load to commit. The entry's id then waits in pending_delivery_ until finish_delivery records how
// the write went.
Json Writer::read_context(const Json& /*args*/) {
    auto lock = store_.lock_mutations();
    Json head = store_.load_head();
    if (head["sid"] != role_.sid || head["status"] != "active")
        throw ToolError("document_changed", "The session has ended; open the project again.");
    // context and target below are references into lib, so lib must stay alive and unmoved until
    // the reply is built.
    Json lib = image_inputs_of(head);
    const Json& context = lib["context"];
    if (!context.is_object())
        throw ToolError("no_context", "No AI context is confirmed for this project.",
                        Json{{"context_rev", lib["context_rev"]}});
    // Only the client the person chose may read it.
    const Json& target = context["target"];
    // A role other than "agent" is refused even when its key matches.
    if (role_.actor != "agent" || target["client_id"] != role_.client_key)
        throw ToolError("context_not_for_client",
                        "The AI context was confirmed for another client.",
                        Json{{"client_id", role_.client_key}});
    const bool images = context["modality"] == "image" && role_.vision;
    Json items = Json::array();
    for (const Json& item : context["items"]) {
        Json out{{"asset_id", item["asset_id"]},
                 {"region", item["region"]},
                 {"derivative", item["derivative"]}};
        for (const Json& a : lib["assets"])
            if (a["asset_id"] == item["asset_id"])
                out["asset"] =
                    Json{{"name", a["name"]}, {"mime", a["mime"]},   {"w", a["w"]},
                         {"h", a["h"]},       {"bytes", a["bytes"]}, {"sha256", a["sha256"]}};
        items.push_back(std::move(out));
    }
    // Pictures gather here and reach images_ only after the commit, so a damaged file throws
    // before anything is recorded or attached.
    std::vector<QByteArray> pictures;
    if (images)
        for (const Json& item : context["items"]) {
            const Json& ref = item["derivative"];
            QByteArray png =
                store_.read_relative(ref["path"].get<std::string>(), kMaxSceneArtifactBytes);
            if (sha256_hex(png) != ref["sha256"].get<std::string>())
                throw ToolError("store_damaged",
                                "A derived context image does not match its record.");
            pictures.push_back(std::move(png));
        }
    const std::string deliveryId = new_uuid4().toStdString();
    Json& stored = head["image_inputs"];
    // A head without this object takes a copy of the view read above, which gives the delivery
    // list a place to live.
    if (!stored.is_object()) stored = lib;
    Json& deliveries = stored["deliveries"];
    if (!deliveries.is_array()) deliveries = Json::array();
    deliveries.push_back(Json{{"delivery_id", deliveryId},
                              {"context_id", context["context_id"]},
                              {"client_id", role_.client_key},
                              {"status", "response_prepared"},
                              {"images", pictures.size()},
                              {"at", now_text()}});
    while (deliveries.size() > kMaxDeliveries) deliveries.erase(0);
    store_.commit(head);
    // Set only after the commit succeeds, so a failed commit leaves no id for a delivery the head
    // never stored.
    pending_delivery_ = deliveryId;
    for (QByteArray& p : pictures) images_.push_back(std::move(p));
    Json out{{"ok", true},
             {"context_id", context["context_id"]},
             {"context_rev", lib["context_rev"]},
             {"modality", context["modality"]},
             {"target", target},
             {"max_side", context["max_side"]},
             {"stale", lib["stale"]},
             {"items", items},
             {"images", images},
             {"delivery_id", deliveryId}};
    if (context["modality"] == "image" && !role_.vision)
        out["images_withheld"] =
            "This client connected with --vision off; images need --vision on.";
    return out;
}

void Writer::finish_delivery(bool written) {
    if (pending_delivery_.empty()) return;
    // The id is cleared before anything can throw, so a delivery is reported at most once.
    const std::string id = std::exchange(pending_delivery_, {});
    auto lock = store_.lock_mutations();
    // The head is loaded afresh because it may have changed since read_context released the lock.
    // An id already trimmed from the list matches nothing, and then nothing is committed.
    Json head = store_.load_head();
    Json& lib = head["image_inputs"];
    if (!lib.is_object() || !lib.contains("deliveries") || !lib["deliveries"].is_array()) return;
    for (Json& d : lib["deliveries"])
        if (d.is_object() && d.value("delivery_id", "") == id) {
            d["status"] = written ? "stream_write_completed" : "stream_write_failed";
            store_.commit(head);
            return;
        }
}

}  // namespace talvenor::core

// The AI write gate and the recordings of a session.
#include "base/sha256.h"
#include "recordings.h"
#include "text_rules.h"
#include "tool_error.h"
#include "writer_parts.h"

namespace talvenor::core {

namespace {

constexpr std::size_t kMaxInstructionUtf16 = 2000;

}  // namespace

void Writer::refuse_if_paused(const Json& head) const {
    const std::string state = head["ai_control"]["state"].get<std::string>();
    if (role_.actor == "agent" && (state == "pausing" || state == "paused"))
        throw ToolError("ai_paused",
                        "The user has paused AI editing of this project; wait until it is resumed.",
                        Json{{"ai_control", head["ai_control"]}});
}

RecordingActor Writer::recorder() const {
    return RecordingActor{role_.actor, role_.client_key, role_.client};
}

Json Writer::recording(Json& head, const Json& args, const std::string& action) {
    if (member(args, "edit")) check_edit(head, args, false);
    Recordings recordings(store_, staged_);
    if (action == "recording_start") {
        require_doc(head);
        const Json* png = member(head["current"], "png");
        if (!png) throw ToolError("store_damaged", "The current revision has no picture.");
        const QByteArray bytes =
            store_.read_relative((*png)["path"].get<std::string>(), kMaxSceneArtifactBytes);
        if (sha256_hex(bytes) != (*png)["sha256"].get<std::string>())
            throw ToolError("store_damaged", "The current picture does not match its record.");
        const Json summary = recordings.start(head, bytes, recorder());
        return Json{{"ok", true}, {"recording", summary}, {"edit_context", edit_context_of(head)}};
    }
    const std::string id = string_argument(args, "recording_id", 200);
    if (action == "recording_stop") {
        const Json summary = recordings.stop(head, id, recorder());
        return Json{{"ok", true}, {"recording", summary}, {"edit_context", edit_context_of(head)}};
    }
    const Json* text = member(args, "text");
    if (!text || !text->is_string())
        throw ToolError("invalid_arguments", "prompt_register needs text.");
    const Json prompt = recordings.prompt(head, id, text->get<std::string>(), recorder());
    return Json{{"ok", true},
                {"prompt", prompt},
                {"recording", recordings_of(head)["active"]},
                {"edit_context", edit_context_of(head)}};
}

Json Writer::ai_gate(Json& head, const Json& args, bool pause) {
    if (role_.actor != "human")
        throw ToolError("ai_control_forbidden",
                        "Only the person using the desktop app can pause or resume AI editing.");
    check_edit(head, args, false);
    Json& control = head["ai_control"];
    const std::string current = control["state"].get<std::string>();
    std::string text;
    if (!pause) {
        text = string_argument(args, "text", kMaxInstructionUtf16);
        if (utf16_length(text) > kMaxInstructionUtf16)
            throw ToolError("invalid_arguments",
                            "The instruction is longer than 2000 UTF-16 code units.");
    }
    // Changes run one at a time under the mutation lock, so once a pause is
    // committed no agent write is in flight: it goes straight to "paused".
    const std::string target = pause ? "paused" : "running";
    if (current != target) {
        control["state"] = target;
        control["epoch"] = control["epoch"].get<long long>() + 1;
        if (!pause)
            head["ai_instruction"] =
                text.empty()
                    ? Json(nullptr)
                    : Json{{"text", text}, {"epoch", control["epoch"]}, {"at", now_text()}};
        Recordings(store_, staged_).gate(head, recorder());
    }
    return Json{{"ok", true},
                {"ai_control", control},
                {"ai_instruction", head["ai_instruction"]},
                {"edit_context", edit_context_of(head)}};
}

}  // namespace talvenor::core

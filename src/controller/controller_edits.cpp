// Mutations: one pending request per tab, revision-bound, never resent on its
// own; a draft is dropped only when the writer acknowledged exactly that
// request or the user chose to discard it.
#include <QFrame>
#include <QRegularExpression>

#include "base/uuid.h"
#include "controller/controller.h"
#include "model/kind_traits.h"
#include "store/native_session.h"
#include "ui/document_editor.h"
#include "ui/input_panel.h"
#include "ui/vector_canvas.h"

namespace talvenor {

namespace {
// Anything that is not a string, including the null that stands in for an absent member, becomes
// an empty QString. Callers can therefore build draft keys without type checks, but they cannot
// tell a missing value from an empty one.
QString text_of(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}
}  // namespace

// Copies the session's edit context and stamps it with a fresh request id, so two calls describe
// two different requests even on the same revision. Members absent from the context come through
// as null instead of failing, which is why callers pass the result through _valid_edit before
// using it.
std::optional<Json> Controller::_current_edit() const {
    if (!session) return std::nullopt;
    const Json ctx = session->data().value("edit_context", Json());
    if (!ctx.is_object()) return std::nullopt;
    return Json{{"sid", ctx.value("sid", Json())},
                {"doc", ctx.value("doc", Json())},
                {"base_rev", ctx.value("base_rev", Json())},
                {"request_id", new_uuid4().toStdString()}};
}

// Ties an edit to the session and document loaded now. The base revision is checked for shape, not
// compared with the current one: with the document at revision 7, an edit with base_rev 4 still
// passes here.
bool Controller::_valid_edit(const Json& edit) const {
    if (!edit.is_object() || !session) return false;
    const Json& data = session->data();
    const Json doc = data.value("doc", Json());
    const Json sid = edit.value("sid", Json());
    // The string test has to come with the comparison: two absent sids are both null and would
    // compare equal.
    if (!sid.is_string() || sid != data.value("sid", Json())) return false;
    if (!doc.is_object() || edit.value("doc", Json()) != doc.value("id", Json())) return false;
    const Json base = edit.value("base_rev", Json());
    // A JSON integer such as 0 or 7 passes, while 7.0, "7" and -1 are refused. The type test runs
    // first because get would convert a float or throw on a string.
    if (!base.is_number_integer() || base.get<std::int64_t>() < 0) return false;
    const Json request = edit.value("request_id", Json());
    return request.is_string() && !request.get<std::string>().empty();
}

// Common entry for new changes: it applies the gate, fills in the draft key and prompt link, and
// hands the request to _send. It returns silently while work is running, on closing or without a
// client. A request already pending is not tested here, so callers must check that first, as edit,
// edit_canvas, edit_kind, history and save_bundle do; _send would overwrite it.
void Controller::mutate(const QString& tool, const Json& arguments,
                        std::optional<DraftKey> draft_key) {
    const auto c = current_client();
    if (working || closing || !c) return;
    // Only "apply" is held back while the AI side is pausing. Returning before _send means no
    // pending request is recorded, so nothing can later complete and release the draft.
    if (tool == QLatin1String("apply") && session) {
        const Json ai = session->data().value("ai_control", Json());
        if (ai.is_object() && ai.value("state", Json()) == Json("pausing")) {
            window->show_error(talvenor::tr(QStringLiteral(
                "AI 편집 일시정지가 완료된 뒤 초안을 적용하세요. 초안은 보존했습니다.")));
            return;
        }
    }
    // Taken before the request leaves, so that mutation_done marks as saved the state the user
    // asked to save, not one reached while the call was running.
    std::optional<DocumentSignature> signature;
    if (tool == QLatin1String("doc") && arguments.value("action", Json()) == Json("bundle_save"))
        signature = window->document_signature();
    const KindTraits* kind = kind_of_arguments(arguments);
    const bool kindOps = kind != nullptr;
    // A plain object edit without a key of its own is identified by project root, session,
    // document and the id of its first op; an empty ops array gives an empty id. Since arguments
    // is const, operator[] cannot add members, so an apply without a kind must already contain
    // both "edit" and "ops".
    if (tool == QLatin1String("apply") && !draft_key && !kindOps) {
        const Json& edit = arguments["edit"];
        const Json& ops = arguments["ops"];
        const QString id =
            ops.is_array() && !ops.empty() ? text_of(ops[0].value("id", Json())) : QString();
        draft_key =
            DraftKey{session ? session->root() : QString(), text_of(edit.value("sid", Json())),
                     text_of(edit.value("doc", Json())), id};
    }
    // The copy, not the caller's arguments, ends up in pending_mutation. A retry therefore repeats
    // the prompt link chosen now, even if linked_prompt_id has changed since.
    Json sent = arguments;
    // While recording, the person's object and pixel edits carry the prompt
    // they linked them to.
    if (tool == QLatin1String("apply") && (!kind || kind->links_prompt) &&
        !linked_prompt_id.isEmpty() && session) {
        const Json active = recordings_member(session->data(), "active");
        if (active.is_object() && active.value("status", Json()) == Json("recording"))
            sent["prompt_id"] = linked_prompt_id.toStdString();
    }
    _send(PendingMutation{c, tool, sent, draft_key, signature});
}

// Records the request before the call starts, so it is still there for retry_mutation if no result
// comes back. mutation_done clears it on success and reload_draft clears it when the user lets go
// of it.
void Controller::_send(const PendingMutation& mutation) {
    pending_mutation = mutation;
    window->_input_pending = mutation.tool == QLatin1String("input");
    // The work lambda holds its own copies of client, tool and arguments and does not capture
    // this, so a later change of the controller's client cannot redirect the call.
    run(
        [c = mutation.client, tool = mutation.tool, arguments = mutation.arguments]() -> Json {
            Json result = c->call(tool, arguments);
            // The inspect call runs after the change has gone through and its reply is dropped.
            // Without the catch, an error there would replace the result of a successful change
            // and mutation_done would not be reached.
            if (tool == QLatin1String("apply") || tool == QLatin1String("history")) {
                try {
                    c->call(QStringLiteral("inspect"), Json{{"lod", "summary"}});
                } catch (...) {
                    // The summary only refreshes findings; the change itself stands.
                }
            }
            return result;
        },
        [this](const Json& result) { mutation_done(result); });
}

// Success path of _send. It takes the request out of pending_mutation, releases the matching
// draft, ends the uncertain state and refreshes, then handles recording and bundle results.
// Without a stored request there is no draft to match, so it only refreshes.
void Controller::mutation_done(const Json& result) {
    if (!pending_mutation) return refresh(true);
    // Copied before the reset because args and the draft key below refer into this object.
    const PendingMutation done = *pending_mutation;
    pending_mutation.reset();
    window->_input_pending = false;
    const Json& args = done.arguments;
    const KindTraits* kind =
        done.tool == QLatin1String("apply") ? kind_of_arguments(args) : nullptr;
    if (kind) {
        const Json& edit = args["edit"];
        const Json doc = session ? session->data().value("doc", Json()) : Json();
        // The editor and the conflict state are touched only if the same client, session and
        // document are still in place. If the user has moved to another document meanwhile, a late
        // reply must not release a draft there.
        if (session && current_client() == done.client &&
            session->data().value("sid", Json()) == edit.value("sid", Json()) && doc.is_object() &&
            doc.value("id", Json()) == edit.value("doc", Json())) {
            const QString mode =
                QString::fromLatin1(kind->mode.data(), qsizetype(kind->mode.size()));
            // An import is not the editor's own draft: it only waited on it, so
            // it is released whatever request it held.
            const bool import =
                done.draft_key && (*done.draft_key)[0] == QLatin1String("audio-import");
            if (DocumentEditor* e = window->editor_for(mode))
                e->complete_mutation(import ? QString()
                                            : text_of(edit.value("request_id", Json())));
            window->_conflicted = false;
            window->_uncertain = false;
            window->_conflict_banner->hide();
        }
        // No key is passed because a kind's draft is released through its editor above. A plain
        // object edit, in the next branch, is released by its draft key instead.
        window->complete_mutation(std::nullopt);
    } else if (done.tool == QLatin1String("apply")) {
        window->complete_mutation(done.draft_key);
    } else if (done.tool == QLatin1String("history")) {
        window->complete_mutation(std::nullopt);
    } else if (done.tool == QLatin1String("input")) {
        window->complete_mutation(std::nullopt);
        _input_done(args);
    }
    // Whatever the tool, a confirmed request is no longer in doubt.
    window->end_uncertainty();
    refresh(true);
    if (done.tool == QLatin1String("doc")) {
        const Json action = args.value("action", Json());
        if (action == Json("recording_start") || action == Json("recording_stop") ||
            action == Json("prompt_register")) {
            window->complete_mutation(std::nullopt);
            _recording_done(args, result);
        }
    }
    if (done.tool == QLatin1String("doc") && args.value("action", Json()) == Json("bundle_save")) {
        window->mark_saved(done.signature);
        QString where = text_of(result.value("path", Json()));
        // A reply without a string "path" falls back to "bundle"; if neither is a string, the
        // status shows the message with no location.
        if (where.isEmpty()) where = text_of(result.value("bundle", Json()));
        window->set_status(talvenor::tr(QStringLiteral("번들 저장 완료: ")) + where);
    }
}

// Turns an input form into a single "set" op holding just the fields supplied. For example, {"id":
// "a1", "fill": "#ff0000"} becomes {"op": "set", "id": "a1", "fill": "#ff0000"}, with no "text"
// member. A form with neither text nor fill is ignored without a message.
void Controller::edit(const Json& fields) {
    if (working || pending_mutation) return;
    const auto c = current_client();
    if (!c || !session || selected_revision) {
        window->show_error(talvenor::tr(
            QStringLiteral("현재 앱에서 연 문서의 최신 리비전만 편집할 수 있습니다.")));
        return;
    }
    {
        const Json sid = session->data().value("sid", Json());
        std::optional<QString> ownedRoot;
        if (!_matches() || c->sid() != std::optional<QString>(text_of(sid))) {
            window->show_error(
                talvenor::tr(QStringLiteral("다른 세션의 문서에는 편집을 보낼 수 없습니다.")));
            return;
        }
    }
    if (!fields.is_object()) return;
    const Json id = fields.value("id", Json());
    const bool hasText = fields.contains("text");
    const bool hasFill = fields.contains("fill");
    if (!id.is_string() || (!hasText && !hasFill)) return;
    if (hasFill) {
        // "#1a2B3c" and the literal "none" pass; "#fff" and "red" are refused. The string test
        // comes first because text_of would turn another type into an empty string.
        static const QRegularExpression hex(QStringLiteral("^#[0-9a-fA-F]{6}$"));
        const Json& fill = fields["fill"];
        if (!fill.is_string() || (fill != Json("none") && !hex.match(text_of(fill)).hasMatch())) {
            window->show_error(
                talvenor::tr(QStringLiteral("칠 색상은 #RRGGBB 또는 none으로 입력하세요.")));
            return;
        }
    }
    if (hasText && !fields["text"].is_string()) {
        window->show_error(talvenor::tr(QStringLiteral("문구는 문자열이어야 합니다.")));
        return;
    }
    // The edit stamp comes from the form, not from _current_edit, so the request stays bound to
    // the revision the input was based on. A fresh stamp here would quietly move old input onto a
    // newer revision.
    const Json edit = fields.value("edit", Json());
    if (!_valid_edit(edit)) {
        window->show_conflict(talvenor::tr(QStringLiteral(
            "입력의 기준 리비전이 없습니다. 최신 내용을 명시적으로 다시 읽은 뒤 편집하세요.")));
        return;
    }
    Json op{{"op", "set"}, {"id", id}};
    if (hasText) op["text"] = fields["text"];
    if (hasFill) op["fill"] = fields["fill"];
    // No draft key is given, so mutate derives one from the object id in this op.
    mutate(
        QStringLiteral("apply"),
        Json{{"ops", Json::array({op})},
             {"edit", edit},
             {"note",
              talvenor::tr(QStringLiteral("독립 앱에서 선택한 객체 수정")).text().toStdString()}});
}

// Sends a batch of canvas ops as one request. Refusals go to the canvas through mark_error, unlike
// edit, which reports through the window.
void Controller::edit_canvas(const Json& fields) {
    if (working || pending_mutation) return;
    // The order matters: value throws on JSON that is not an object, and operator[] on a const
    // object needs the member to exist, so is_object and contains come first. Modes with their own
    // editor are excluded; they go through edit_kind.
    const bool ok = _matches() && !selected_revision && !window->editor_for(window->_state.mode) &&
                    window->_state.editable && fields.is_object() &&
                    _valid_edit(fields.value("edit", Json())) && fields.contains("ops") &&
                    fields["ops"].is_array() && !fields["ops"].empty();
    if (!ok) {
        window->_canvas->mark_error(talvenor::tr(QStringLiteral("편집 기준을 새로 읽어야 합니다.")),
                                    false);
        return;
    }
    const Json& edit = fields["edit"];
    // The tag tells the page that this completion belongs to the canvas draft.
    const DraftKey draftKey{
        QStringLiteral("vector-canvas"), text_of(session->data().value("sid", Json())),
        text_of(edit.value("doc", Json())), text_of(edit.value("request_id", Json()))};
    mutate(
        QStringLiteral("apply"),
        Json{{"ops", fields["ops"]},
             {"edit", edit},
             {"note",
              talvenor::tr(QStringLiteral("독립 앱에서 캔버스 도형 편집")).text().toStdString()}},
        draftKey);
}

// Same checks as edit_canvas, but the ops travel under the kind's own ops_key. reload_draft looks
// for that member to find out which editor a pending apply came from.
void Controller::edit_kind(const QString& mode, const Json& fields) {
    if (working || pending_mutation) return;
    DocumentEditor* editor = window->editor_for(mode);
    const KindTraits* kind = kind_of_mode(mode.toStdString());
    const std::string key = kind ? std::string(kind->ops_key) : std::string();
    const bool ok = _matches() && !selected_revision && window->_state.mode == mode &&
                    window->_state.editable && fields.is_object() &&
                    _valid_edit(fields.value("edit", Json())) && fields.contains(key) &&
                    fields[key].is_array() && !fields[key].empty();
    if (!ok) {
        if (editor)
            editor->mark_error(talvenor::tr(QStringLiteral("편집 기준을 새로 읽어야 합니다.")),
                               false);
        return;
    }
    const Json& edit = fields["edit"];
    // The mode leads the key, and mutation_done reads this first element to tell an editor's own
    // draft from an audio import.
    const DraftKey draftKey{mode, text_of(session->data().value("sid", Json())),
                            text_of(edit.value("doc", Json())),
                            text_of(edit.value("request_id", Json()))};
    mutate(QStringLiteral("apply"),
           Json{{key, fields[key]},
                {"edit", edit},
                {"note", talvenor::tr(QString::fromUtf8(kind->edit_note.data(),
                                                        qsizetype(kind->edit_note.size())))
                             .text()
                             .toStdString()}},
           draftKey);
}

// Returns true when the caller must stop, after showing the message of the first editor that holds
// a draft. With both a pixel and an audio draft, only the pixel message appears until that one is
// dealt with. The three editors must exist before this is called.
bool Controller::_refuse_editor_drafts() {
    const struct {
        DocumentEditor* editor;
        const char* message;
    } editors[] = {{window->_pixel_editor, "도트 초안을 먼저 적용하거나 버리세요."},
                   {window->_music_editor, "음악 초안을 먼저 적용하거나 버리세요."},
                   {window->_audio_editor, "오디오 초안을 먼저 적용하거나 버리세요."}};
    for (const auto& e : editors)
        if (e.editor->has_draft()) {
            window->show_error(talvenor::tr(QString::fromUtf8(e.message)));
            return true;
        }
    return false;
}

// Undoes or redoes one step on the latest revision. Unapplied drafts block it, because the step
// would change the document they were started on. The edit stamp is made here, since no earlier
// input is bound to a revision.
void Controller::history(const QString& action) {
    if (action != QLatin1String("undo") && action != QLatin1String("redo")) return;
    if (working || pending_mutation) return;
    if (!_matches() || selected_revision) {
        window->show_error(talvenor::tr(
            QStringLiteral("연결된 문서의 최신 상태에서만 내 변경을 되돌릴 수 있습니다.")));
        return;
    }
    if (window->_draft_dirty) {
        window->show_error(talvenor::tr(QStringLiteral("미적용 초안을 먼저 확인하세요.")));
        return;
    }
    if (_refuse_editor_drafts()) return;
    const auto edit = _current_edit();
    if (!edit || !_valid_edit(*edit)) {
        window->show_error(talvenor::tr(QStringLiteral("편집 기준을 새로 읽어야 합니다.")));
        return;
    }
    mutate(QStringLiteral("history"),
           Json{{"action", action.toStdString()}, {"steps", 1}, {"edit", *edit}});
}

// Goes around mutate and straight to _send, so the stored arguments are not completed a second
// time.
void Controller::retry_mutation() {
    if (working || !pending_mutation) return;
    const PendingMutation pending = *pending_mutation;
    const auto c = current_client();
    // Both the client object and its sid must match. A replaced client is enough to refuse, even
    // if it reports the same sid, and the request then stays pending.
    if (pending.client != c || !session || !c ||
        c->sid() != std::optional<QString>(text_of(session->data().value("sid", Json())))) {
        window->show_conflict(
            talvenor::tr(QStringLiteral("writer가 바뀌어 이전 요청을 재전송하지 않았습니다. 저장된 "
                                        "결과를 먼저 확인하세요.")),
            true);
        return;
    }
    // The stored request goes out as it was first sent (same bytes, same
    // request id) and stays pending: nothing is rebuilt or re-stamped, and no
    // rule for new changes (such as the gate's pausing) may drop it here.
    _send(pending);
}

// Gives up the pending request and rereads the document. The request is copied before the reset
// because the steps below still need its tool and arguments to decide which drafts to discard.
void Controller::reload_draft() {
    if (working) return;
    const auto pending = pending_mutation;
    pending_mutation.reset();
    refresh(true);
    // The panel still holds the selection it sent; it reads the confirmed one again.
    if (pending && pending->tool == QLatin1String("input") && window->_input_panel)
        window->_input_panel->reload_context();
    const QString mode = window->_state.mode;
    // An editor is cleared if its mode is shown or if the dropped request carried its ops. With a
    // pixel apply pending while the music mode is shown, both editors discard their drafts; the
    // others keep theirs.
    for (const KindTraits& kind : editable_kinds()) {
        const QString k = QLatin1String(kind.mode);
        const bool sent = pending && pending->tool == QLatin1String("apply") &&
                          pending->arguments.contains(std::string(kind.ops_key));
        if (sent || mode == k)
            if (DocumentEditor* e = window->editor_for(k)) e->discard_draft(true);
    }
    _forward_busy();
}

}  // namespace talvenor

/*
 * Keeps the state of one draft as the writer's state moves on beneath it. receive() either adopts
 * an incoming state as the new base or, while a draft exists, leaves the base alone and reports
 * whether they conflict. Operations gather through appended(), submit() freezes them in a payload
 * and locks the draft, and complete(), mark_error() or a forced discard() releases it. The
 * subclass owns the documents and is called back through take_latest_document().
 */
#include "model/draft.h"

#include <algorithm>

namespace talvenor {

// Gives null unless all three members are present, and receive() treats a null context as not
// editable. Other members are dropped, so a difference in them alone is not a change.
Json reduce_edit_context(const Json& edit_context) {
    if (!edit_context.is_object()) return Json();
    Json out = Json::object();
    for (const char* key : {"sid", "doc", "base_rev"}) {
        const Json* v = member(edit_context, key);
        if (!v) return Json();
        out[key] = *v;
    }
    return out;
}

std::optional<std::vector<std::string>> moved_order(std::vector<std::string> order,
                                                    const std::string& id, int direction) {
    const auto it = std::find(order.begin(), order.end(), id);
    if (it == order.end()) return std::nullopt;
    const auto pos = it - order.begin();
    // With a, b, c and direction 1, b goes from 1 to 2 and gives a, c, b; c would go to 3, the
    // size, and gives nothing.
    const auto other = pos + direction;
    if (other < 0 || other >= std::ptrdiff_t(order.size())) return std::nullopt;
    std::swap(order[std::size_t(pos)], order[std::size_t(other)]);
    return order;
}

// base_rev is left out on purpose of the comparison: a newer revision of the same document is what
// a rebase moves to.
bool DraftState::same_document() const {
    if (!context_.is_object() || !latest_context_.is_object() || !has_latest_) return false;
    return context_["sid"] == latest_context_["sid"] && context_["doc"] == latest_context_["doc"];
}

bool DraftState::can_rebase() const {
    return has_draft() && !busy_ && !pending_ && !uncertain_ &&
           (editable_ || !rules_.rebase_needs_editable) && same_document();
}

DraftState::Intake DraftState::receive(bool has_latest, bool changed, const Json& edit_context,
                                       bool editable, const std::optional<QString>& snapshot_key) {
    const Json context = reduce_edit_context(edit_context);
    latest_changed_ = changed;
    latest_context_ = context;
    latest_snapshot_key_ = snapshot_key;
    has_latest_ = has_latest;
    editable_ = editable && context.is_object() && has_latest;
    // When rules_.conflict_against_base is set, snapshot keys are compared only if both sides have
    // one; a missing key is no conflict.
    if (has_draft()) {
        // The working document and the draft stay as they are; the person decides.
        const bool conflict = rules_.conflict_against_base
                                  ? context != context_ || (snapshot_key && snapshot_key_ &&
                                                            *snapshot_key != *snapshot_key_)
                                  : changed;
        // A conflict found earlier stays set here, even if this state raises none.
        if (!conflict) return Intake::Kept;
        conflicted_ = true;
        return Intake::Conflicted;
    }
    context_ = context;
    snapshot_key_ = snapshot_key;
    conflicted_ = false;
    has_working_ = has_latest;
    take_latest_document();
    if (has_latest) error_.reset();
    return changed ? Intake::Adopted : Intake::Unchanged;
}

bool DraftState::may_append() const {
    if (can_edit()) return true;
    // Lets a gesture record its result although the state became conflicted or read-only while it
    // ran, but not while a request is unanswered.
    return finishing_gesture_ && gesture_context_ && has_working_ && !pending_ && !uncertain_;
}

bool DraftState::within_limit(std::size_t count) {
    // With a limit of 256, 250 held operations accept 6 more and refuse 7; a batch is refused
    // whole.
    if (ops_.size() + count <= rules_.limit) return true;
    error_ = talvenor::tr(QStringLiteral(
        "초안은 한 번에 256개 동작까지 적용할 수 있습니다. 먼저 변경을 적용하세요."));
    return false;
}

void DraftState::appended(const Json& operations) {
    for (const Json& op : operations) ops_.push_back(op);
    error_.reset();
}

std::optional<Json> DraftState::submit(const std::string& request_id) {
    if (!can_submit()) return std::nullopt;
    Json edit = context_;
    edit["request_id"] = request_id;
    Json payload = Json::object();
    payload[rules_.ops_key] = ops_;
    payload["edit"] = std::move(edit);
    // The operations stay in ops_ too, so a definite failure leaves the draft ready to edit.
    pending_payload_ = payload;
    pending_ = true;
    return payload;
}

DraftState::Completion DraftState::complete(const QString& request_id) {
    if (!request_id.isEmpty()) {
        const Json* edit = pending_payload_ ? member(*pending_payload_, "edit") : nullptr;
        const Json* rid = edit ? member(*edit, "request_id") : nullptr;
        // An answer to some other request, or one with nothing pending, changes nothing.
        if (!rid || !rid->is_string() || to_qstring(*rid) != request_id) return {};
    }
    // Until the state that follows the answer arrives, the latest context is
    // still the draft's own base.
    const bool keep = !request_id.isEmpty() && has_working_ && latest_context_ == context_;
    if (keep)
        forget_draft();
    else
        adopt_latest();
    return {true, keep};
}

void DraftState::mark_error(const LocalizedText& message, bool uncertain) {
    // An unknown outcome keeps pending_ set, which blocks editing, submitting and rebasing; the
    // payload is kept with its request id.
    pending_ = uncertain;
    uncertain_ = uncertain;
    error_ = message;
}

bool DraftState::discard(bool force) {
    if (!force && (pending_ || uncertain_ || busy_)) return false;
    adopt_latest();
    return true;
}

// Draft::rebase() has already replaced the working document, so only the base moves here and the
// operations stay.
void DraftState::rebased() {
    context_ = latest_context_;
    snapshot_key_ = rules_.rebase_takes_latest_key ? latest_snapshot_key_ : std::nullopt;
    conflicted_ = false;
    error_.reset();
}

void DraftState::rebase_refused() {
    error_ = talvenor::tr(rules_.rebase_refused_message);
}

bool DraftState::finish_gesture() {
    finishing_gesture_ = false;
    gesture_context_.reset();
    // True only if the conflict has nothing left to protect: no operations and no typed inputs.
    return ops_.empty() && conflicted_ && !holds_inputs();
}

void DraftState::forget_draft() {
    ops_ = Json::array();
    gesture_context_.reset();
    pending_payload_.reset();
    pending_ = uncertain_ = conflicted_ = false;
    finishing_gesture_ = false;
    error_.reset();
}

void DraftState::adopt_latest() {
    // The draft goes first, then the base moves, and the subclass copies its document last.
    forget_draft();
    context_ = latest_context_;
    snapshot_key_ = latest_snapshot_key_;
    has_working_ = has_latest_;
    take_latest_document();
}

}  // namespace talvenor

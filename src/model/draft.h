// The revision-bound draft every editor holds: the base it was made on (edit
// context and snapshot key), its operations up to the kind's limit, the
// latest and the working document, and the flags that decide what the person
// may do next. Widget-free, so its transitions are tested once for every
// kind; what legitimately differs by kind is the DraftRules passed in.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "shell/i18n.h"

namespace talvenor {

struct DraftRules {
    // The member of the apply payload that carries the operations.
    std::string ops_key;
    // How many operations one draft may hold.
    std::size_t limit = 256;
    // true: a draft conflicts only when the state moves away from the draft's
    // own base (context or snapshot key); false: any new state conflicts.
    bool conflict_against_base = false;
    // Whether a rebased draft takes the latest snapshot key as its base.
    bool rebase_takes_latest_key = true;
    // Whether rebasing needs the latest state to be editable.
    bool rebase_needs_editable = true;
    // Catalogue sources of the kind's messages.
    QString invalid_message;         // the preview refused the operations
    QString rebase_refused_message;  // the draft does not fit the latest document
};

// The one edit context member set a draft is bound to.
Json reduce_edit_context(const Json& edit_context);

// `order` with `id` moved one place earlier (direction -1) or later (+1);
// nothing when it is absent or already at that end.
std::optional<std::vector<std::string>> moved_order(std::vector<std::string> order,
                                                    const std::string& id, int direction);

// The widget-free half of the draft; documents are immutable and shared.
class DraftState {
  public:
    explicit DraftState(DraftRules rules) : rules_(std::move(rules)) {}
    virtual ~DraftState() = default;

    const DraftRules& rules() const { return rules_; }
    const Json& operations() const { return ops_; }
    const Json& context() const { return context_; }
    const Json& latest_context() const { return latest_context_; }
    const std::optional<QString>& snapshot_key() const { return snapshot_key_; }
    const std::optional<QString>& latest_snapshot_key() const { return latest_snapshot_key_; }
    const std::optional<Json>& pending_payload() const { return pending_payload_; }
    const std::optional<LocalizedText>& error() const { return error_; }

    bool editable() const { return editable_; }
    bool busy() const { return busy_; }
    bool pending() const { return pending_; }
    bool uncertain() const { return uncertain_; }
    bool conflicted() const { return conflicted_; }
    bool submit_blocked() const { return submit_blocked_; }
    bool gesture_in_progress() const { return gesture_context_.has_value(); }
    bool has_working() const { return has_working_; }
    // Whether the last state received differed from the one before it.
    bool latest_changed() const { return latest_changed_; }

    // Typed input that is not yet an operation (property boxes) belongs to
    // the draft too: the editor says whether it holds any.
    void set_held_inputs(std::function<bool()> held) { held_inputs_ = std::move(held); }
    bool holds_inputs() const { return held_inputs_ && held_inputs_(); }

    bool has_draft() const { return !ops_.empty() || gesture_in_progress() || holds_inputs(); }
    bool can_edit() const {
        return has_working_ && editable_ && !busy_ && !pending_ && !uncertain_ && !conflicted_;
    }
    bool can_submit() const {
        return can_edit() && !ops_.empty() && !gesture_in_progress() && !submit_blocked_ &&
               !holds_inputs();
    }
    bool can_discard() const { return has_draft() && !pending_ && !uncertain_ && !busy_; }
    // Both bases name the same session and document, so the draft may move.
    bool same_document() const;
    bool can_rebase() const;

    void set_busy(bool busy) { busy_ = busy; }
    void set_submit_blocked(bool blocked) { submit_blocked_ = blocked; }
    void set_error(const LocalizedText& error) { error_ = error; }
    void clear_error() { error_.reset(); }

    // What a new state did to the draft.
    enum class Intake { Unchanged, Adopted, Conflicted, Kept };
    // changed: the incoming state differs from the latest one (the caller
    // compares documents, which this class does not know).
    Intake receive(bool has_latest, bool changed, const Json& edit_context, bool editable,
                   const std::optional<QString>& snapshot_key);

    // Whether operations may be appended now: editable, or the end of a
    // gesture that started editable.
    bool may_append() const;
    // Checks the limit for `count` more operations; sets the message when over.
    bool within_limit(std::size_t count);
    // Records operations the editor previewed successfully.
    void appended(const Json& operations);

    // The payload to send, with a fresh request id; nothing when not possible.
    std::optional<Json> submit(const std::string& request_id);

    // The writer's answer to a request. Answers whether the id was ours (an
    // empty id forces completion). The draft ends either way it is ours; the
    // result says whether to keep showing the working document: when the
    // answer is ours and the new state has not arrived yet, the working
    // document is exactly what the writer now holds, and showing the older
    // latest one would flash the picture from before the change.
    struct Completion {
        bool ours = false;
        bool keep_working = false;
    };
    Completion complete(const QString& request_id);

    // A definite failure keeps the draft editable; an unknown outcome locks it
    // until the same request is checked again.
    void mark_error(const LocalizedText& message, bool uncertain);

    // Ends the draft; refused while an answer is outstanding unless forced.
    bool discard(bool force);

    // Rebase in two steps: the editor previews the operations on the latest
    // document and checks its own targets, then reports success or refusal.
    void rebased();
    void rebase_refused();

    void start_gesture() { gesture_context_ = context_; }
    // Returns true when the gesture left no draft behind a conflict, so the
    // latest document should be taken at once.
    bool finish_gesture();
    bool finishing_gesture() const { return finishing_gesture_; }
    void set_finishing_gesture(bool on) { finishing_gesture_ = on; }

    // Takes the latest state as the new base and forgets every draft.
    void adopt_latest();

    // Previews and records operations (one or an array). False when refused:
    // not editable, over the limit (message set) or invalid (message set).
    virtual bool append(const Json& operations) = 0;

  protected:
    // The working document becomes the latest one.
    virtual void take_latest_document() = 0;

  private:
    // Ends the draft's operations, gesture, request and flags; the base stays.
    void forget_draft();

    DraftRules rules_;
    Json latest_context_, context_;
    std::optional<QString> latest_snapshot_key_, snapshot_key_;
    Json ops_ = Json::array();
    std::optional<Json> gesture_context_;
    std::optional<Json> pending_payload_;
    std::optional<LocalizedText> error_;
    std::function<bool()> held_inputs_;
    bool has_latest_ = false, has_working_ = false, latest_changed_ = false;
    bool editable_ = false, busy_ = false, pending_ = false, uncertain_ = false,
         conflicted_ = false, submit_blocked_ = false, finishing_gesture_ = false;
};

// The draft with its documents: the latest received and the working one (the
// base with every draft operation previewed on it).
template <class Document>
class Draft : public DraftState {
  public:
    using Ptr = std::shared_ptr<const Document>;
    // Applies operations to a document with the writer's semantics; throws
    // when it refuses them.
    using Preview = std::function<Document(const Document&, const Json&)>;

    Draft(DraftRules rules, Preview preview)
        : DraftState(std::move(rules)), preview_(std::move(preview)) {}

    const Ptr& latest() const { return latest_; }
    const Ptr& working() const { return working_; }

    Intake receive(Ptr latest, const Json& edit_context, bool editable,
                   const std::optional<QString>& snapshot_key) {
        const bool changed = !same(latest, latest_) ||
                             reduce_edit_context(edit_context) != latest_context() ||
                             snapshot_key != latest_snapshot_key();
        latest_ = std::move(latest);
        return DraftState::receive(latest_ != nullptr, changed, edit_context, editable,
                                   snapshot_key);
    }

    bool append(const Json& operations) override {
        if (!may_append() || !working_) return false;
        const Json list = operations.is_array() ? operations : Json::array({operations});
        if (!within_limit(list.size())) return false;
        Ptr result;
        try {
            result = std::make_shared<const Document>(preview_(*working_, list));
        } catch (const std::exception&) {
            set_error(talvenor::tr(rules().invalid_message));
            return false;
        }
        working_ = std::move(result);
        appended(list);
        return true;
    }

    // `fits` checks what the editor's typed inputs aim at in the rebased
    // document. Returns false (message set, draft kept) when it does not fit.
    bool rebase(const std::function<bool(const Document&)>& fits) {
        if (!can_rebase()) return false;
        // Typed inputs alone move onto the latest document as it is.
        Ptr result = latest_;
        if (!operations().empty()) {
            try {
                result = std::make_shared<const Document>(preview_(*latest_, operations()));
            } catch (const std::exception&) {
                result.reset();
            }
        }
        if (!result || (fits && !fits(*result))) {
            rebase_refused();
            return false;
        }
        working_ = std::move(result);
        rebased();
        return true;
    }

  protected:
    void take_latest_document() override { working_ = latest_; }

  private:
    static bool same(const Ptr& a, const Ptr& b) {
        if (a == b) return true;
        if (!a || !b) return false;
        return *a == *b;
    }

    Preview preview_;
    Ptr latest_, working_;
};

}  // namespace talvenor

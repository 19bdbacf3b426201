// The half of every kind's editor that is only about its draft: submitting,
// the writer's answer, failures, discarding, and the typed property inputs
// that belong to the draft. A kind's editor supplies its draft, how to show
// its working document and which of its controls follow the draft.
#pragma once

#include "model/draft.h"
#include "ui/document_editor.h"
#include "ui/property_buffer.h"

namespace talvenor {

class DraftEditor : public DocumentEditor {
    Q_OBJECT
  public:
    using DocumentEditor::DocumentEditor;

    void set_busy(bool busy) override;
    void set_submit_blocked(bool blocked) override;
    bool has_draft() const override { return state().has_draft(); }
    bool can_submit() const override { return state().can_submit(); }
    void submit_draft() override;
    void complete_mutation(const QString& request_id) override { finish_request(request_id); }
    void mark_error(const LocalizedText& message, bool uncertain) override;
    void discard_draft(bool force) override;

    const DraftState& draft() const { return state(); }
    bool can_edit() const { return state().can_edit(); }
    bool conflicted() const { return state().conflicted(); }
    std::optional<LocalizedText> error() const { return state().error(); }
    Json draft_operations() const { return state().operations(); }
    Json draft_context() const { return state().context(); }
    // {name: {"value": …, "text": raw box text}} of the buffered inputs.
    Json draft_properties() const { return props_.to_json(); }
    // Puts every buffered property input back into its widget.
    void _restore_property_buffer();

  protected:
    virtual DraftState& state() = 0;
    const DraftState& state() const { return const_cast<DraftEditor*>(this)->state(); }
    // Drops what belonged only to the draft that just ended (a drag, the
    // inputs' targets); the typed inputs themselves are cleared here.
    virtual void draft_ended() {}
    virtual void render_working() = 0;
    virtual void update_draft_controls() = 0;

    // The writer's answer to a request: whether it was ours.
    bool finish_request(const QString& request_id);
    // Forgets the draft and shows the latest document.
    void adopt_latest();
    // After a rebase attempt: shows the rebased draft when it succeeded.
    void finish_rebase(bool rebased);
    // Appends operations; `clear_group` names the property group they commit.
    bool append(const Json& operations, int clear_group = -1);
    // Commits a property group's typed inputs as `operations`, or says what
    // is incomplete.
    void stage(int group, const Json& operations);
    // Retranslates the editor and renders it again, keeping what the person
    // is typing: texts, cursors, selections and the buffered inputs.
    void retranslate_keeping_inputs();

    PropertyBuffer props_;
    bool rendering_ = false;  // widget updates made while rendering are not the person's
};

}  // namespace talvenor

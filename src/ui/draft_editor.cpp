/*
 * Carries out the draft steps that the editors share: sending the draft, taking its answer or
 * failure, discarding it and committing typed property inputs. The draft sits behind state() and
 * the typed inputs in props_, while derived editors supply the rendering. A method that emits a
 * signal does so last, after the state and the controls are up to date, so a slot sees the
 * finished result.
 */
#include "ui/draft_editor.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLineEdit>

#include "base/uuid.h"
#include "shell/i18n_widgets.h"
#include "ui/typed_input.h"

namespace talvenor {

void DraftEditor::set_busy(bool busy) {
    state().set_busy(busy);
    update_draft_controls();
}

void DraftEditor::set_submit_blocked(bool blocked) {
    state().set_submit_blocked(blocked);
    update_draft_controls();
}

void DraftEditor::submit_draft() {
    // Each attempt offers a new request id. With no payload nothing is emitted and the controls
    // stay as they were.
    const std::optional<Json> payload = state().submit(new_uuid4().toStdString());
    if (!payload) return;
    update_draft_controls();
    Q_EMIT edit_requested(*payload);
}

bool DraftEditor::finish_request(const QString& request_id) {
    // An answer to some other request changes nothing here and returns false. For our own, the
    // typed inputs end together with the draft.
    if (!state().complete(request_id).ours) return false;
    props_.clear();
    draft_ended();
    render_working();
    update_draft_controls();
    Q_EMIT draft_changed();
    return true;
}

void DraftEditor::finish_rebase(bool rebased) {
    if (rebased) render_working();
    update_draft_controls();
    if (rebased) Q_EMIT draft_changed();
}

void DraftEditor::mark_error(const LocalizedText& message, bool uncertain) {
    state().mark_error(message, uncertain);
    update_draft_controls();
}

void DraftEditor::discard_draft(bool force) {
    const DraftState& d = state();
    if (!force && (d.pending() || d.uncertain() || d.busy())) return;
    adopt_latest();
    update_draft_controls();
    Q_EMIT draft_changed();
}

void DraftEditor::adopt_latest() {
    props_.clear();
    draft_ended();
    state().adopt_latest();
    render_working();
}

void DraftEditor::_restore_property_buffer() {
    // The old value is put back instead of false, so a call made while rendering leaves the flag
    // raised for its caller.
    const bool was = rendering_;
    rendering_ = true;
    props_.restore();
    rendering_ = was;
}

bool DraftEditor::append(const Json& operations, int clear_group) {
    if (!state().append(operations)) {
        update_draft_controls();
        return false;
    }
    // The default of -1 keeps the typed inputs. A group number drops that group's inputs once the
    // draft holds them as operations.
    if (clear_group >= 0) props_.erase_group(clear_group);
    render_working();
    update_draft_controls();
    Q_EMIT draft_changed();
    return true;
}

void DraftEditor::stage(int group, const Json& operations) {
    if (!state().can_edit()) return;
    // The typed text is judged, not the box's current text: clicking Apply
    // may already have moved focus and let the box put its last value back.
    if (!props_.complete(group)) {
        state().set_error(props_.range_message(group).value_or(
            talvenor::tr(QStringLiteral("속성 입력 값을 완성한 뒤 속성을 적용하세요."))));
        _restore_property_buffer();
        update_draft_controls();
        return;
    }
    if (!operations.empty()) {
        append(operations, group);
        return;
    }
    // Complete inputs that lead to no operations add nothing to the draft, but their group is
    // still cleared.
    props_.erase_group(group);
    update_draft_controls();
    Q_EMIT draft_changed();
}

void DraftEditor::retranslate_keeping_inputs() {
    std::vector<QWidget*> typed;
    for (const PropertyBuffer::Field& f : props_.fields())
        typed.push_back(f.box()  ? static_cast<QWidget*>(f.box())
                        : f.text ? static_cast<QWidget*>(f.text)
                                 : static_cast<QWidget*>(f.check));
    TypedInputs saved;
    saved.save(typed);
    rendering_ = true;
    retranslate(this);
    render_working();
    // render_working belongs to the derived class and may have lowered the flag, so it is raised
    // again before the inputs are put back.
    rendering_ = true;
    saved.restore();
    // What the buffer holds is what was typed, even where a box has since
    // put its last valid value back.
    props_.restore();
    rendering_ = false;
}

}  // namespace talvenor

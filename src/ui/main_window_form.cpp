// The object edit form: per-object drafts, the recovery copy, the conflict
// banner and its explicit ways out. Typed work is only dropped when the writer
// acknowledged exactly that request or the user chose to discard it.
#include <QAction>
#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextCursor>
#include <QVBoxLayout>

#include "base/uuid.h"
#include "shell/button_rows.h"
#include "shell/fitted_tabs.h"
#include "shell/i18n_widgets.h"
#include "ui/document_editor.h"
#include "ui/input_panel.h"
#include "ui/main_window.h"
#include "ui/preview_view.h"
#include "ui/vector_canvas.h"

namespace talvenor {

namespace {
// Any value that is not a string gives a null QString. Qt treats null and empty strings as equal,
// so an object without a text or fill compares as unchanged against an empty editor.
QString text_of(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}
// Keeps just the three values that say which state an edit was based on, with null for a missing
// one, so two contexts can be compared with != whatever else the writer adds. An empty or
// non-object context becomes null, which _submit_edit takes to mean that no "edit" part is sent.
Json reduce_context(const Json& edit_context) {
    if (!edit_context.is_object() || edit_context.empty()) return Json();
    return Json{{"sid", edit_context.value("sid", Json())},
                {"doc", edit_context.value("doc", Json())},
                {"base_rev", edit_context.value("base_rev", Json())}};
}
}  // namespace

Json MainWindow::latest_context() const {
    return reduce_context(_state.edit_context);
}

// The slots are root, session, document and object id, in that order. complete_mutation and
// show_draft_backup read slots 0 and 3 by index, so the order must not change. A missing session
// or document id leaves its slot empty; a missing object id gives no key at all.
std::optional<DraftKey> MainWindow::key_for(const QString& object_id) const {
    if (object_id.isEmpty()) return std::nullopt;
    const QString doc =
        _state.doc.is_object() ? text_of(_state.doc.value("id", Json())) : QString();
    return DraftKey{_state.root, _state.sid.value_or(QString()), doc, object_id};
}

// A text value that is present counts even when it is an empty string. Only without one does the
// kind decide, ignoring case, so "RichText" with a null text still takes text.
bool MainWindow::item_takes_text(const Json& item) const {
    if (!item.is_object()) return false;
    if (item.contains("text") && !item["text"].is_null()) return true;
    return text_of(item.value("kind", Json())).toLower().contains(QStringLiteral("text"));
}

// Stores the form under the key it was loaded with, replacing any earlier entry. It reads
// _selected_item, _draft_context and the live editors, so it has to run before any of them is
// switched to another object or state.
void MainWindow::remember_draft() {
    if (_draft_dirty && _active_draft_key) {
        RememberedDraft draft;
        const auto existing = _drafts.find(*_active_draft_key);
        draft.item = _selected_item;
        draft.text = textEditor_->toPlainText();
        draft.fill = fillEditor_->text();
        draft.context = _draft_context;
        draft.request_id = _draft_request_id;
        const QTextCursor cursor = textEditor_->textCursor();
        draft.cursor = cursor.position();
        draft.anchor = cursor.anchor();
        draft.fill_cursor = fillEditor_->cursorPosition();
        // While a request is unconfirmed, _conflicted and the banner text describe that request
        // and not this draft. The draft therefore keeps the conflict state it was stored with
        // earlier, which end_uncertainty restores once the request is settled.
        if (_uncertain) {
            if (existing != _drafts.end()) {
                draft.conflicted = existing->second.conflicted;
                draft.message = existing->second.message;
            }
        } else {
            draft.conflicted = _conflicted;
            draft.message = _conflicted && conflict_content_ ? *conflict_content_ : LocalizedText();
        }
        _drafts[*_active_draft_key] = draft;
    }
    update_recovery_button();
}

void MainWindow::update_recovery_button() {
    recovery_button_->setVisible(!_drafts.empty() || _draft_backup.has_value());
}

// Moves the form to another row, or empties it for a null row. The old draft is stored first, then
// a remembered draft for the new object takes precedence over the object's current data for item,
// context, request id and editor contents.
void MainWindow::on_object_current(ButtonRow* row) {
    remember_draft();
    const QString id = row ? row->data(0, Qt::UserRole).toString() : QString();
    const auto key = key_for(id);
    const RememberedDraft* remembered = nullptr;
    if (key) {
        const auto found = _drafts.find(*key);
        if (found != _drafts.end()) remembered = &found->second;
    }
    _active_draft_key = key;
    // The draft brings back the item it was started from, so form_has_changes and _submit_edit go
    // on comparing with what the user saw, even if the object has changed since.
    _selected_item =
        remembered ? remembered->item : (items_by_id_.count(id) ? items_by_id_[id] : Json());
    _draft_dirty = remembered != nullptr;
    _draft_request_id = remembered ? remembered->request_id : QString();
    const Json latest = latest_context();
    _draft_context = remembered ? remembered->context : latest;

    // With this flag set on_form_changed returns at once. Otherwise filling the editors could
    // count as typing, which would clear the request id just restored and might erase the very
    // entry that remembered points to.
    loading_form_ = true;
    selectedId_->setText(id);
    if (remembered)
        textEditor_->setPlainText(remembered->text);
    else if (_selected_item.is_object())
        textEditor_->setPlainText(text_of(_selected_item.value("text", Json())));
    else
        textEditor_->setPlainText(QString());
    if (remembered)
        fillEditor_->setText(remembered->fill);
    else if (_selected_item.is_object() && _selected_item.value("fill", Json()).is_string())
        fillEditor_->setText(text_of(_selected_item["fill"]));
    else
        fillEditor_->setText(QString());
    // Setting the anchor first and then moving with KeepAnchor rebuilds the selection and its
    // direction. Anchor 2 and cursor 7 select five characters; were the text only 5 long, the
    // cursor would be clamped and the selection would run from 2 to 5.
    if (remembered) {
        QTextCursor cursor = textEditor_->textCursor();
        const int length = textEditor_->toPlainText().size();
        cursor.setPosition(std::min(remembered->anchor, length));
        cursor.setPosition(std::min(remembered->cursor, length), QTextCursor::KeepAnchor);
        textEditor_->setTextCursor(cursor);
        fillEditor_->setCursorPosition(remembered->fill_cursor);
    }
    loading_form_ = false;

    // An unconfirmed request concerns the whole window, so its banner stays while the user looks
    // at other objects. Otherwise the banner is rebuilt for this row: a draft based on revision 4
    // shows a conflict when the latest context says 5, even if it had none when stored.
    if (!_uncertain) {
        _conflicted = false;
        conflict_content_.reset();
        _conflict_banner->hide();
        if (remembered && (remembered->conflicted || remembered->context != latest)) {
            show_conflict(remembered->message.is_empty()
                              ? talvenor::tr(QStringLiteral(
                                    "보관된 초안 이후 다른 변경이 반영됐습니다. 이전 기준을 "
                                    "보존했으며 최신 내용 확인 전에는 적용하지 않습니다."))
                              : remembered->message);
        }
    }
    _preview->highlight(outline_of(_selected_item));
    if (!syncing_canvas_) _canvas->select_only(id);
    _update_form();
}

// Text is compared exactly and only for items that take text, so a trailing space is a change.
// Fill is trimmed first: " #172a31 " equals a stored "#172a31". An edit typed back to its original
// value counts as no change.
bool MainWindow::form_has_changes() const {
    if (!_selected_item.is_object()) return false;
    const QString baseText = text_of(_selected_item.value("text", Json()));
    const QString baseFill = text_of(_selected_item.value("fill", Json()));
    if (item_takes_text(_selected_item) && textEditor_->toPlainText() != baseText) return true;
    return fillEditor_->text().trimmed() != baseFill;
}

void MainWindow::on_form_changed() {
    if (loading_form_) return;
    _draft_dirty = form_has_changes();
    // The id stands for one exact content. After any further typing the next submit needs a fresh
    // one, or different work would go out under an id that may already have been sent.
    _draft_request_id.clear();
    // Typing back to the original drops the stored copy as well; left there, it would come back as
    // a draft the next time this row is selected.
    if (!_draft_dirty && _active_draft_key) {
        _drafts.erase(*_active_draft_key);
        update_recovery_button();
    }
    _update_form();
    _update_ai_control();
}

// Derives every enabled state and the hint from the current flags and stores no decision of its
// own, so it can be called after any change. When the mode has its own document editor, the text
// and fill form is switched off and the shared actions follow that editor instead.
void MainWindow::_update_form() {
    const QString& mode = _state.mode;
    const bool hasPlace = !_state.root.isEmpty() || _state.sid;
    if (DocumentEditor* editor = editor_for(mode)) {
        textEditor_->setEnabled(false);
        fillEditor_->setEnabled(false);
        applyEditButton_->setEnabled(false);
        const char* hint =
            mode == QLatin1String("pixel") ? "도트 편집은 가운데 캔버스에서 진행합니다."
            : mode == QLatin1String("music") ? "음표·트랙 편집은 가운데 피아노롤에서 진행합니다."
                                             : "클립 편집은 가운데 파형 타임라인에서 진행합니다.";
        edit_hint_->setText(talvenor::tr(QString::fromUtf8(hint)).text());
        const bool editable = _state.editable && !_busy && !_uncertain;
        _apply_action->setEnabled(editable && editor->can_submit());
        // Saving and history wait until the editor's draft has been applied or dropped, whereas
        // Apply needs a draft that can be submitted.
        for (QAction* a : {_save, _undo, _redo}) a->setEnabled(editable && !editor->has_draft());
        for (QAction* a : {_new, _open}) a->setEnabled(!_busy && !_uncertain);
        _update_ai_control();
        return;
    }
    // A truncated item carries only part of its text. Submitting from here would replace the full
    // text with that part, so both fields are locked. Only a real boolean true counts.
    const bool truncated = _selected_item.is_object() &&
                           _selected_item.value("text_truncated", Json(false)) == Json(true);
    const bool formEditable =
        _state.editable && _selected_item.is_object() && !_busy && !_uncertain && !truncated;
    const bool takesText = item_takes_text(_selected_item);
    textEditor_->setEnabled(formEditable && takesText);
    // Bound, not set: a language switch must re-render it even in modes where
    // this form is not refreshed again.
    bind_text(textEditor_,
              takesText ? QStringLiteral("문구를 입력하세요.")
                        : QStringLiteral("텍스트 객체를 선택하세요."),
              kSetPlaceholderText);
    fillEditor_->setEnabled(formEditable);
    const bool canvasDraft = _canvas->draft().has_draft();
    // Either half is enough. The form half needs an editable selected object, a real change and no
    // conflict; the canvas half needs neither a selected object nor a form free of conflict.
    // _submit_edit tests the canvas first, in line with this.
    const bool canApply = (formEditable && form_has_changes() && !_conflicted) ||
                          (_canvas->draft().can_submit() && !_uncertain);
    applyEditButton_->setEnabled(canApply);
    _apply_action->setEnabled(canApply);
    // An unconfirmed request needs no test of its own here, because show_conflict sets _conflicted
    // together with _uncertain.
    const bool history = _state.editable && !_busy && !_draft_dirty && !_conflicted && !canvasDraft;
    _undo->setEnabled(history);
    _redo->setEnabled(history);
    for (QAction* a : {_new, _open}) a->setEnabled(!_busy && !_uncertain);
    empty_new_->setEnabled(!_busy && !_uncertain);
    empty_open_->setEnabled(!_busy && !_uncertain);
    _save->setEnabled(_state.editable && !_busy && !_uncertain);
    // The most specific reason wins: a truncated object is explained before a read-only state, and
    // the usual advice appears only when neither applies.
    if (truncated)
        edit_hint_->setText(talvenor::tr(QStringLiteral("긴 문구의 일부만 표시 중입니다. 원본 "
                                                        "보호를 위해 이 객체의 편집을 제한합니다."))
                                .text());
    else if (!_state.editable && hasPlace)
        edit_hint_->setText(talvenor::tr(QStringLiteral("현재 상태는 읽기 전용입니다.")).text());
    else if (_selected_item.is_object())
        edit_hint_->setText(
            talvenor::tr(
                QStringLiteral(
                    "입력 후 변경 적용을 누르세요. Ctrl/⌘ + Enter로도 적용할 수 있습니다."))
                .text());
    else
        edit_hint_->setText(
            talvenor::tr(QStringLiteral("객체를 선택하면 문구와 칠을 수정할 수 있습니다.")).text());
    // Has to come last. While the AI control is pausing it switches Apply off again, and the
    // setEnabled calls above would undo that if they ran afterwards.
    _update_ai_control();
}

// Submits one kind of draft per call: the mode's editor, else the canvas, else the typed form. The
// form path sends the id and only the fields that differ, so a changed text with an untouched fill
// leaves "fill" out of the request.
void MainWindow::_submit_edit() {
    if (DocumentEditor* editor = editor_for(_state.mode)) {
        editor->submit_draft();
        return;
    }
    // Drawn changes go first; typed text and fill follow with the next Apply.
    if (_canvas->draft().can_submit() && !_uncertain) {
        _canvas->submit_draft();
        return;
    }
    const bool truncated = _selected_item.is_object() &&
                           _selected_item.value("text_truncated", Json(false)) == Json(true);
    // Repeats the conditions behind the Apply button, so that a call arriving by another way is
    // held to the same rules. An unconfirmed request is covered by _conflicted.
    if (_busy || _conflicted || !_state.editable || !_selected_item.is_object() || truncated)
        return;
    Json request{{"id", _selected_item.value("id", Json())}};
    const QString baseText = text_of(_selected_item.value("text", Json()));
    const QString baseFill = text_of(_selected_item.value("fill", Json()));
    if (item_takes_text(_selected_item) && textEditor_->toPlainText() != baseText)
        request["text"] = textEditor_->toPlainText().toStdString();
    const QString fill = fillEditor_->text().trimmed();
    if (fill != baseFill) {
        // Exactly six hex digits are accepted, in either case: "#172A31" passes while "#fff",
        // "172a31" and "None" are refused. A refusal sends nothing and leaves the draft as typed.
        static const QRegularExpression hex(QStringLiteral("^#[0-9a-fA-F]{6}$"));
        if (fill != QLatin1String("none") && !hex.match(fill).hasMatch()) {
            show_error(talvenor::tr(
                QStringLiteral("칠은 #RRGGBB(예: #172a31) 또는 none으로 입력하세요.")));
            fillEditor_->setFocus();
            return;
        }
        request["fill"] = fill.toStdString();
    }
    // The id is put in unconditionally, so a size of one means that neither text nor fill was
    // added.
    if (request.size() == 1) {
        set_status(talvenor::tr(QStringLiteral("변경 내용이 없습니다.")));
        return;
    }
    // The context is the one the draft began with, not the latest, so the request names the
    // revision the user was really editing. The id is created once and kept until the content
    // changes; sending the same draft again repeats the same id.
    if (_draft_context.is_object()) {
        if (_draft_request_id.isEmpty()) _draft_request_id = new_uuid4();
        Json edit = _draft_context;
        edit["request_id"] = _draft_request_id.toStdString();
        request["edit"] = edit;
    }
    Q_EMIT edit_requested(request);
}

// Forgets the active draft and each conflict flag but leaves the editor contents, the context and
// the active key alone. Callers refresh or reload the form afterwards.
void MainWindow::accept_edit() {
    if (_active_draft_key) _drafts.erase(*_active_draft_key);
    _draft_dirty = false;
    _draft_request_id.clear();
    _conflicted = false;
    _uncertain = false;
    conflict_content_.reset();
    _conflict_banner->hide();
    update_recovery_button();
}

// The key tells whose request was confirmed. "vector-canvas" in slot 0 passes slot 3 on to the
// canvas; any other key removes that object's draft. If the user has moved to another object
// meanwhile, its typed work stays. Without a key only the uncertainty ends and no draft is
// touched.
void MainWindow::complete_mutation(const std::optional<DraftKey>& draft_key) {
    if (draft_key && (*draft_key)[0] == QLatin1String("vector-canvas")) {
        _canvas->complete_mutation((*draft_key)[3]);
    } else if (draft_key) {
        _drafts.erase(*draft_key);
        if (_active_draft_key && *draft_key == *_active_draft_key) {
            accept_edit();
            _update_form();
            return;
        }
    }
    update_recovery_button();
    end_uncertainty();
    _update_form();
}

void MainWindow::end_uncertainty() {
    if (!_uncertain) return;
    // Cleared before the call to show_conflict below, which ignores an ordinary conflict for as
    // long as _uncertain is set.
    _uncertain = false;
    const RememberedDraft* remembered = nullptr;
    if (_active_draft_key) {
        const auto found = _drafts.find(*_active_draft_key);
        if (found != _drafts.end()) remembered = &found->second;
    }
    _conflicted = remembered && remembered->conflicted;
    if (_conflicted) {
        const LocalizedText message =
            remembered->message.is_empty()
                ? talvenor::tr(QStringLiteral("초안의 기준과 최신 상태가 다릅니다."))
                : remembered->message;
        show_conflict(message);
    } else {
        conflict_content_.reset();
        _conflict_banner->hide();
    }
    _update_form();
}

void MainWindow::show_conflict(const LocalizedText& message, bool uncertain) {
    // An unconfirmed request outranks an ordinary conflict, whose message would hide the retry
    // button and lose the way to check the result. The reverse is allowed: an uncertain message
    // replaces any banner.
    if (_uncertain && !uncertain) return;
    _conflicted = true;
    _uncertain = uncertain;
    conflict_content_ = message;
    conflict_message_->setText(message.render());
    retry_button_->setVisible(uncertain);
    bind_text(reload_button_, uncertain ? QStringLiteral("재전송 없이 초안 버리고 최신 결과 읽기")
                                        : QStringLiteral("초안 버리고 최신 내용 읽기"));
    update_recovery_button();
    _conflict_banner->show();
    _update_form();
}

void MainWindow::place_conflict_banner(bool in_inspector) {
    // The music and audio editors hide the inspector, and an unconfirmed change
    // there must still offer its check and discard actions.
    QBoxLayout* to = in_inspector ? inspector_layout_ : central_layout_;
    QBoxLayout* from = in_inspector ? central_layout_ : inspector_layout_;
    if (to->indexOf(_conflict_banner) >= 0) return;
    // isHidden reads the banner's own flag. isVisible would also be false whenever a parent is
    // hidden, and show_panels hides the inspector before it calls this, so a banner in use would
    // be taken for a hidden one.
    const bool shown = !_conflict_banner->isHidden();
    from->removeWidget(_conflict_banner);
    // Under the read-only reason in the inspector; under the error banner in the column.
    const int at = in_inspector ? to->indexOf(readOnlyReason_) + 1 : to->indexOf(errorBanner_) + 1;
    // indexOf gives -1 for a widget that is not in the layout, so the position then becomes 0 and
    // the banner goes first.
    to->insertWidget(at, _conflict_banner);
    // Moving a widget to a new parent can hide it in Qt, so the state read before the move is
    // applied again.
    _conflict_banner->setVisible(shown);
}

void MainWindow::load_form_for_current_row() {
    on_object_current(objectTree_->currentItem());
}

// With _input_pending set, only the uncertainty is ended and object drafts survive. Otherwise the
// active form draft and the canvas draft are dropped for good.
void MainWindow::reload_draft() {
    if (_input_pending) {
        complete_mutation(std::nullopt);
        _input_pending = false;
        Q_EMIT draft_reload_requested();
        return;
    }
    // Must precede the form reload, whose first step is remember_draft. With _draft_dirty still
    // set, the discarded text would be stored again and loaded straight back.
    accept_edit();
    _canvas->discard_draft(true);
    load_form_for_current_row();
    Q_EMIT draft_reload_requested();
}

// Shows a read-only list of what is kept in _drafts and in the recovery copy. Storing the form
// first makes sure the text being typed right now is included.
void MainWindow::show_draft_backup() {
    remember_draft();
    struct Copy {
        QString root, sid, doc, rev, id, text, fill;
        bool operator==(const Copy&) const = default;
    };
    std::vector<Copy> copies;
    // The same work can sit in both places, because set_state stores the draft before it makes the
    // recovery copy. Only copies equal in all seven fields are merged; a different revision keeps
    // both.
    auto add = [&copies](Copy c) {
        if (std::find(copies.begin(), copies.end(), c) == copies.end()) copies.push_back(c);
    };
    // Null or missing values become empty, strings lose their JSON quotes and numbers are written
    // out, so a base_rev of 12 reads "12".
    auto ctx = [](const Json& edit, const char* k) {
        const Json v = edit.is_object() ? edit.value(k, Json()) : Json();
        return v.is_null()     ? QString()
               : v.is_string() ? text_of(v)
                               : QString::fromStdString(v.dump());
    };
    for (const auto& [key, draft] : _drafts)
        add({key[0], ctx(draft.context, "sid"), ctx(draft.context, "doc"),
             ctx(draft.context, "base_rev"), key[3], draft.text, draft.fill});
    if (_draft_backup) {
        // Read through a const reference, so these lookups cannot add a missing key. set_state and
        // render_objects both write all five keys, and a new writer of the copy must do the same.
        const Json& b = *_draft_backup;
        add({text_of(b["root"]), ctx(b["edit"], "sid"), ctx(b["edit"], "doc"),
             ctx(b["edit"], "base_rev"), text_of(b["id"]), text_of(b["text"]), text_of(b["fill"])});
    }
    if (copies.empty()) return;
    QStringList sections;
    for (const Copy& c : copies) {
        QString section;
        if (copies.size() > 1)
            section = tr_values(QStringLiteral("프로젝트: {value0}\n세션: {value1}\n문서 {value2} "
                                               "· r{value3} · 객체 {value4}\n\n"),
                                {c.root, c.sid, c.doc, c.rev, c.id})
                          .text();
        section += c.text + talvenor::tr(QStringLiteral("\n\n칠: ")).text() + c.fill;
        sections << section;
    }
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("draftBackupDialog"));
    dialog.setWindowTitle(
        talvenor::tr(QStringLiteral("보관된 초안과 회수 사본 · 읽기 전용")).text());
    dialog.resize(500, 320);
    auto* layout = new QVBoxLayout(&dialog);
    auto* line = new QLabel(&dialog);
    line->setWordWrap(true);
    // Stops the label from guessing at rich text, so markup characters would be shown literally.
    line->setTextFormat(Qt::PlainText);
    line->setText(tr_values(QStringLiteral("{value0}개 사본 · 현재 문서의 적용 여부는 이력에서 "
                                           "확인하세요. 앱을 종료하면 보관 내용은 사라집니다."),
                            {int(copies.size())})
                      .text());
    auto* text = new QPlainTextEdit(&dialog);
    text->setReadOnly(true);
    text->setPlainText(
        sections.join(QStringLiteral("\n\n") + QString(8, QChar(0x2500)) + QStringLiteral("\n\n")));
    auto* close = new QPushButton(talvenor::tr(QStringLiteral("닫기")).text(), &dialog);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    layout->addWidget(line);
    layout->addWidget(text, 1);
    layout->addWidget(close, 0, Qt::AlignRight);
    dialog.exec();
}

// Puts the panel at the placeholder's index, which keeps the other tab positions that the state
// code addresses by number. Qt's removeTab does not delete the page, hence the explicit delete.
// The member then points to the new panel, so a second call would delete and replace that one.
void MainWindow::set_recording_panel(QWidget* panel, std::function<bool()> has_unsubmitted_prompt) {
    const int index = inspector_tabs_->indexOf(recording_placeholder_);
    const QString title = inspector_tabs_->tabText(index);
    inspector_tabs_->removeTab(index);
    delete recording_placeholder_;
    recording_placeholder_ = panel;
    inspector_tabs_->insertTab(index, panel, title);
    inspector_tabs_->set_tab_title(index, title);
    recording_prompt_pending_ = std::move(has_unsubmitted_prompt);
}

// _draft_dirty is tested beside _drafts because fresh typing reaches _drafts only through
// remember_draft. The prompt callback is checked before the call, since calling an empty
// std::function throws.
bool MainWindow::has_unapplied_drafts() const {
    if (_draft_dirty || !_drafts.empty() || _draft_backup || _uncertain) return true;
    if (_input_panel->_dirty || !_input_panel->_context_drafts.empty()) return true;
    if (recording_prompt_pending_ && recording_prompt_pending_()) return true;
    for (DocumentEditor* e : {_pixel_editor, _music_editor, _audio_editor})
        if (e->has_draft()) return true;
    if (_canvas->draft().has_draft()) return true;
    return false;
}

}  // namespace talvenor

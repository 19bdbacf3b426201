// Rendering of the state record: lines, history, preview, objects, findings,
// status, and which actions are available.
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>

#include "base/text_cut.h"
#include "shell/button_rows.h"
#include "shell/fitted_tabs.h"
#include "ui/ai_control_panel.h"
#include "ui/document_editor.h"
#include "ui/input_panel.h"
#include "ui/main_window.h"
#include "ui/preview_view.h"
#include "ui/vector_canvas.h"

namespace talvenor {

namespace {
// The data slot in which rows carry what they stand for: a revision number in the history, an
// object id in the object list, and a list of ids in the findings.
constexpr int kUserRole = Qt::UserRole;

// Strings come without quotes, null becomes an empty string, and anything else is written as JSON,
// so a numeric id 7 becomes "7".
QString json_text(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return {};
    return QString::fromStdString(v.dump());
}

// Empty unless the document has a string id, so callers can use isEmpty to ask whether a document
// is identified.
QString doc_id(const StateRecord& s) {
    return s.doc.is_object() && s.doc.contains("id") && s.doc["id"].is_string()
               ? json_text(s.doc["id"])
               : QString();
}

// Whole floating-point values lose their decimal part: 640.0 becomes "640", where a JSON dump
// would give "640.0". Anything that is not a number falls back to json_text.
QString number_text(const Json& v) {
    if (v.is_number_integer()) return QString::number(v.get<long long>());
    if (v.is_number()) return QString::number(v.get<double>());
    return json_text(v);
}

QString one_line(QString s) {
    return s.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Leaves a widget alone when its text already matches, since setting the same text again can reset
// things such as a cursor or selection.
template <typename Setter>
void set_if_changed(const QString& current, const QString& wanted, Setter set) {
    if (current != wanted) set(wanted);
}
}  // namespace

// The null characters keep the parts apart. Without them root "ab" with session "c" would equal
// root "a" with session "bc", and a change of document could go unnoticed.
QString MainWindow::identity_text() const {
    return _state.root + QChar(0) + _state.sid.value_or(QString()) + QChar(0) + doc_id(_state);
}

// Replaces the whole state and redraws from it. Whatever describes the old state must be taken
// before the assignment to _state: the draft key, the identity, and the object id in the form.
// After that come the draft rescue, the labels, the preview and editors, and the object list. The
// conflict checks follow the list because filling it can reload the form and change the draft
// flags, and the action states come last because they depend on all of it.
void MainWindow::set_state(const StateRecord& state) {
    remember_draft();
    const QString previousIdentity = identity_text();
    const QString previousRoot = _state.root;
    const QString previousDoc = doc_id(_state);
    const QString shownId = selectedId_->text();
    // True while the window has had no root, session or document. Typed text is then not copied on
    // the first change of identity, as it belonged to no document.
    const bool firstState = !_state.sid && _state.root.isEmpty() && doc_id(_state).isEmpty();
    _state = state;
    const bool identityChanged = identity_text() != previousIdentity;
    // A new session on the same document (the page's own writer has just
    // started, or another one took over) keeps the chosen object in sight.
    const bool sameDocument =
        !previousDoc.isEmpty() && previousRoot == _state.root && previousDoc == doc_id(_state);

    // The first state seen for a session and document becomes the saved baseline. Later states of
    // the same pair leave it alone: opened at revision 3, revision 4 counts as unsaved until
    // mark_saved moves the baseline.
    if (const auto sig = document_signature())
        if (!saved_signature_ || saved_signature_->sid != sig->sid ||
            saved_signature_->doc != sig->doc)
            saved_signature_ = sig;

    if (identityChanged) {
        // The editors still hold the old text here, so it is copied with the old root, object id
        // and context before the draft fields are cleared. There is one slot, and a later copy
        // replaces it.
        if (_draft_dirty && !firstState) {
            _draft_backup = Json{{"root", previousRoot.toStdString()},
                                 {"id", shownId.toStdString()},
                                 {"text", textEditor_->toPlainText().toStdString()},
                                 {"fill", fillEditor_->text().toStdString()},
                                 {"edit", _draft_context}};
        }
        _draft_dirty = false;
        _draft_context = Json();
        _draft_request_id.clear();
        _active_draft_key.reset();
        _conflicted = false;
        // Has to be cleared before show_conflict below, which would otherwise refuse the ordinary
        // message and leave the old request's state in force.
        _uncertain = false;
        conflict_content_.reset();
        _conflict_banner->hide();
        if (_draft_backup)
            show_conflict(
                talvenor::tr(QStringLiteral("문서 또는 세션이 바뀌었습니다. 이전 초안은 별도로 "
                                            "보관했으며 새 문서에 적용하지 않습니다.")));
    }

    const QString title = _state.title.isEmpty()
                              ? talvenor::tr(QStringLiteral("프로젝트 없음")).text()
                              : _state.title;
    setWindowTitle(tr_values(QStringLiteral("{value0} — 탈베노르"), {title}).text());
    set_if_changed(projectTitle_->text(), title,
                   [this](const QString& t) { projectTitle_->setText(t); });
    // Setting the path again on each state would move the cursor, so it is done only on change.
    // Position 0 then shows the start of a long path instead of its end.
    if (projectRoot_->text() != _state.root) {
        projectRoot_->setText(_state.root);
        projectRoot_->setCursorPosition(0);
    }
    projectRoot_->setToolTip(safe_tip(_state.root));

    if (_state.sid) {
        // A connection value other than these three leaves the second line of the label empty.
        QString wording;
        if (_state.connection == QLatin1String("owned"))
            wording = talvenor::tr(QStringLiteral("앱에서 편집 중")).text();
        else if (_state.connection == QLatin1String("attached"))
            wording = talvenor::tr(QStringLiteral("공유 편집 연결")).text();
        else if (_state.connection == QLatin1String("readonly"))
            wording = talvenor::tr(QStringLiteral("읽기 전용")).text();
        session_line_->setText(
            tr_values(QStringLiteral("세션: {value0}\n{value1}"), {*_state.sid, wording}).text());
        session_line_->setToolTip(safe_tip(*_state.sid));
    } else {
        session_line_->setText(talvenor::tr(QStringLiteral("열린 세션이 없습니다.")).text());
        session_line_->setToolTip(QString());
    }

    // Canvas line.
    QString geometry;
    const Json canvas = _state.doc.is_object() ? _state.doc.value("canvas", Json()) : Json();
    // Only a pair is taken as a size: [640, 480] gives "640 × 480 px", and any other shape gives
    // no size.
    if (canvas.is_array() && canvas.size() == 2)
        geometry = number_text(canvas[0]) + QStringLiteral(" × ") + number_text(canvas[1]) +
                   QStringLiteral(" px");
    // Music and audio replace the canvas size with counts summed over the tracks. Three tracks
    // with 10, 0 and 5 notes read as 3 tracks and 15 notes.
    if (_state.mode == QLatin1String("music") && _state.music) {
        int notes = 0;
        for (const auto& t : _state.music->tracks) notes += int(t.notes.size());
        geometry = tr_values(QStringLiteral("{value0}개 트랙 · {value1}개 음표"),
                             {int(_state.music->tracks.size()), notes})
                       .text();
    } else if (_state.mode == QLatin1String("audio") && _state.audio) {
        int clips = 0;
        for (const auto& t : _state.audio->tracks) clips += int(t.clips.size());
        geometry = tr_values(QStringLiteral("{value0}개 트랙 · {value1}개 클립"),
                             {int(_state.audio->tracks.size()), clips})
                       .text();
    }
    const Json rev = _state.doc.is_object() ? _state.doc.value("rev", Json()) : Json();
    QStringList canvasParts;
    if (!geometry.isEmpty()) canvasParts << geometry;
    // With a size and a revision the line reads like "640 × 480 px  ·  r12". If both are missing,
    // the plain canvas caption is used.
    if (!rev.is_null()) canvasParts << QStringLiteral("r") + number_text(rev);
    canvas_line_->setText(canvasParts.isEmpty() ? talvenor::tr(QStringLiteral("캔버스")).text()
                                                : canvasParts.join(QStringLiteral("  ·  ")));

    // Read-only line.
    const bool hasPlace = !_state.root.isEmpty() || _state.sid;
    // An empty window is not editable either, but it gets no read-only label because there is
    // nothing to edit. A given reason shows the label in any case.
    const bool readOnly = hasPlace && !_state.editable;
    if (readOnly || _state.read_only_reason) {
        QString text = talvenor::tr(QStringLiteral("읽기 전용")).text();
        if (_state.read_only_reason)
            text += QStringLiteral(" · ") + _state.read_only_reason->render();
        readOnlyReason_->setText(text);
        readOnlyReason_->show();
    } else {
        readOnlyReason_->hide();
    }

    render_history(_state.revisions, rev);

    // Preview (keep what is shown while the writer is still writing a revision).
    const bool waiting = !_state.snapshot_ready && !identityChanged && _state.sid.has_value();
    bool previewLoaded = stack_->currentWidget() == _preview;
    if (!waiting) {
        // The result says whether an image could be loaded; if not, the empty page is shown in
        // place of the preview.
        previewLoaded = _preview->set_image(_state.current_png_data, identityChanged, canvas);
        stack_->setCurrentWidget(previewLoaded ? static_cast<QWidget*>(_preview) : emptyState_);
    }
    if (hasPlace) {
        emptyTitle_->setText(talvenor::tr(QStringLiteral("미리보기가 없습니다")).text());
        emptyBody_->setText(
            talvenor::tr(QStringLiteral("이력을 선택하거나 새로고침을 눌러 미리보기를 확인하세요."))
                .text());
    } else {
        emptyTitle_->setText(talvenor::tr(QStringLiteral("새 프로젝트를 시작하세요")).text());
        emptyBody_->setText(
            talvenor::tr(QStringLiteral("새 캔버스를 만들거나 저장된 프로젝트·번들을 여세요."))
                .text());
    }
    // Overrides the texts chosen above: an image is named in the state but could not be shown,
    // which is a different message from having none.
    if (_state.current_png && !previewLoaded) {
        emptyTitle_->setText(talvenor::tr(QStringLiteral("미리보기를 읽을 수 없습니다")).text());
        emptyBody_->setText(
            talvenor::tr(QStringLiteral("이미지 파일을 확인한 뒤 새로고침하세요. 프로젝트의 다른 "
                                        "정보는 계속 확인할 수 있습니다."))
                .text());
    }

    // The kind's editor.
    const struct {
        const char* mode;
        DocumentEditor* editor;
        const char* label;
    } editors[] = {{"pixel", _pixel_editor, "2D · 도트"},
                   {"music", _music_editor, "연주 · 뮤직"},
                   {"audio", _audio_editor, "음성 · 사운드"}};
    // The canvas holds items only in modes without their own editor. In the other modes it is
    // emptied when the identity changes, so it cannot keep shapes of the previous document.
    if (!editor_for(_state.mode))
        _canvas->set_items(_state.items, _state.edit_context, _state.editable);
    else if (identityChanged)
        _canvas->set_items(Json::array(), Json(), false);
    // The active editor goes on top of the stack after the preview was chosen above, so it wins.
    // The other editors are reset only when the identity changes and otherwise keep what they
    // hold.
    for (const auto& e : editors) {
        if (_state.mode == QLatin1String(e.mode)) {
            e.editor->set_state(_state, _state.edit_context, _state.editable);
            stack_->setCurrentWidget(e.editor);
            zoom_label_->setText(talvenor::tr(QString::fromUtf8(e.label)).text());
        } else if (identityChanged) {
            e.editor->set_state(StateRecord{}, _state.edit_context, false);
        }
    }
    // Modes other than audio and music, pixel included, select the first row.
    domainList_->setCurrentRow(_state.mode == QLatin1String("audio")   ? 3
                               : _state.mode == QLatin1String("music") ? 4
                                                                       : 0);
    show_panels();

    // The list is left as it is while waiting, like the preview. The shown object stays selected
    // across ordinary updates and when only the session changed on the same document; any other
    // change of identity clears the selection.
    if (!waiting)
        render_objects(_state.items, identityChanged && !sameDocument ? QString() : shownId);
    // Repeated on purpose: render_objects may have gone through on_object_current, which hides the
    // banner and clears _conflicted for the newly loaded row.
    if (identityChanged && _draft_backup)
        show_conflict(
            talvenor::tr(QStringLiteral("문서 또는 세션이 바뀌었습니다. 이전 초안은 별도로 "
                                        "보관했으며 새 문서에 적용하지 않습니다.")));
    // One differing value is enough. A draft begun at base_rev 7 conflicts once the state says 8,
    // and Apply stays off until the user deals with it. A context that is null or empty on either
    // side gives nothing to compare, so no conflict is raised.
    if (_draft_dirty && _draft_context.is_object() && _state.edit_context.is_object() &&
        !_state.edit_context.empty()) {
        for (const char* k : {"sid", "doc", "base_rev"})
            if (_draft_context.value(k, Json()) != _state.edit_context.value(k, Json())) {
                show_conflict(talvenor::tr(
                    QStringLiteral("입력 중 다른 변경이 반영됐습니다. 초안은 보존했으며 자동으로 "
                                   "적용하지 않습니다. 최신 내용을 확인한 뒤 다시 편집하세요.")));
                break;
            }
    }
    render_findings(_state.findings);

    // Known status words get a translated sentence, other text is shown as it came, and an empty
    // status depends on whether a project is open. remote_busy is checked for its type first
    // because get<bool> throws on other types.
    if (_state.status == QLatin1String("closed")) {
        set_status(
            talvenor::tr(QStringLiteral("연결 종료 · 저장된 화면과 이력을 확인할 수 있습니다.")));
    } else if (_state.status == QLatin1String("active")) {
        if (_state.remote_busy.is_boolean() && _state.remote_busy.get<bool>())
            set_status(talvenor::tr(QStringLiteral("다른 변경을 처리하고 있습니다.")));
        else if (_state.connection == QLatin1String("attached"))
            set_status(talvenor::tr(QStringLiteral("공유 편집 연결 · 저장된 변경을 반영합니다.")));
        else
            set_status(talvenor::tr(QStringLiteral("저장된 변경을 반영합니다.")));
    } else if (!_state.status.isEmpty()) {
        set_status(LocalizedText::plain(_state.status));
    } else {
        set_status(_state.root.isEmpty()
                       ? talvenor::tr(QStringLiteral("프로젝트를 만들거나 여세요."))
                       : talvenor::tr(QStringLiteral("준비되었습니다.")));
    }
    // Comes after the conflict checks, since the undo, redo and Apply states depend on the flags
    // those set.
    _update_actions();
}

// Rows are kept by revision number and reused, so an update touches only what changed. Entries
// without an integer "rev" are skipped, and if a number occurs twice the later entry wins.
void MainWindow::render_history(const Json& revisions, const Json& current_rev) {
    std::map<qint64, QString> entries;
    if (revisions.is_array())
        for (const Json& entry : revisions) {
            if (!entry.is_object() || !entry.contains("rev") || !entry["rev"].is_number_integer())
                continue;
            const Json summary = entry.value("summary", Json());
            QString text = summary.is_string() ? json_text(summary) : QString();
            if (text.isEmpty()) text = talvenor::tr(QStringLiteral("저장된 상태")).text();
            // Who made the revision: the person, or the agent by its name.
            const Json actor = entry.value("actor", Json());
            const Json client = entry.value("client", Json());
            // Stays empty for other actors, in which case the row shows the summary alone. An
            // agent without a client name is shown just as AI.
            QString who;
            if (actor == "human")
                who = talvenor::tr(QStringLiteral("사람")).text();
            else if (actor == "agent")
                who = client.is_string() && !client.get<std::string>().empty()
                          ? tr_values(QStringLiteral("AI {value0}"), {one_line(json_text(client))})
                                .text()
                          : talvenor::tr(QStringLiteral("AI")).text();
            if (!who.isEmpty()) text = who + QStringLiteral(" · ") + text;
            entries[entry["rev"].get<qint64>()] = text;
        }
    {
        // Rebuilding moves the current row, and without the block that could reach
        // on_history_current and ask for a revision the user never picked.
        const QSignalBlocker block(revisionList_);
        for (auto it = history_by_rev_.begin(); it != history_by_rev_.end();) {
            if (!entries.count(it->first)) {
                revisionList_->removeItem(it->second);
                it = history_by_rev_.erase(it);
            } else {
                ++it;
            }
        }
        int position = 0;
        // The map is sorted by number, so walking it backwards puts the newest on top: revisions
        // 1, 2 and 3 land at positions 2, 1 and 0.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it, ++position) {
            // A reference into the map: an unknown revision creates a null entry, and the new row
            // assigned below is stored there directly.
            ButtonRow*& row = history_by_rev_[it->first];
            if (!row) {
                row = new ButtonRow;
                row->setData(0, kUserRole, it->first);
            }
            QString summary = one_line(it->second);
            // The row shows at most 100 code points on a single line, while the tooltip is built
            // from the full text with its line breaks.
            summary = elided_code_points(summary, 100);
            const QString text = QStringLiteral("r%1 · %2").arg(it->first).arg(summary);
            if (row->text(0) != text) row->setText(0, text);
            const QString tip = safe_tip(QStringLiteral("r%1\n%2").arg(it->first).arg(it->second));
            if (row->toolTip(0) != tip) row->setToolTip(0, tip);
            // Only a row that is not yet at its place is inserted, so an unchanged history moves
            // nothing.
            if (revisionList_->row(row) != position) revisionList_->insertItem(position, row);
        }
        // Stays null when the state names no revision or one that is not listed, which clears the
        // selection.
        ButtonRow* current = nullptr;
        if (current_rev.is_number_integer()) {
            // A past revision selection shows that revision as current.
            const auto found = history_by_rev_.find(current_rev.get<qint64>());
            if (found != history_by_rev_.end()) current = found->second;
        }
        revisionList_->setCurrentItem(current);
    }
    history_hint_->setText(
        entries.empty()
            ? talvenor::tr(QStringLiteral("저장된 이력이 없습니다.")).text()
            : tr_values(QStringLiteral("{value0}개 상태 · 선택하면 미리보기를 표시합니다."),
                        {int(entries.size())})
                  .text());
}

// Selections made while busy are dropped, not queued. The number comes from the row's data, not
// from its visible text.
void MainWindow::on_history_current(ButtonRow* current) {
    if (_busy || !current) return;
    Q_EMIT select_revision(current->data(0, kUserRole).toInt());
}

// Updates the list row by row and then decides what happens to the form. Items without an id are
// skipped. For a repeated id the first place and the last data count: a, b, a gives two rows, with
// the second a's data shown first.
void MainWindow::render_objects(const Json& items, const QString& keep_id) {
    std::map<QString, Json> byId;
    QStringList order;
    if (items.is_array())
        for (const Json& item : items) {
            if (!item.is_object()) continue;
            const QString id = json_text(item.value("id", Json()));
            if (id.isEmpty()) continue;
            if (!byId.count(id)) order << id;
            byId[id] = item;
        }
    {
        // With signals blocked, setting the current item does not load the form. That choice is
        // made explicitly below, where a draft in progress can be spared.
        const QSignalBlocker block(objectTree_);
        for (auto it = tree_by_id_.begin(); it != tree_by_id_.end();) {
            if (!byId.count(it->first)) {
                objectTree_->removeItem(it->second);
                it = tree_by_id_.erase(it);
            } else {
                ++it;
            }
        }
        for (int position = 0; position < order.size(); ++position) {
            const QString& id = order.at(position);
            const Json& item = byId[id];
            ButtonRow*& row = tree_by_id_[id];
            if (!row) {
                row = new ButtonRow;
                row->setData(0, kUserRole, id);
            }
            QString kind = json_text(item.value("kind", Json()));
            if (kind.isEmpty()) kind = QStringLiteral("—");
            const Json text = item.value("text", Json());
            const Json fill = item.value("fill", Json());
            // A text that is present wins even when empty; the fill is shown only for items whose
            // text is null or missing.
            const QString detail = !text.is_null()   ? json_text(text)
                                   : !fill.is_null() ? json_text(fill)
                                                     : QString();
            if (row->text(0) != id) row->setText(0, id);
            if (row->text(1) != kind) row->setText(1, kind);
            if (row->text(2) != one_line(detail)) row->setText(2, one_line(detail));
            for (const auto& [column, tip] : {std::pair{0, id}, {1, kind}, {2, detail}})
                if (row->toolTip(column) != safe_tip(tip)) row->setToolTip(column, safe_tip(tip));
            if (objectTree_->row(row) != position) objectTree_->insertItem(position, row);
        }
        // Must be up to date before on_object_current runs further down, because it takes the new
        // item from this map.
        items_by_id_ = byId;
        item_order_ = order;
        const auto found = tree_by_id_.find(keep_id);
        objectTree_->setCurrentItem(found != tree_by_id_.end() ? found->second : nullptr);
    }
    object_count_->setText(
        order.isEmpty()
            ? talvenor::tr(QStringLiteral("객체가 없습니다.")).text()
            : tr_values(QStringLiteral("{value0}개 항목 · ID로 구분합니다."), {int(order.size())})
                  .text());

    const Json found = byId.count(keep_id) ? byId[keep_id] : Json();
    const QString formId = selectedId_->text();
    // The form holds unsubmitted work on the object being kept, so it is not reloaded; only its
    // enabled states are refreshed.
    if (_draft_dirty && !keep_id.isEmpty() && formId == keep_id) {
        if (found.is_null()) {
            // The object's row is gone, so no selection can bring this draft back to the form. A
            // copy goes into the recovery slot, and the conflict keeps Apply off.
            _draft_backup = Json{{"root", _state.root.toStdString()},
                                 {"id", formId.toStdString()},
                                 {"text", textEditor_->toPlainText().toStdString()},
                                 {"fill", fillEditor_->text().toStdString()},
                                 {"edit", _draft_context}};
            show_conflict(talvenor::tr(QStringLiteral(
                "선택한 객체가 제거됐습니다. 초안은 보존했으며 적용할 수 없습니다.")));
        }
        _update_form();
    } else if (found != _selected_item) {
        on_object_current(objectTree_->currentItem());
    } else {
        _selected_item = found;
        // The object is the same but the document may have moved on. A clean form follows along,
        // so after an update from revision 8 to 9 the next edit is based on 9. A dirty one keeps
        // the context it was started with.
        if (!_draft_dirty) _draft_context = latest_context();
        _preview->highlight(outline_of(found));
        _update_form();
    }
}

// Brings findings into one shape before drawing. The short names "sev" and "msg" win over the long
// ones, a missing level becomes "info", and ids that are not an array become an empty list, so the
// code below can rely on each field.
void MainWindow::render_findings(const Json& findings) {
    Json entries = Json::array();
    if (findings.is_array())
        for (const Json& f : findings) {
            if (!f.is_object()) continue;
            Json level = f.contains("sev")        ? f["sev"]
                         : f.contains("severity") ? f["severity"]
                                                  : Json("info");
            Json message = f.contains("msg")       ? f["msg"]
                           : f.contains("message") ? f["message"]
                                                   : Json("");
            entries.push_back(
                Json{{"level", level},
                     {"rule", f.value("rule", Json(""))},
                     {"message", message},
                     {"ids", f.contains("ids") && f["ids"].is_array() ? f["ids"] : Json::array()}});
        }
    // Equal findings are not drawn again. The stored rows are optional, so the first call goes on
    // even with an empty list and draws the placeholder.
    if (finding_rows_ && *finding_rows_ == entries) return;
    finding_rows_ = entries;
    // Taken from the entries, so the placeholder row added below is not counted in the tab title.
    const int realCount = int(entries.size());
    std::vector<std::array<QString, 3>> shown;
    std::vector<QStringList> ids;
    if (entries.empty()) {
        shown.push_back({talvenor::tr(QStringLiteral("정보")).text(), QString(),
                         talvenor::tr(QStringLiteral("표시할 검사 결과가 없습니다.")).text()});
        ids.emplace_back();
    }
    for (const Json& e : entries) {
        const QString raw = json_text(e["level"]);
        // A level outside the three known ones is shown as it came.
        QString level = raw;
        if (raw == QLatin1String("error"))
            level = talvenor::tr(QStringLiteral("오류")).text();
        else if (raw == QLatin1String("warning"))
            level = talvenor::tr(QStringLiteral("주의")).text();
        else if (raw == QLatin1String("info"))
            level = talvenor::tr(QStringLiteral("정보")).text();
        QStringList idList;
        for (const Json& id : e["ids"]) idList << json_text(id);
        shown.push_back({level, json_text(e["rule"]), json_text(e["message"])});
        ids.push_back(idList);
    }
    {
        const QSignalBlocker block(findingsTree_);
        // Rows carry no identity here, so they are only matched in number and then refilled: with
        // five rows and three findings the last two are removed.
        while (findingsTree_->count() > int(shown.size()))
            findingsTree_->removeItem(findingsTree_->item(findingsTree_->count() - 1));
        while (findingsTree_->count() < int(shown.size())) findingsTree_->addItem(new ButtonRow);
        for (int i = 0; i < int(shown.size()); ++i) {
            ButtonRow* row = findingsTree_->item(i);
            for (int c = 0; c < 3; ++c)
                if (row->text(c) != shown[i][c]) row->setText(c, shown[i][c]);
            // on_finding_activated reads these ids. The placeholder has an empty list, so
            // activating it does nothing.
            row->setData(0, kUserRole, ids[i]);
            // Rule, message and ids each get a line and empty parts are left out, so a finding
            // without a rule starts with its message.
            QStringList tipParts;
            for (const QString& part :
                 {shown[i][1], shown[i][2], ids[i].join(QStringLiteral(", "))})
                if (!part.isEmpty()) tipParts << part;
            const QString tip = safe_tip(tipParts.join(QLatin1Char('\n')));
            for (int c = 0; c < 3; ++c) row->setToolTip(c, tip);
        }
    }
    // The findings tab is addressed by its fixed index 1, so the tab order must stay as it is.
    inspector_tabs_->set_tab_title(
        1, tr_values(QStringLiteral("검사 결과 ({value0})"), {realCount}).text());
}

// Goes to the first of the finding's ids that is still in the list; ids of removed objects are
// passed over, and if none is left nothing happens. Signals are not blocked here, unlike in
// render_objects. The row must not be null.
void MainWindow::on_finding_activated(ButtonRow* row) {
    for (const QString& id : row->data(0, kUserRole).toStringList()) {
        const auto found = tree_by_id_.find(id);
        if (found == tree_by_id_.end()) continue;
        inspector_tabs_->setCurrentIndex(0);
        objectTree_->setCurrentItem(found->second);
        objectTree_->scrollToItem(found->second);
        return;
    }
}

// Remembers the wishes apart from what is shown, so an inspector hidden by music or audio comes
// back when the mode changes.
void MainWindow::set_panels_wanted(bool sidebar, bool inspector) {
    sidebar_wanted_ = sidebar;
    inspector_wanted_ = inspector;
    show_panels();
}

void MainWindow::show_panels() {
    const bool inspectorShown = inspector_wanted_ && _state.mode != QLatin1String("audio") &&
                                _state.mode != QLatin1String("music");
    sidebar_->setVisible(sidebar_wanted_);
    inspector_->setVisible(inspectorShown);
    // The text-and-fill form edits vector objects only.
    object_form_->setVisible(!editor_for(_state.mode));
    // Runs after the panels are switched, so the banner ends up in the column whenever the
    // inspector is hidden, for whatever reason.
    place_conflict_banner(inspectorShown);
}

// Goes through _update_actions, which also passes the flag on to the editors, the canvas and the
// panels.
void MainWindow::set_busy(bool busy) {
    _busy = busy;
    _update_actions();
}

// Keeps the message itself and not its rendered text, so render_error can produce it again later.
void MainWindow::show_error(const LocalizedText& message) {
    error_content_ = message;
    render_error();
    set_status(talvenor::tr(QStringLiteral("작업 오류가 있습니다. 위 메시지를 확인하세요.")));
}

// Needs error_content_ to be set, as it is read without a check. The banner is cut at 2500 code
// points, while the tooltip starts from the uncut text.
void MainWindow::render_error() {
    const QString text = error_content_->render();
    errorMessage_->setText(elided_code_points(text, 2500));
    errorMessage_->setToolTip(safe_tip(text));
    errorBanner_->show();
}

// Also remembers the message in status_content_, so it can be rendered again from its source.
void MainWindow::set_status(const LocalizedText& message) {
    status_content_ = message;
    const QString text = message.render();
    statusLabel_->setText(text);
    statusLabel_->setToolTip(safe_tip(text));
}

// Sets the actions from the state and ends with _update_form, which has the last word on new,
// open, save, undo and redo. A rule for those five that is changed only here would be overwritten.
void MainWindow::_update_actions() {
    // An id, a canvas or an open session is enough, so a session whose document has no id yet
    // still counts.
    const bool hasDocument = !doc_id(_state).isEmpty() ||
                             (_state.doc.is_object() && _state.doc.contains("canvas")) ||
                             _state.sid;
    const bool editable = _state.editable;
    const QString& mode = _state.mode;
    DocumentEditor* editor = editor_for(mode);
    const bool editorDraft = editor && editor->has_draft();
    _new->setEnabled(!_busy);
    _open->setEnabled(!_busy);
    empty_new_->setEnabled(!_busy);
    empty_open_->setEnabled(!_busy);
    _save->setEnabled(hasDocument && editable && !_busy);
    const bool history = hasDocument && editable && !_busy && !_draft_dirty && !_conflicted;
    _undo->setEnabled(history);
    _redo->setEnabled(history);
    const bool audioOrMusic = mode == QLatin1String("audio") || mode == QLatin1String("music");
    // For music and audio the image export also waits for unconfirmed requests and for a draft in
    // the editor; in the other modes only the offered format and the busy flag count.
    _export_png->setEnabled(_state.export_formats.contains(QStringLiteral("png")) && !_busy &&
                            (!audioOrMusic || (!_uncertain && !editorDraft)));
    _export_svg->setEnabled(_state.export_formats.contains(QStringLiteral("svg")) && !_busy);
    // These exports need the matching mode, an editable state and nothing pending, so a file is
    // not written while the editor still holds changes that were not applied.
    const auto modeExport = [&](const char* m) {
        return mode == QLatin1String(m) && editable && !_busy && !_uncertain && !editorDraft;
    };
    _export_pixel->setEnabled(modeExport("pixel"));
    _export_sheet->setEnabled(modeExport("pixel"));
    // Like the RGBA frame, a past revision's frame can leave as indices too.
    export_indexed_->setEnabled(mode == QLatin1String("pixel") && _state.pixel && !_busy);
    _export_midi->setEnabled(modeExport("music"));
    _export_music->setEnabled(modeExport("music"));
    _export_wav->setEnabled(modeExport("audio") || modeExport("music"));
    _refresh->setEnabled((!_state.root.isEmpty() || hasDocument) && !_busy);
    _install_engine->setEnabled(!_busy);
    _choose_engine->setEnabled(!_busy);
    revisionList_->setEnabled(!_busy);
    // The preview image decides only in modes without an editor; in the others the mode's own data
    // must be present.
    bool zoomable = _preview->has_image();
    if (mode == QLatin1String("audio"))
        zoomable = _state.audio != nullptr;
    else if (mode == QLatin1String("music"))
        zoomable = _state.music != nullptr;
    else if (mode == QLatin1String("pixel"))
        zoomable = _state.pixel != nullptr;
    for (QAction* a : {_zoom_in, _zoom_out, _fit, _actual}) a->setEnabled(zoomable);
    busy_label_->setVisible(_busy);
    busy_indicator_->setVisible(_busy);
    // The editors and the canvas learn the flag before _update_form runs, because it asks them
    // whether their drafts can be submitted.
    for (DocumentEditor* e : {_pixel_editor, _music_editor, _audio_editor}) e->set_busy(_busy);
    _canvas->set_busy(_busy);
    _update_form();
}

// Passes the current state, drafts and flags to the input panel and the AI control. It does not
// call _update_form, which itself ends with this call; doing so would loop.
void MainWindow::_update_ai_control() {
    _input_panel->set_state(_state, _busy, _uncertain);
    _ai_control->set_state(_state, _state.ai_control_available, has_unapplied_drafts(),
                           _busy || _uncertain);
    const bool pausing = _state.ai_control.is_object() &&
                         _state.ai_control.value("state", Json()) == Json("pausing");
    // Set in both directions, so the editors are released again once the pause is over.
    for (DocumentEditor* e : {_pixel_editor, _music_editor, _audio_editor})
        e->set_submit_blocked(pausing);
    // Only switches Apply off. Switching it on again is left to _update_form, which works out the
    // normal state before it comes here.
    if (pausing) {
        applyEditButton_->setEnabled(false);
        _apply_action->setEnabled(false);
    }
}

// A compact description of what would be saved: session, document, revision, context revision and
// the asset ids in their order. Two of them differ as soon as one part does. Without a session
// there is none.
std::optional<DocumentSignature> MainWindow::document_signature() const {
    if (!_state.sid) return std::nullopt;
    const Json& inputs = _state.image_inputs.data;
    Json assetIds = Json::array();
    if (inputs.is_object() && inputs.contains("assets") && inputs["assets"].is_array())
        for (const Json& a : inputs["assets"])
            if (a.is_object()) assetIds.push_back(a.value("asset_id", Json()));
    // A missing context revision counts as 0, so its first appearance with the value 0 is not
    // taken for a change.
    const Json contextRev = inputs.is_object() ? inputs.value("context_rev", Json(0)) : Json(0);
    return DocumentSignature{*_state.sid, doc_id(_state),
                             _state.doc.is_object() ? _state.doc.value("rev", Json()) : Json(),
                             contextRev, assetIds};
}

// Without a session nothing counts as unsaved. With a session but no baseline the document does
// count as unsaved.
bool MainWindow::has_unsaved_document() const {
    const auto sig = document_signature();
    return sig && (!saved_signature_ || !(*sig == *saved_signature_));
}

// A caller can pass a signature taken earlier: if revision 5 was saved while the state has moved
// to 6, the document still counts as unsaved. Without one the current state becomes the baseline.
void MainWindow::mark_saved(const std::optional<DocumentSignature>& signature) {
    saved_signature_ = signature ? signature : document_signature();
}

}  // namespace talvenor

// Image inputs: a picked local image is staged into the project on the
// user-interface thread (at most 32 MiB) and imported by the writer through a
// revision-bound `input` mutation on the writer worker; the AI context goes
// the same way. A preview the shared budget left out is verified on its own.
#include <QFile>

#include "controller/controller.h"
#include "store/input_staging.h"
#include "store/native_session.h"
#include "ui/image_region_view.h"
#include "ui/input_panel.h"

namespace talvenor {

namespace {
// Anything but a string gives a null string, so comparing ids fails quietly where
// get<std::string>() would throw.
QString text_of(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// The session's asset record of an id, or null.
Json session_asset(const NativeSession& session, const QString& asset_id) {
    const Json assets = member_of(member_of(session.data(), "image_inputs"), "assets");
    if (assets.is_array())
        for (const Json& a : assets)
            if (text_of(member_of(a, "asset_id")) == asset_id) return a;
    return Json();
}
}  // namespace

void Controller::_connect_inputs() {
    connect(window, &MainWindow::image_import_requested, this, &Controller::import_image);
    connect(window, &MainWindow::context_select_requested, this, &Controller::select_context);
    connect(window->_input_panel, &InputPanel::preview_requested, this,
            &Controller::load_input_preview);
}

// The shared condition for importing and for selecting context: the latest revision of an active,
// matching session, with no other mutation running or pending.
bool Controller::_input_editable() const {
    return _matches() && !selected_revision && session &&
           session->data().value("status", Json()) == Json("active") && window->_state.editable &&
           !working && !pending_mutation;
}

// The staged copy lives until _input_done sees the import finish: its path is kept under the src
// that the mutation carries, and that src leads back to the file.
void Controller::import_image() {
    if (!_input_editable()) {
        window->show_error(talvenor::tr(
            QStringLiteral("현재 문서의 writer에 연결된 최신 화면에서 이미지를 가져오세요.")));
        return;
    }
    const auto chosen = dialogs.choose_file(
        window, talvenor::tr(QStringLiteral("입력 이미지 가져오기")).text(),
        talvenor::tr(QStringLiteral("이미지 (*.png *.jpg *.jpeg *.webp *.svg)")).text());
    if (!chosen) return;
    try {
        const StagedImage staged = stage_image(session->root(), *chosen);
        // Read after the dialog and the staging, so the mutation is bound to the revision current
        // now rather than to the one shown when the dialog opened.
        const auto edit = _current_edit();
        if (!edit) {
            window->show_error(talvenor::tr(
                QStringLiteral("입력의 편집 기준이 없습니다. 최신 화면을 다시 읽으세요.")));
            return;
        }
        // Entered before mutate(), so the completion finds the path however soon it comes.
        staged_imports[staged.src] = staged.staged_path;
        mutate(QStringLiteral("input"), Json{{"action", "import"},
                                             {"src", staged.src.toStdString()},
                                             {"name", staged.name.toStdString()},
                                             {"edit", *edit}});
    } catch (...) {
        window->show_error(error_from_current().message);
    }
}

void Controller::select_context(const Json& fields) {
    if (!_input_editable()) {
        window->show_error(talvenor::tr(
            QStringLiteral("현재 문서의 writer에 연결된 최신 화면에서 AI 문맥을 선택하세요.")));
        return;
    }
    // The panel supplies the complete arguments, edit basis included, so they are checked before
    // being passed on unchanged. The object test comes first because value() throws on other
    // types.
    if (!fields.is_object() || fields.value("action", Json()) != Json("select") ||
        !_valid_edit(fields.value("edit", Json()))) {
        window->_input_panel->conflict();
        window->show_error(
            talvenor::tr(QStringLiteral("AI 문맥 선택의 편집 기준이 올바르지 않습니다.")));
        return;
    }
    mutate(QStringLiteral("input"), fields);
}

// Does the follow-up work of an `input` mutation, chosen by the action in its arguments; other
// actions need none.
void Controller::_input_done(const Json& arguments) {
    const Json action = arguments.value("action", Json());
    if (action == Json("import")) {
        // The writer keeps its own copy now.
        const QString src = text_of(arguments.value("src", Json()));
        const auto staged = staged_imports.find(src);
        // A src without an entry was not staged by this controller or is already cleaned up, so
        // nothing is deleted.
        if (staged != staged_imports.end()) {
            QFile::remove(staged->second);
            staged_imports.erase(staged);
        }
    } else if (action == Json("select")) {
        window->_input_panel->accept_mutation();
    }
}

// Puts the selected asset's picture into a record that arrived without it. Only that one asset is
// read, so the others stay within the shared budget.
void Controller::_fill_input_preview(StateRecord& record) const {
    const InputAsset* selected = window->_input_panel->_current_asset();
    if (!selected || !session) return;
    const Json id = selected->data.value("asset_id", Json());
    const Json& assets = record.image_inputs.data.value("assets", Json::array());
    // Assets and preview slots belong together by index. The loop stops at the shorter list, so 5
    // assets with 3 slots visits indexes 0 to 2.
    for (std::size_t i = 0;
         assets.is_array() && i < assets.size() && i < record.image_inputs.asset_previews.size();
         ++i) {
        PreviewSlot& slot = record.image_inputs.asset_previews[i];
        // A slot that already holds bytes is kept and not read again.
        if (member_of(assets[i], "asset_id") != id || !slot.preview_data.isEmpty()) continue;
        slot.preview_data = session->input_reference(member_of(assets[i], "preview")).second;
        slot.preview_error.reset();
    }
}

// Reads one preview on request and stores it in the panel's own asset entry, so it is held there
// as well as shown.
void Controller::load_input_preview(const QString& asset_id) {
    if (!session) return;
    const Json asset = session_asset(*session, asset_id);
    if (!asset.is_object()) return;
    try {
        const QByteArray bytes = session->input_reference(member_of(asset, "preview")).second;
        InputPanel* panel = window->_input_panel;
        const auto held = panel->_assets.find(asset_id);
        // An asset the session knows may be absent from the panel; then there is no entry to fill
        // and the shown picture stays.
        if (held == panel->_assets.end()) return;
        held->second.preview_data = bytes;
        held->second.preview_error.reset();
        // A missing or non-integer size is passed on as 0.
        const auto dim = [&](const char* k) {
            const Json v = member_of(asset, k);
            return v.is_number_integer() ? int(v.get<std::int64_t>()) : 0;
        };
        panel->preview->set_image(bytes, dim("w"), dim("h"));
        panel->preview->highlight(panel->region());
    } catch (...) {
        window->show_error(error_from_current().message);
    }
}

}  // namespace talvenor

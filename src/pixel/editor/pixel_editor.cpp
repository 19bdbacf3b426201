/*
 * Assembles the pixel drawing editor and turns canvas gestures into operations on a draft. A
 * finished gesture reaches on_gesture, which builds an operation for the current frame and layer;
 * _append offers it to draft_ and redraws when it is accepted. Documents come in through
 * set_pixel_state, which redraws when the draft adopts them. Both paths end in _update_controls,
 * which derives the enabled states from the draft, the document, playback and the selection. The
 * zoom box leads the zoom: fitting and stepping set its value, and its signal passes it on to the
 * canvas.
 */
#include "pixel/editor/pixel_editor.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "base/uuid.h"
#include "model/kind_traits.h"
#include "pixel/editor/pixel_canvas.h"
#include "pixel/pixel_composite.h"
#include "pixel/pixel_operations.h"
#include "shell/flow_layout.h"
#include "shell/i18n_widgets.h"
#include "shell/scroll_column.h"
#include "ui/draft_actions.h"

namespace talvenor {

namespace {

const char* const kApplyEachStrokeKey = "pixel/apply_each_stroke";
const char* const kOnionSkinKey = "pixel/onion_skin";

DraftRules pixel_rules() {
    DraftRules r;
    const KindTraits& kind = *kind_of_mode("pixel");
    r.ops_key = std::string(kind.ops_key);
    r.limit = kind.max_operations;
    // A pixel draft conflicts only when the state moves off its own base.
    r.conflict_against_base = true;
    r.rebase_takes_latest_key = false;
    r.rebase_needs_editable = false;
    r.invalid_message =
        QStringLiteral("선택한 영역이 캔버스 밖으로 나갑니다. 이동 거리를 줄이세요.");
    r.rebase_refused_message =
        QStringLiteral("선택한 프레임·레이어·영역이 최신 문서에 없습니다. 초안을 보존했습니다.");
    return r;
}

QPushButton* button(const QString& source, QWidget* parent) {
    auto* b = new QPushButton(parent);
    bind_text(b, source);
    return b;
}

}  // namespace

PixelEditor::PixelEditor(QWidget* parent)
    : DraftEditor(parent), draft_(pixel_rules(), [](const PixelDocument& d, const Json& ops) {
          return apply_preview(d, ops);
      }) {
    setObjectName(QStringLiteral("pixelEditor"));
    // In a short window the editor scrolls rather than pile its rows on top
    // of each other once the wrapped tool rows need more height.
    QVBoxLayout* layout = scrolling_column(this, QStringLiteral("pixelEditorScroll"));

    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    title->setWordWrap(true);
    bind_text(title, QStringLiteral("도트 · 픽셀 아트"));
    layout->addWidget(title);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("pixelStatus"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    // Runs before canvas_ exists. The handlers made there use canvas_, so initial values are set
    // before the handlers are connected.
    layout->addWidget(build_tools());

    canvas_ = new PixelCanvas(this);
    canvas_scroll_ = new QScrollArea(this);
    canvas_scroll_->setObjectName(QStringLiteral("pixelCanvasScroll"));
    canvas_scroll_->setWidget(canvas_);
    // The canvas sets its own fixed size from the zoom; resizing it to the view would break the
    // match of pixels to cells.
    canvas_scroll_->setWidgetResizable(false);
    canvas_scroll_->setAlignment(Qt::AlignCenter);
    // The fit depends on the viewport's size, which scroll bars also change, so eventFilter
    // listens there and not on the editor.
    canvas_scroll_->viewport()->installEventFilter(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(canvas_scroll_);
    splitter->addWidget(build_side_panel());
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({600, 280});
    layout->addWidget(splitter, 1);
    layout->addWidget(build_coordinate_rows());

    actions_ = std::make_unique<DraftActionRow>(
        this, layout,
        DraftActionTexts{QStringLiteral("도트 변경 적용"), QStringLiteral("도트 초안 버리기"),
                         QStringLiteral("pixelDiscardButton"),
                         QStringLiteral("pixelRebaseButton")});
    connect(actions_->apply(), &QPushButton::clicked, this, &PixelEditor::submit_draft);
    connect(actions_->discard(), &QPushButton::clicked, this, [this] { discard_draft(false); });
    connect(actions_->rebase(), &QPushButton::clicked, this, &PixelEditor::rebase_draft);
    connect(canvas_, &PixelCanvas::gesture_started, this, &PixelEditor::on_gesture_started);
    connect(canvas_, &PixelCanvas::gesture, this, &PixelEditor::on_gesture);

    play_timer_ = new QTimer(this);
    // Fires once per start, so playback goes on only if each step starts it again.
    play_timer_->setSingleShot(true);
    connect(play_timer_, &QTimer::timeout, this, &PixelEditor::play_step);

    // The returned callable ends the subscription. The callback holds this, so the subscription
    // must end before the editor is gone.
    language_ = subscribe_language([this](const QString&) { on_language_changed(); }, this);
    // _update_controls touches the tool widgets, canvas_ and actions_, so these calls come after
    // everything is built.
    _render();
    _update_controls();
}

PixelEditor::~PixelEditor() {
    // Empty after shutdown(), so the subscription is not ended twice.
    if (language_) language_();
}

QWidget* PixelEditor::build_tools() {
    auto* tools = new QWidget(this);
    // The tools wrap onto more lines in a narrow window rather than squeeze.
    auto* grid = new FlowLayout(tools);
    // One key per tool, active anywhere in the editor; a text box that takes
    // the letter keeps it.
    const struct {
        const char* tool;
        const char* source;
        Qt::Key key;
    } kTools[] = {{"pencil", "연필", Qt::Key_P}, {"eraser", "지우개", Qt::Key_E},
                  {"line", "직선", Qt::Key_L},   {"rect", "사각형", Qt::Key_R},
                  {"fill", "채우기", Qt::Key_G}, {"select", "영역 선택", Qt::Key_S}};
    for (const auto& t : kTools) {
        auto* b = button(QString::fromUtf8(t.source), tools);
        b->setCheckable(true);
        b->setObjectName(QStringLiteral("pixelTool_") + QLatin1String(t.tool));
        const QString name = QLatin1String(t.tool);
        // name is captured by value, because kTools is gone when the button is clicked.
        connect(b, &QPushButton::clicked, this, [this, name] { set_tool(name); });
        auto* shortcut = new QShortcut(QKeySequence(t.key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, b, [b] {
            if (b->isEnabled()) b->click();
        });
        bind_text(b,
                  QString::fromUtf8(t.source) + QStringLiteral(" (") +
                      QKeySequence(t.key).toString() + QLatin1Char(')'),
                  kSetToolTip);
        tool_buttons_.insert(name, b);
        grid->addWidget(b);
    }
    // Matches the canvas's own starting tool, since set_tool is not called here; the grid and zoom
    // values below mirror its defaults too.
    tool_buttons_.value(QStringLiteral("pencil"))->setChecked(true);

    filled_ = new QCheckBox(tools);
    filled_->setObjectName(QStringLiteral("pixelFilledRect"));
    bind_text(filled_, QStringLiteral("속이 찬 사각형"));
    grid->addWidget(filled_);
    grid_ = new QCheckBox(tools);
    grid_->setObjectName(QStringLiteral("pixelGrid"));
    bind_text(grid_, QStringLiteral("픽셀 격자"));
    grid_->setChecked(true);
    connect(grid_, &QCheckBox::toggled, this, [this](bool on) { canvas_->set_grid(on); });
    grid->addWidget(grid_);
    auto* zoomLabel = new QLabel(tools);
    bind_text(zoomLabel, QStringLiteral("정수 확대"));
    grid->addWidget(zoomLabel);
    zoom_box_ = new QSpinBox(tools);
    zoom_box_->setObjectName(QStringLiteral("pixelZoom"));
    zoom_box_->setRange(1, 32);
    zoom_box_->setValue(16);
    zoom_box_->setSuffix(QStringLiteral("×"));
    bind_text(zoom_box_, QStringLiteral("픽셀 정수 확대 배율"), kSetAccessibleName);
    connect(zoom_box_, &QSpinBox::valueChanged, this, [this](int z) {
        // fitting_ is set inside fit_canvas, so the fit's own change keeps auto_fit_ on, while a
        // change by typing, zoom_by or actual_size turns it off.
        auto_fit_ = fitting_;  // a zoom the person picks holds
        canvas_->set_zoom(z);
    });
    grid->addWidget(zoom_box_);
    play_ = button(QStringLiteral("프레임 재생"), tools);
    play_->setObjectName(QStringLiteral("pixelPlay"));
    connect(play_, &QPushButton::clicked, this, &PixelEditor::toggle_playback);
    grid->addWidget(play_);
    // Off by default: a draft that waits for Apply is the safer habit; the
    // person's choice is remembered across sessions.
    apply_each_ = new QCheckBox(tools);
    apply_each_->setObjectName(QStringLiteral("pixelApplyEachStroke"));
    bind_text(apply_each_, QStringLiteral("획마다 적용"));
    // Loaded before the connection, so restoring the choice does not write it back.
    apply_each_->setChecked(QSettings().value(QLatin1String(kApplyEachStrokeKey), false).toBool());
    connect(apply_each_, &QCheckBox::toggled, this,
            [](bool on) { QSettings().setValue(QLatin1String(kApplyEachStrokeKey), on); });
    grid->addWidget(apply_each_);
    // Seeing the neighbouring frames is a way of looking, not a change: the
    // switch only redraws, and is remembered like the grid of a drawing desk.
    onion_ = new QCheckBox(tools);
    onion_->setObjectName(QStringLiteral("pixelOnionSkin"));
    bind_text(onion_, QStringLiteral("어니언 스킨 · 앞뒤 프레임"));
    onion_->setChecked(QSettings().value(QLatin1String(kOnionSkinKey), false).toBool());
    connect(onion_, &QCheckBox::toggled, this, [this](bool on) {
        QSettings().setValue(QLatin1String(kOnionSkinKey), on);
        recompose();
    });
    grid->addWidget(onion_);
    return tools;
}

void PixelEditor::set_tool(const QString& tool) {
    if (!PixelCanvas::is_tool(tool)) return;
    canvas_->set_tool(tool);
    // Runs even for the tool already in use: a click on its button has just unchecked it, and this
    // checks it again.
    for (auto it = tool_buttons_.begin(); it != tool_buttons_.end(); ++it)
        it.value()->setChecked(it.key() == tool);
}

// ---- state and draft

void PixelEditor::set_state(const StateRecord& record, const Json& edit_context, bool editable) {
    set_pixel_state(record.pixel, edit_context, editable, record.pixel_snapshot_key);
}

void PixelEditor::set_pixel_state(std::shared_ptr<const PixelDocument> model,
                                  const Json& edit_context, bool editable,
                                  const std::optional<QString>& snapshot_key) {
    const bool first = !working_document();
    // When the model is not adopted, no redraw happens here; the controls still refresh below,
    // since editable may have changed.
    if (draft_.receive(std::move(model), edit_context, editable, snapshot_key) ==
        DraftState::Intake::Adopted)
        _render();
    // A document opens fitted to the view; the page may show the editor only
    // after handing it the state, so the fit repeats as the view takes size.
    if (first && working_document()) fit_canvas();
    _update_controls();
}

bool PixelEditor::eventFilter(QObject* watched, QEvent* event) {
    // A resize refits until a zoom is picked by hand. The event is passed on, not consumed.
    if (auto_fit_ && watched == canvas_scroll_->viewport() && event->type() == QEvent::Resize)
        fit_canvas();
    return DraftEditor::eventFilter(watched, event);
}

bool PixelEditor::_append(const Json& operation) {
    // A refused operation causes no redraw and no draft_changed here; the controls refresh, and
    // callers get false.
    if (!draft_.append(Json::array({operation}))) {
        _update_controls();
        return false;
    }
    stop_playback();
    _render();
    _update_controls();
    Q_EMIT draft_changed();
    return true;
}

Json PixelEditor::drawing_op(const char* op) const {
    return Json{
        {"op", op}, {"frame_id", frame_id.toStdString()}, {"layer_id", layer_id.toStdString()}};
}

void PixelEditor::on_gesture_started() {
    draft_.start_gesture();
    _update_controls();
    Q_EMIT draft_changed();
}

void PixelEditor::on_gesture(const Json& gesture) {
    draft_.set_finishing_gesture(true);
    const std::string tool = gesture.value("tool", std::string());
    const Json& start = gesture["start"];
    const Json& end = gesture["end"];
    const int x0 = start[0], y0 = start[1], x1 = end[0], y1 = end[1];
    // Drags may run in either direction: (5, 7) to (2, 3) gives x 2, y 3, width 4, height 5.
    const QRect spanned(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0) + 1,
                        std::abs(y1 - y0) + 1);
    if (tool == "pencil" || tool == "eraser") {
        Json op = drawing_op("set_pixels");
        Json pixels = Json::array();
        // The eraser is a pencil that writes palette index 0, whose colour _update_controls keeps
        // from being edited.
        const int index = tool == "pencil" ? selected_index : 0;
        for (const Json& p : gesture["points"])
            pixels.push_back(Json{{"x", p[0]}, {"y", p[1]}, {"index", index}});
        op["pixels"] = std::move(pixels);
        _append(op);
    } else if (tool == "line") {
        Json op = drawing_op("line");
        op.update(Json{{"x0", x0}, {"y0", y0}, {"x1", x1}, {"y1", y1}, {"index", selected_index}});
        _append(op);
    } else if (tool == "rect") {
        Json op = drawing_op("rect");
        op.update(Json{{"x", spanned.x()},
                       {"y", spanned.y()},
                       {"width", spanned.width()},
                       {"height", spanned.height()},
                       {"index", selected_index},
                       {"filled", filled_->isChecked()}});
        _append(op);
    } else if (tool == "fill") {
        Json op = drawing_op("fill");
        // Fills from the cell where the button was released: a press on (2, 2) and a release on
        // (9, 4) starts at (9, 4).
        op.update(Json{{"x", x1}, {"y", y1}, {"index", selected_index}});
        _append(op);
    } else if (tool == "select") {
        // A selection is not part of the document, so nothing is appended.
        canvas_->set_selection(spanned);
        update_selection_label();
    }
    // Comes after the append, so complete() works on a draft that has already been offered this
    // stroke.
    if (draft_.finish_gesture()) complete(QString());
    _update_controls();
    Q_EMIT draft_changed();
    // Last, once listeners have heard of the change. A selection adds no operation, so it must not
    // send the draft.
    if (apply_each_->isChecked() && tool != "select" && can_submit()) submit_draft();
}

bool PixelEditor::complete(const QString& request_id) {
    // An answer that is ours and arrives before its state keeps the working
    // document, which is exactly what the writer now holds: adopting the
    // older latest one would flash the picture from before the change and
    // drop a frame or layer the draft made (and the selection on it).
    return finish_request(request_id);
}

void PixelEditor::draft_ended() {
    // A stroke begun on the old draft is dropped without being reported as a gesture.
    canvas_->clear_gesture();
}

void PixelEditor::discard_draft(bool force) {
    // The discard button passes false, so it does nothing while the draft is pending, uncertain or
    // busy; force skips these checks.
    if (!force && (draft_.pending() || draft_.uncertain() || draft_.busy())) return;
    DraftEditor::discard_draft(true);
    canvas_->set_selection(std::nullopt);
    update_selection_label();
}

void PixelEditor::rebase_draft() {
    if (draft_.operations().empty()) return;
    finish_rebase(draft_.rebase({}));
}

void PixelEditor::set_busy(bool busy) {
    // Playback ends first; the controls come after the base call so that they read the new busy
    // state.
    if (busy) stop_playback();
    DraftEditor::set_busy(busy);
    _update_controls();
}

// ---- zoom

void PixelEditor::zoom_by(double factor) {
    // Halves go to the even neighbour, so 1.25 × 2 stays 2.
    const double product = std::nearbyint(zoom_box_->value() * factor);
    // Clamped while still a double, so a large factor cannot overflow the int: 32 × 2 = 64 gives
    // 32, and 3 × 1.25 = 3.75 gives 4.
    zoom_box_->setValue(static_cast<int>(std::clamp(product, 1.0, 32.0)));
}

void PixelEditor::actual_size() {
    zoom_box_->setValue(1);
}

void PixelEditor::fit_canvas() {
    const PixelDocument* m = working_document();
    if (!m) return;
    const QSize viewport = canvas_scroll_->viewport()->size();
    // Integer division rounds down so the whole picture fits: 64 × 64 in a 600 × 400 view gives
    // min(9, 6) = 6, or 384 × 384. A picture larger than the view gives 0, which the clamp raises
    // to 1, and the view scrolls.
    const int fit = std::min(viewport.width() / m->width, viewport.height() / m->height);
    // Set here as well, because the box sends no signal when the fitted zoom equals the current
    // one.
    auto_fit_ = true;
    fitting_ = true;
    zoom_box_->setValue(std::clamp(fit, 1, 32));
    fitting_ = false;
}

void PixelEditor::shutdown() {
    // Stops the timer so that a waiting play_step does not run afterwards. language_ is then
    // emptied, which leaves the destructor, or a second call, no subscription to end.
    play_timer_->stop();
    if (language_) {
        language_();
        language_ = nullptr;
    }
}

// ---- controls and texts

void PixelEditor::_update_controls() {
    const bool e = can_edit();
    const bool playingNow = playing();
    // Playback blocks strokes on the canvas here, on top of what can_edit() says.
    canvas_->set_editable(e && !playingNow);
    for (QPushButton* b : tool_buttons_) b->setEnabled(e);
    for (QWidget* w : std::initializer_list<QWidget*>{
             filled_, paint_here_, colour_entry_, layer_toggle_, layer_down_, layer_up_,
             layer_name_, layer_opacity_, layer_opacity_apply_, frame_earlier_, frame_later_,
             duration_, duration_apply_, x_box_, y_box_})
        w->setEnabled(e);
    // Index 0 keeps its colour: neither button works while it is selected.
    colour_apply_->setEnabled(e && selected_index != 0);
    colour_choose_->setEnabled(e && selected_index != 0);
    const PixelDocument* m = working_document();
    // Strictly below the limit, as one more is about to be added: a palette that holds kMaxColours
    // disables the button.
    colour_add_->setEnabled(e && m && m->palette.size() < pixel::kMaxColours);
    layer_add_->setEnabled(e && m && m->layers.size() < pixel::kMaxLayers);
    frame_duplicate_->setEnabled(e && m && m->frames.size() < pixel::kMaxFrames);
    frame_blank_->setEnabled(e && m && m->frames.size() < pixel::kMaxFrames);
    // A document keeps at least one layer.
    layer_delete_->setEnabled(e && m && m->layers.size() > 1);
    const bool selected = canvas_->selection().has_value();
    for (QWidget* w : std::initializer_list<QWidget*>{move_, flip_h_, flip_v_, dx_box_, dy_box_})
        w->setEnabled(e && selected);
    // Does not ask can_edit(), so a document that is open for reading can still be played.
    play_->setEnabled(m && m->frames.size() > 1 && !draft_.busy() && !draft_.pending());
    actions_->update(draft_);
    update_status();
}

void PixelEditor::update_status() {
    LocalizedText text;
    const PixelDocument* m = working_document();
    if (const auto drafting = DraftActionRow::status(draft_, 0)) {
        text = *drafting;
    } else if (m) {
        // Qualified, because inside a QObject class plain tr means QObject::tr.
        text = talvenor::tr(
            QStringLiteral("{width}×{height} · 팔레트 {colors}색 · AI와 사용자가 같은 문서 "
                           "기준으로 편집합니다."),
            {{"width", m->width},
             {"height", m->height},
             {"colors", static_cast<int>(m->palette.size())}});
    } else {
        text = talvenor::tr(QStringLiteral("도트 문서를 만들거나 여세요."));
    }
    status_->setText(text.render());
}

QString PixelEditor::new_identifier(const char* prefix) {
    // Dashes go before the cut, which leaves twelve hex digits, 48 bits. The fixed version digit
    // of a UUID is the thirteenth, so the twelve kept are random. Uniqueness within the document
    // is not checked here.
    return QLatin1String(prefix) + new_uuid4().remove(QLatin1Char('-')).left(12).toLower();
}

}  // namespace talvenor

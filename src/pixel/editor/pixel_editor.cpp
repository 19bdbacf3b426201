#include "pixel/editor/pixel_editor.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "base/uuid.h"
#include "pixel/editor/pixel_canvas.h"
#include "pixel/pixel_composite.h"
#include "pixel/pixel_operations.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

namespace {

// The parts of an edit context that bind a draft: {sid, doc, base_rev}, or
// null when any is missing.
Json reduce_context(const Json& context) {
    if (!context.is_object()) return Json();
    for (const char* key : {"sid", "doc", "base_rev"})
        if (!context.contains(key)) return Json();
    return Json{
        {"sid", context["sid"]}, {"doc", context["doc"]}, {"base_rev", context["base_rev"]}};
}

bool same_model(const std::shared_ptr<const PixelDocument>& a,
                const std::shared_ptr<const PixelDocument>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

QPushButton* button(const QString& source, QWidget* parent) {
    auto* b = new QPushButton(parent);
    bind_text(b, source);
    return b;
}

}  // namespace

PixelEditor::PixelEditor(QWidget* parent) : DocumentEditor(parent) {
    setObjectName(QStringLiteral("pixelEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);

    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    title->setWordWrap(true);
    bind_text(title, QStringLiteral("도트 · 픽셀 아트"));
    layout->addWidget(title);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("pixelStatus"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    layout->addWidget(build_tools());

    canvas_ = new PixelCanvas(this);
    canvas_scroll_ = new QScrollArea(this);
    canvas_scroll_->setObjectName(QStringLiteral("pixelCanvasScroll"));
    canvas_scroll_->setWidget(canvas_);
    canvas_scroll_->setWidgetResizable(false);
    canvas_scroll_->setAlignment(Qt::AlignCenter);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(canvas_scroll_);
    splitter->addWidget(build_side_panel());
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({600, 280});
    layout->addWidget(splitter, 1);
    layout->addWidget(build_coordinate_rows());

    conflict_ = new QLabel(this);
    conflict_->setObjectName(QStringLiteral("readOnlyReason"));
    conflict_->setWordWrap(true);
    conflict_->hide();
    layout->addWidget(conflict_);

    auto* actions = new QHBoxLayout();
    apply_ = button(QStringLiteral("도트 변경 적용"), this);
    apply_->setObjectName(QStringLiteral("primaryButton"));
    discard_ = button(QStringLiteral("도트 초안 버리기"), this);
    discard_->setObjectName(QStringLiteral("pixelDiscardButton"));
    rebase_ = button(QStringLiteral("최신 기준으로 초안 다시 준비"), this);
    rebase_->setObjectName(QStringLiteral("pixelRebaseButton"));
    actions->addWidget(apply_);
    actions->addWidget(discard_);
    actions->addWidget(rebase_);
    actions->addStretch(1);
    layout->addLayout(actions);

    connect(apply_, &QPushButton::clicked, this, &PixelEditor::submit_draft);
    connect(discard_, &QPushButton::clicked, this, [this] { discard_draft(false); });
    connect(rebase_, &QPushButton::clicked, this, &PixelEditor::rebase_draft);
    connect(canvas_, &PixelCanvas::gesture_started, this, &PixelEditor::on_gesture_started);
    connect(canvas_, &PixelCanvas::gesture, this, &PixelEditor::on_gesture);

    play_timer_ = new QTimer(this);
    play_timer_->setSingleShot(true);
    connect(play_timer_, &QTimer::timeout, this, &PixelEditor::play_step);

    language_ = subscribe_language([this](const QString&) { on_language_changed(); }, this);
    _render();
    _update_controls();
}

PixelEditor::~PixelEditor() {
    if (language_) language_();
}

QWidget* PixelEditor::build_tools() {
    auto* tools = new QWidget(this);
    auto* grid = new QGridLayout(tools);
    grid->setContentsMargins(0, 0, 0, 0);
    const struct {
        const char* tool;
        const char* source;
    } kTools[] = {{"pencil", "연필"}, {"eraser", "지우개"}, {"line", "직선"},
                  {"rect", "사각형"}, {"fill", "채우기"},   {"select", "영역 선택"}};
    int column = 0;
    for (const auto& t : kTools) {
        auto* b = button(QString::fromUtf8(t.source), tools);
        b->setCheckable(true);
        b->setObjectName(QStringLiteral("pixelTool_") + QLatin1String(t.tool));
        const QString name = QLatin1String(t.tool);
        connect(b, &QPushButton::clicked, this, [this, name] { set_tool(name); });
        tool_buttons_.insert(name, b);
        grid->addWidget(b, 0, column++);
    }
    tool_buttons_.value(QStringLiteral("pencil"))->setChecked(true);

    filled_ = new QCheckBox(tools);
    filled_->setObjectName(QStringLiteral("pixelFilledRect"));
    bind_text(filled_, QStringLiteral("속이 찬 사각형"));
    grid->addWidget(filled_, 1, 0, 1, 2);
    grid_ = new QCheckBox(tools);
    grid_->setObjectName(QStringLiteral("pixelGrid"));
    bind_text(grid_, QStringLiteral("픽셀 격자"));
    grid_->setChecked(true);
    connect(grid_, &QCheckBox::toggled, this, [this](bool on) { canvas_->set_grid(on); });
    grid->addWidget(grid_, 1, 2);
    auto* zoomLabel = new QLabel(tools);
    zoomLabel->setWordWrap(true);
    bind_text(zoomLabel, QStringLiteral("정수 확대"));
    grid->addWidget(zoomLabel, 1, 3);
    zoom_box_ = new QSpinBox(tools);
    zoom_box_->setObjectName(QStringLiteral("pixelZoom"));
    zoom_box_->setRange(1, 32);
    zoom_box_->setValue(16);
    zoom_box_->setSuffix(QStringLiteral("×"));
    bind_text(zoom_box_, QStringLiteral("픽셀 정수 확대 배율"), kSetAccessibleName);
    connect(zoom_box_, &QSpinBox::valueChanged, this, [this](int z) { canvas_->set_zoom(z); });
    grid->addWidget(zoom_box_, 1, 4);
    play_ = button(QStringLiteral("프레임 재생"), tools);
    play_->setObjectName(QStringLiteral("pixelPlay"));
    connect(play_, &QPushButton::clicked, this, &PixelEditor::toggle_playback);
    grid->addWidget(play_, 1, 5);
    return tools;
}

void PixelEditor::set_tool(const QString& tool) {
    if (!PixelCanvas::is_tool(tool)) return;
    canvas_->set_tool(tool);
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
    const Json context = reduce_context(edit_context);
    const bool changed = !same_model(model, _latest_model) || context != _latest_context ||
                         snapshot_key != _snapshot_key;
    _latest_model = std::move(model);
    _latest_context = context;
    _latest_snapshot_key = snapshot_key;
    _editable = editable && !context.is_null() && _latest_model;
    if (has_draft()) {
        // The working document and the draft stay as they are; the user decides.
        if (context != _context ||
            (snapshot_key && _snapshot_key && *snapshot_key != *_snapshot_key))
            _conflicted = true;
    } else {
        _model = _latest_model;
        _context = _latest_context;
        _snapshot_key = _latest_snapshot_key;
        _conflicted = false;
        _error.reset();
        if (changed) _render();
    }
    _update_controls();
}

bool PixelEditor::has_draft() const {
    return !_ops.empty() || _gesture_context.has_value();
}

bool PixelEditor::can_edit() const {
    return _model && _editable && !_busy && !_pending && !_uncertain && !_conflicted;
}

bool PixelEditor::can_submit() const {
    return can_edit() && !_ops.empty() && !_gesture_context && !_submit_blocked;
}

bool PixelEditor::_append(const Json& operation) {
    const bool finishing =
        _finishing_gesture && _gesture_context && _model && !_pending && !_uncertain;
    if (!can_edit() && !finishing) return false;
    if (_ops.size() >= kMaxOperations) {
        _error = talvenor::tr(QStringLiteral(
            "초안은 한 번에 256개 동작까지 적용할 수 있습니다. 먼저 변경을 적용하세요."));
        _update_controls();
        return false;
    }
    std::shared_ptr<const PixelDocument> previewed;
    try {
        previewed =
            std::make_shared<const PixelDocument>(apply_preview(*_model, Json::array({operation})));
    } catch (const std::exception&) {
        _error = talvenor::tr(
            QStringLiteral("선택한 영역이 캔버스 밖으로 나갑니다. 이동 거리를 줄이세요."));
        _update_controls();
        return false;
    }
    _model = std::move(previewed);
    _ops.push_back(operation);
    _error.reset();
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
    _gesture_context = _context;
    _update_controls();
    Q_EMIT draft_changed();
}

void PixelEditor::on_gesture(const Json& gesture) {
    _finishing_gesture = true;
    const std::string tool = gesture.value("tool", std::string());
    const Json& start = gesture["start"];
    const Json& end = gesture["end"];
    const int x0 = start[0], y0 = start[1], x1 = end[0], y1 = end[1];
    const QRect spanned(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0) + 1,
                        std::abs(y1 - y0) + 1);
    if (tool == "pencil" || tool == "eraser") {
        Json op = drawing_op("set_pixels");
        Json pixels = Json::array();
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
        op.update(Json{{"x", x1}, {"y", y1}, {"index", selected_index}});
        _append(op);
    } else if (tool == "select") {
        canvas_->set_selection(spanned);
        update_selection_label();
    }
    _finishing_gesture = false;
    _gesture_context.reset();
    if (_ops.empty() && _conflicted) complete(QString());
    _update_controls();
    Q_EMIT draft_changed();
}

void PixelEditor::submit_draft() {
    if (!can_submit()) return;
    Json edit = _context;
    edit["request_id"] = new_uuid4().toStdString();
    const Json payload{{"pixel_ops", _ops}, {"edit", std::move(edit)}};
    _pending_payload = payload;
    _pending = true;
    _update_controls();
    Q_EMIT edit_requested(payload);
}

void PixelEditor::adopt_latest() {
    _model = _latest_model;
    _context = _latest_context;
    _snapshot_key = _latest_snapshot_key;
}

bool PixelEditor::complete(const QString& request_id) {
    if (!request_id.isEmpty()) {
        const Json id =
            _pending_payload ? (*_pending_payload)["edit"].value("request_id", Json()) : Json();
        if (!id.is_string() || QString::fromStdString(id.get<std::string>()) != request_id)
            return false;
    }
    _ops = Json::array();
    _gesture_context.reset();
    canvas_->clear_gesture();
    _pending_payload.reset();
    _pending = _uncertain = _conflicted = false;
    _error.reset();
    // The writer acknowledges a request before its new state is read. Until
    // that state arrives, the working document is exactly what the writer now
    // holds; adopting the older latest one would flash the picture from before
    // the change and drop a frame or layer the draft made (and the selection
    // on it). The state that follows replaces it, since no draft is left.
    if (request_id.isEmpty() || _latest_context != _context) adopt_latest();
    _render();
    _update_controls();
    Q_EMIT draft_changed();
    return true;
}

void PixelEditor::mark_error(const LocalizedText& message, bool uncertain) {
    _pending = uncertain;
    _uncertain = uncertain;
    _error = message;
    _update_controls();
}

void PixelEditor::discard_draft(bool force) {
    if (!force && (_pending || _uncertain || _busy)) return;
    complete(QString());
    canvas_->set_selection(std::nullopt);
    update_selection_label();
}

bool PixelEditor::same_document() const {
    return _context.is_object() && _latest_context.is_object() && _latest_model &&
           _context["sid"] == _latest_context["sid"] && _context["doc"] == _latest_context["doc"];
}

void PixelEditor::rebase_draft() {
    if (_ops.empty() || _busy || _pending || !same_document()) return;
    std::shared_ptr<const PixelDocument> rebased;
    try {
        rebased = std::make_shared<const PixelDocument>(apply_preview(*_latest_model, _ops));
    } catch (const std::exception&) {
        _error = talvenor::tr(QStringLiteral(
            "선택한 프레임·레이어·영역이 최신 문서에 없습니다. 초안을 보존했습니다."));
        _update_controls();
        return;
    }
    _model = std::move(rebased);
    _context = _latest_context;
    _snapshot_key.reset();
    _conflicted = false;
    _error.reset();
    _render();
    _update_controls();
    Q_EMIT draft_changed();
}

void PixelEditor::set_busy(bool busy) {
    _busy = busy;
    if (busy) stop_playback();
    _update_controls();
}

void PixelEditor::set_submit_blocked(bool blocked) {
    _submit_blocked = blocked;
    _update_controls();
}

// ---- zoom

void PixelEditor::zoom_by(double factor) {
    // Halves go to the even neighbour, so 1.25 × 2 stays 2.
    const double product = std::nearbyint(zoom_box_->value() * factor);
    zoom_box_->setValue(static_cast<int>(std::clamp(product, 1.0, 32.0)));
}

void PixelEditor::actual_size() {
    zoom_box_->setValue(1);
}

void PixelEditor::fit_canvas() {
    if (!_model) return;
    const QSize viewport = canvas_scroll_->viewport()->size();
    const int fit = std::min(viewport.width() / _model->width, viewport.height() / _model->height);
    zoom_box_->setValue(std::clamp(fit, 1, 32));
}

void PixelEditor::shutdown() {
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
    canvas_->set_editable(e && !playingNow);
    for (QPushButton* b : tool_buttons_) b->setEnabled(e);
    for (QWidget* w : std::initializer_list<QWidget*>{filled_, paint_here_, colour_entry_,
                                                      layer_toggle_, frame_earlier_, frame_later_,
                                                      duration_, duration_apply_, x_box_, y_box_})
        w->setEnabled(e);
    colour_apply_->setEnabled(e && selected_index != 0);
    colour_choose_->setEnabled(e && selected_index != 0);
    const PixelDocument* m = _model.get();
    colour_add_->setEnabled(e && m && m->palette.size() < pixel::MAX_COLOURS);
    layer_add_->setEnabled(e && m && m->layers.size() < pixel::MAX_LAYERS);
    frame_duplicate_->setEnabled(e && m && m->frames.size() < pixel::MAX_FRAMES);
    const bool selected = canvas_->selection().has_value();
    for (QWidget* w : std::initializer_list<QWidget*>{move_, flip_h_, flip_v_, dx_box_, dy_box_})
        w->setEnabled(e && selected);
    apply_->setEnabled(can_submit());
    discard_->setEnabled(!_ops.empty() && !_pending && !_busy && !_uncertain);
    rebase_->setVisible(_conflicted);
    rebase_->setEnabled(_conflicted && same_document() && _editable && !_pending && !_busy);
    play_->setEnabled(m && m->frames.size() > 1 && !_busy && !_pending);

    conflict_->setVisible(_conflicted || _error.has_value());
    if (_error)
        conflict_->setText(_error->render());
    else if (_conflicted)
        conflict_->setText(render_message(talvenor::tr(
            QStringLiteral("다른 변경이 도착했습니다. 초안은 원래 기준과 함께 보존됩니다."))));
    update_status();
}

void PixelEditor::update_status() {
    LocalizedText text;
    if (_pending) {
        text = talvenor::tr(QStringLiteral(
            "공유 writer의 결과를 확인하고 있습니다. 같은 초안은 다시 보내지 않습니다."));
    } else if (has_draft()) {
        const Json rev = _context.is_object() ? _context.value("base_rev", Json()) : Json();
        const QString revision = rev.is_number_integer() ? QString::number(rev.get<std::int64_t>())
                                                         : QStringLiteral("?");
        text = talvenor::tr(QStringLiteral("미적용 동작 {count}개 · 기준 r{revision}"),
                            {{"count", static_cast<int>(_ops.size())}, {"revision", revision}});
    } else if (_model) {
        text = talvenor::tr(
            QStringLiteral("{width}×{height} · 팔레트 {colors}색 · AI와 사용자가 같은 문서 "
                           "기준으로 편집합니다."),
            {{"width", _model->width},
             {"height", _model->height},
             {"colors", static_cast<int>(_model->palette.size())}});
    } else {
        text = talvenor::tr(QStringLiteral("도트 문서를 만들거나 여세요."));
    }
    status_->setText(text.render());
}

QString PixelEditor::new_identifier(const char* prefix) {
    return QLatin1String(prefix) + new_uuid4().remove(QLatin1Char('-')).left(12).toLower();
}

}  // namespace talvenor

// The page's vector canvas tools: the tool buttons, the "apply each gesture"
// switch and the draft line above the canvas, and the selection kept in step
// between the canvas and the object list.
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "shell/button_rows.h"
#include "shell/flow_layout.h"
#include "shell/i18n_widgets.h"
#include "ui/draft_actions.h"
#include "ui/main_window.h"
#include "ui/vector_canvas.h"

namespace talvenor {

// Turns the position and size read by box_of into two corners: x 10, y 20, width 30, height 40
// gives [10, 20, 40, 60]. An item without a box gives a null Json, so callers must test for that
// before indexing.
Json outline_of(const Json& item) {
    const auto box = box_of(item);
    if (!box) return Json();
    return Json::array({box->x, box->y, box->x + box->w, box->y + box->h});
}

// Builds the tool row and the draft row below it, then connects both to the canvas. _canvas must
// already exist, because its gesture setting is read and its signals are connected here. The
// returned widget belongs to the given parent.
QWidget* MainWindow::build_canvas_tools(QWidget* parent) {
    auto* tools = new QWidget(parent);
    tools->setObjectName(QStringLiteral("canvasTools"));
    auto* rows = new QVBoxLayout(tools);
    rows->setContentsMargins(0, 0, 0, 0);
    // The tools wrap onto a second line in a narrow pane.
    auto* row = new FlowLayout;
    rows->addLayout(row);
    // A button group is exclusive by default, so checking one tool unchecks the previous one.
    auto* group = new QButtonGroup(tools);
    const struct {
        VectorCanvas::Tool tool;
        const char* name;
        const char* label;
        const char* tip;
    } kinds[] = {
        {VectorCanvas::Tool::Select, "canvasToolSelect", "선택",
         "클릭: 선택 · Shift+클릭: 선택 추가 · 끌기: 이동 · 손잡이: 크기 · 화살표: 1px 이동 "
         "(Shift: 10px) · Delete: 삭제"},
        {VectorCanvas::Tool::Rectangle, "canvasToolRectangle", "사각형",
         "끌어서 사각형을 추가합니다."},
        {VectorCanvas::Tool::Ellipse, "canvasToolEllipse", "타원", "끌어서 타원을 추가합니다."},
        {VectorCanvas::Tool::Text, "canvasToolText", "글상자",
         "끌어서 글상자를 추가하고 문구를 입력합니다. Enter: 추가 · Esc: 취소"},
    };
    for (const auto& k : kinds) {
        auto* b = new QToolButton(tools);
        b->setObjectName(QString::fromLatin1(k.name));
        b->setCheckable(true);
        // Set before toggled is connected, so this initial check does not call set_tool.
        b->setChecked(k.tool == VectorCanvas::Tool::Select);
        bind_text(b, QString::fromUtf8(k.label));
        bind_text(b, QString::fromUtf8(k.tip), kSetToolTip);
        group->addButton(b);
        row->addWidget(b);
        // The tool is captured by value because k and the kinds array are gone once this method
        // returns. A switch emits toggled for both buttons, and only the one turning on sets the
        // tool.
        connect(b, &QToolButton::toggled, this, [this, tool = k.tool](bool on) {
            if (on) _canvas->set_tool(tool);
        });
    }
    auto* each = new QCheckBox(tools);
    each->setObjectName(QStringLiteral("applyEachGesture"));
    bind_text(each, QStringLiteral("동작마다 적용"));
    each->setChecked(_canvas->apply_each_gesture());
    connect(each, &QCheckBox::toggled, this,
            [this](bool on) { _canvas->set_apply_each_gesture(on); });
    // The switch, the draft's line and its Discard take a row of their own,
    // so the tools keep their room at the narrowest window.
    auto* draftRow = new QWidget(tools);
    draftRow->setObjectName(QStringLiteral("canvasDraftRow"));
    auto* draftLayout = new QHBoxLayout(draftRow);
    draftLayout->setContentsMargins(0, 0, 0, 0);
    each->setParent(draftRow);
    draftLayout->addWidget(each);
    canvas_draft_line_ = new QLabel(draftRow);
    canvas_draft_line_->setObjectName(QStringLiteral("canvasDraftLine"));
    // Plain text keeps markup characters in a rendered message from being read as formatting.
    canvas_draft_line_->setTextFormat(Qt::PlainText);
    canvas_draft_line_->setWordWrap(true);
    draftLayout->addWidget(canvas_draft_line_, 1);
    canvas_discard_ = new QPushButton(draftRow);
    canvas_discard_->setObjectName(QStringLiteral("canvasDiscardButton"));
    bind_text(canvas_discard_, QStringLiteral("캔버스 초안 버리기"));
    canvas_discard_->setEnabled(false);
    draftLayout->addWidget(canvas_discard_);
    canvas_discard_->hide();
    rows->addWidget(draftRow);
    connect(canvas_discard_, &QPushButton::clicked, this,
            [this] { _canvas->discard_draft(false); });

    connect(_canvas, &VectorCanvas::edit_requested, this, &MainWindow::canvas_edit_requested);
    connect(_canvas, &VectorCanvas::selection_changed, this, &MainWindow::sync_canvas_selection);
    // Picks one line for the draft: an error wins over a conflict, and a conflict wins over the
    // ordinary status. With no line, the label is emptied and the discard button hidden.
    connect(_canvas, &VectorCanvas::draft_changed, this, [this] {
        const VectorDraft& d = _canvas->draft();
        std::optional<LocalizedText> line = DraftActionRow::status(d, 0);
        if (d.error())
            line = d.error();
        else if (d.conflicted())
            line = talvenor::tr(
                QStringLiteral("다른 변경이 도착했습니다. 초안은 원래 기준과 함께 보존됩니다."));
        canvas_draft_line_->setText(line ? line->render() : QString());
        canvas_discard_->setVisible(line.has_value());
        // Visible does not mean usable: discarding needs at least one operation and a draft that
        // is not pending, uncertain or busy. A conflicted draft with two operations and none of
        // those states can still be discarded.
        canvas_discard_->setEnabled(!d.operations().empty() && !d.pending() && !d.uncertain() &&
                                    !d.busy());
        _update_form();
    });
    return tools;
}

// Carries the canvas selection over to the object list. The list has one current row, so with
// several objects selected the first id decides.
void MainWindow::sync_canvas_selection() {
    const QStringList& selected = _canvas->selection();
    const QString id = selected.isEmpty() ? QString() : selected.first();
    ButtonRow* current = objectTree_->currentItem();
    // No current row and an empty selection both compare as an empty string, so nothing is touched
    // when the two sides already agree.
    if ((current ? current->data(0, Qt::UserRole).toString() : QString()) == id) return;
    const auto found = tree_by_id_.find(id);
    // Raised only around the row change, to mark it as coming from the canvas rather than from the
    // list.
    syncing_canvas_ = true;
    // An id without a row clears the current row, as an empty selection does, instead of leaving
    // the previous object current.
    objectTree_->setCurrentItem(found != tree_by_id_.end() ? found->second : nullptr);
    syncing_canvas_ = false;
    if (found != tree_by_id_.end()) objectTree_->scrollToItem(found->second);
}

}  // namespace talvenor

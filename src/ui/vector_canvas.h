// The vector canvas a person draws on: the preview of the shown revision with
// selection, moving, eight resize handles, nudging, deleting and adding
// rectangles, ellipses and text boxes. Every gesture becomes object
// operations in the page's revision-bound draft, whose outlines are drawn over
// the preview at once; the page applies the draft, or each gesture when the
// person asked for that.
#pragma once

#include <QRectF>
#include <QStringList>
#include <optional>
#include <vector>

#include "model/draft.h"
#include "model/vector_items.h"
#include "ui/preview_view.h"

class QLineEdit;

namespace talvenor {

using VectorDraft = Draft<VectorItems>;

class VectorCanvas : public PreviewView {
    Q_OBJECT
  public:
    enum class Tool { Select, Rectangle, Ellipse, Text };
    // Handles in reading order: corners and edge middles, clockwise from top-left.
    enum Handle { TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };

    explicit VectorCanvas(QWidget* parent = nullptr);

    // The shown revision's object records and edit context.
    void set_items(const Json& items, const Json& edit_context, bool editable);

    Tool tool() const { return tool_; }
    void set_tool(Tool tool);
    bool apply_each_gesture() const { return apply_each_; }
    void set_apply_each_gesture(bool on);

    const QStringList& selection() const { return selection_; }
    // Selects one object (or none), as the object list does.
    void select_only(const QString& id);

    const VectorDraft& draft() const { return draft_; }
    void set_busy(bool busy);
    // Sends the draft: emits edit_requested with the payload.
    void submit_draft();
    void complete_mutation(const QString& request_id);
    void mark_error(const LocalizedText& message, bool uncertain);
    void discard_draft(bool force);

    // Where a handle of the first selected object sits, in view coordinates.
    std::optional<QPoint> handle_point(Handle handle) const;
    // The text box opened for typing after the text tool, if any.
    QLineEdit* text_entry() const { return text_entry_; }
    // Paints the selection, handles and draft outlines (what a drag repaints
    // on top of the preview); public for the bench.
    void paint_overlay(QPainter* painter) const;

  Q_SIGNALS:
    void selection_changed();
    void draft_changed();
    void edit_requested(const talvenor::Json& payload);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class Gesture { None, Move, Resize, Add };
    const VectorItems* shown() const;
    std::optional<VectorBox> box_of_id(const QString& id) const;
    std::optional<Handle> handle_at(const QPoint& view_point) const;
    // The boxes the gesture in progress would leave, by object id.
    std::optional<VectorBox> gesture_box(const VectorBox& start) const;
    VectorBox added_box() const;
    void set_selection(QStringList ids);
    bool append(const Json& ops);
    void end_gesture();
    void open_text_entry(const VectorBox& box);
    void commit_text_entry();
    void close_text_entry();

    VectorDraft draft_;
    Tool tool_ = Tool::Select;
    bool apply_each_ = false;
    QStringList selection_;
    Gesture gesture_ = Gesture::None;
    Handle handle_ = TopLeft;
    QPointF press_, current_;
    std::optional<VectorBox> pending_text_box_;
    QLineEdit* text_entry_ = nullptr;
    // What the draft changed, worked out once per working document rather
    // than at every repaint of a drag.
    // Held, so that no later document can take the address of the one outlined.
    mutable VectorDraft::Ptr outlined_, outlined_base_;
    mutable std::vector<QRectF> changed_, removed_;
};

}  // namespace talvenor

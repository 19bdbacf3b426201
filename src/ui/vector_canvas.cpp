/*
 * Turns mouse and key input over a previewed image into object operations held in a draft, and
 * paints the selection and the draft's changes on top. A press stores the scene point and picks a
 * gesture, a move only updates the current point and repaints, and the release builds the
 * operations. Painting and release share gesture_box and added_box, so the outline seen during a
 * drag is the box that gets stored. Hit tests, selection checks and outlines read the draft's
 * working document through shown(). Submitting emits edit_requested, and complete_mutation later
 * matches the answer by its request id.
 */
#include "ui/vector_canvas.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <map>

#include "base/uuid.h"
#include "shell/appearance.h"

namespace talvenor {

namespace {

constexpr int kHandleSize = 8;  // screen pixels, whatever the zoom
// A press that moves less than this (in screen pixels) is a click.
constexpr int kDragThreshold = 3;
// A click with an adding tool makes a box of this size.
constexpr double kDefaultWidth = 160, kDefaultHeight = 80;
// The constructor reads this settings key and set_apply_each_gesture writes it, so the choice
// outlives the widget.
const char* const kApplyEachKey = "canvas/apply_each_gesture";

DraftRules vector_rules() {
    DraftRules r;
    r.ops_key = "ops";
    r.limit = 256;
    r.conflict_against_base = true;
    r.rebase_takes_latest_key = false;
    r.invalid_message =
        QStringLiteral("도형 변경이 최신 캔버스와 맞지 않습니다. 초안을 보존했습니다.");
    // A refused rebase shows the same text as an invalid change, so this copy has to follow the
    // assignment above.
    r.rebase_refused_message = r.invalid_message;
    return r;
}

// The theme is looked up at every call, so the next repaint after a theme change uses the new
// colour. The fallback serves a name the theme does not define.
QColor token(const QString& name, const char* fallback) {
    const ThemeTokens tokens = theme_tokens(current_theme());
    return QColor(tokens.value(name, QString::fromLatin1(fallback)));
}

QRectF rect_of(const VectorBox& b) {
    return QRectF(b.x, b.y, b.w, b.h);
}

// Both tables are indexed by the Handle value and must keep the enum's clockwise order. For a box
// at (10, 20) sized 100 by 50, Right is index 3 and gives (110, 45).
QPointF handle_anchor(const VectorBox& b, VectorCanvas::Handle h) {
    const double xs[] = {b.x,       b.x + b.w / 2, b.x + b.w, b.x + b.w,
                         b.x + b.w, b.x + b.w / 2, b.x,       b.x};
    const double ys[] = {b.y,       b.y,       b.y,       b.y + b.h / 2,
                         b.y + b.h, b.y + b.h, b.y + b.h, b.y + b.h / 2};
    return QPointF(xs[h], ys[h]);
}

Json set_box(const QString& id, const VectorBox& box) {
    return Json{{"op", "set"}, {"id", id.toStdString()}, {"bbox", box_json(box)}};
}

}  // namespace

VectorCanvas::VectorCanvas(QWidget* parent)
    : PreviewView(parent), draft_(vector_rules(), [](const VectorItems& items, const Json& ops) {
          return preview_vector_ops(items, ops);
      }) {
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, and the cursor could not
    // change when it passes over a handle.
    setMouseTracking(true);
    apply_each_ = QSettings().value(QLatin1String(kApplyEachKey), false).toBool();
}

void VectorCanvas::set_items(const Json& items, const Json& edit_context, bool editable) {
    VectorItems received;
    if (items.is_array()) received.objects = items;
    // The draft takes the new revision before the selection is checked, because box_of_id below
    // searches the draft's working document.
    draft_.receive(std::make_shared<const VectorItems>(std::move(received)), edit_context, editable,
                   std::nullopt);
    // Objects that are gone leave the selection.
    QStringList kept;
    // An object that is still present but yields no box is dropped as well, since there would be
    // nothing to outline or drag.
    for (const QString& id : selection_)
        if (box_of_id(id)) kept << id;
    if (kept != selection_) set_selection(kept);
    viewport()->update();
    Q_EMIT draft_changed();
}

void VectorCanvas::set_tool(Tool tool) {
    tool_ = tool;
    // Hand dragging pans the view when a press is passed on to the base class. The adding tools
    // turn it off because their presses draw a box.
    setDragMode(tool == Tool::Select ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    viewport()->setCursor(tool == Tool::Select ? Qt::OpenHandCursor : Qt::CrossCursor);
}

// Switching this on sends nothing by itself. A waiting draft goes out when the next gesture or key
// edit ends, or through submit_draft.
void VectorCanvas::set_apply_each_gesture(bool on) {
    apply_each_ = on;
    QSettings().setValue(QLatin1String(kApplyEachKey), on);
}

// An empty or unknown id clears the selection, so callers may pass an id that the working document
// no longer holds.
void VectorCanvas::select_only(const QString& id) {
    set_selection(id.isEmpty() || !box_of_id(id) ? QStringList() : QStringList{id});
}

void VectorCanvas::set_selection(QStringList ids) {
    // The comparison includes order, and order matters: handle_point uses the first id. An equal
    // list emits nothing, so a listener that sets the same selection back does not start a loop.
    if (ids == selection_) return;
    selection_ = std::move(ids);
    viewport()->update();
    Q_EMIT selection_changed();
}

// The pointer is borrowed from the draft's shared document. Fetch it again after an append instead
// of keeping it, as the draft may then hold another document.
const VectorItems* VectorCanvas::shown() const {
    return draft_.working().get();
}

std::optional<VectorBox> VectorCanvas::box_of_id(const QString& id) const {
    const VectorItems* items = shown();
    const Json* o = items ? find_object(*items, id.toStdString()) : nullptr;
    return o ? box_of(*o) : std::nullopt;
}

void VectorCanvas::set_busy(bool busy) {
    draft_.set_busy(busy);
    Q_EMIT draft_changed();
}

void VectorCanvas::submit_draft() {
    const std::optional<Json> payload = draft_.submit(new_uuid4().toStdString());
    // No payload means the draft had nothing it could send, and neither signal is emitted.
    if (!payload) return;
    Q_EMIT draft_changed();
    Q_EMIT edit_requested(*payload);
}

void VectorCanvas::complete_mutation(const QString& request_id) {
    // An answer to a request that is not this draft's own leaves the canvas as it is.
    if (!draft_.complete(request_id).ours) return;
    viewport()->update();
    Q_EMIT draft_changed();
}

void VectorCanvas::mark_error(const LocalizedText& message, bool uncertain) {
    draft_.mark_error(message, uncertain);
    Q_EMIT draft_changed();
}

void VectorCanvas::discard_draft(bool force) {
    if (!draft_.discard(force)) return;
    // After a discard at most one object stays selected: the first one, if it still exists in the
    // document the draft went back to. An object that only the draft had added drops out here.
    select_only(selection_.isEmpty() ? QString() : selection_.first());
    viewport()->update();
    Q_EMIT draft_changed();
}

// Repaints and signals even when the draft refuses the operations. Callers use the result to
// change the selection only after an accepted change.
bool VectorCanvas::append(const Json& ops) {
    const bool ok = draft_.append(ops);
    viewport()->update();
    Q_EMIT draft_changed();
    return ok;
}

std::optional<QPoint> VectorCanvas::handle_point(Handle handle) const {
    if (selection_.isEmpty()) return std::nullopt;
    const auto box = box_of_id(selection_.first());
    if (!box) return std::nullopt;
    return mapFromScene(handle_anchor(*box, handle));
}

std::optional<VectorCanvas::Handle> VectorCanvas::handle_at(const QPoint& p) const {
    // Handles are painted only for a single selection, so they can be grabbed only then.
    if (selection_.size() != 1) return std::nullopt;
    for (int h = TopLeft; h <= Left; ++h) {
        const auto at = handle_point(Handle(h));
        // The reach is 8 / 2 + 1 = 5 screen pixels each way: a handle at x 100 catches 95 to 105.
        // Where handles of a tiny box overlap, the first in enum order wins, so TopLeft comes
        // before the rest.
        if (at && std::abs(at->x() - p.x()) <= kHandleSize / 2 + 1 &&
            std::abs(at->y() - p.y()) <= kHandleSize / 2 + 1)
            return Handle(h);
    }
    return std::nullopt;
}

std::optional<VectorBox> VectorCanvas::gesture_box(const VectorBox& b) const {
    // Offsets are taken from the press point and rounded to whole canvas units, so a drag from
    // 10.2 to 14.9 moves the box by 5. Each call starts from the stored box, so rounding does not
    // add up over a long drag.
    const double dx = std::round(current_.x() - press_.x());
    const double dy = std::round(current_.y() - press_.y());
    if (gesture_ == Gesture::Move) return VectorBox{b.x + dx, b.y + dy, b.w, b.h};
    if (gesture_ != Gesture::Resize) return b;
    // Only the edges the handle touches move. With x 10 and width 20, dragging Left by 35 puts
    // left at 45 and right at 30; sorting them gives x 30 and width 15.
    double left = b.x, top = b.y, right = b.x + b.w, bottom = b.y + b.h;
    if (handle_ == TopLeft || handle_ == Left || handle_ == BottomLeft) left += dx;
    if (handle_ == TopRight || handle_ == Right || handle_ == BottomRight) right += dx;
    if (handle_ == TopLeft || handle_ == Top || handle_ == TopRight) top += dy;
    if (handle_ == BottomLeft || handle_ == Bottom || handle_ == BottomRight) bottom += dy;
    // Dragging a handle past the opposite edge flips the box; it never
    // shrinks below one canvas pixel.
    const double x0 = std::min(left, right), x1 = std::max(left, right);
    const double y0 = std::min(top, bottom), y1 = std::max(top, bottom);
    return VectorBox{x0, y0, std::max(1.0, x1 - x0), std::max(1.0, y1 - y0)};
}

VectorBox VectorCanvas::added_box() const {
    // Both points are turned back into view pixels, so the same hand movement counts as a drag at
    // every zoom. Two pixels right and one down add up to 3, which is already a drag.
    const QPoint moved = mapFromScene(current_) - mapFromScene(press_);
    const double x = std::round(press_.x()), y = std::round(press_.y());
    if (moved.manhattanLength() < kDragThreshold)
        return VectorBox{x, y, kDefaultWidth, kDefaultHeight};
    // Either corner may be the press point: from (100, 100) to (60, 80) gives a box at (60, 80)
    // sized 40 by 20.
    const double x1 = std::round(current_.x()), y1 = std::round(current_.y());
    return VectorBox{std::min(x, x1), std::min(y, y1), std::max(1.0, std::abs(x1 - x)),
                     std::max(1.0, std::abs(y1 - y))};
}

void VectorCanvas::mousePressEvent(QMouseEvent* event) {
    // While a text entry is open, a press only commits it and does not also select or draw.
    if (text_entry_) return commit_text_entry();
    if (event->button() != Qt::LeftButton || !has_image())
        return PreviewView::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    // Both points start equal, so a release without a move gives a zero offset.
    press_ = current_ = mapToScene(event->position().toPoint());
    if (tool_ != Tool::Select) {
        if (!draft_.can_edit()) return;
        draft_.start_gesture();
        gesture_ = Gesture::Add;
        return;
    }
    // Handles are tested before objects because they reach past the box edge and may lie over a
    // neighbour.
    if (const auto h = handle_at(event->position().toPoint()); h && draft_.can_edit()) {
        draft_.start_gesture();
        gesture_ = Gesture::Resize;
        handle_ = *h;
        return;
    }
    const VectorItems* items = shown();
    const auto hit = items ? topmost_at(*items, press_.x(), press_.y()) : std::nullopt;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (!hit) {
        // Empty canvas: the selection goes and the press pans the view.
        if (!shift) set_selection({});
        return PreviewView::mousePressEvent(event);
    }
    const QString id = QString::fromStdString(*hit);
    if (shift) {
        QStringList next = selection_;
        if (next.contains(id))
            next.removeAll(id);
        else
            next << id;
        set_selection(next);
        return;
    }
    // Pressing an object that is already selected keeps the whole selection, so a group can be
    // dragged by any member.
    if (!selection_.contains(id)) set_selection({id});
    // Selecting works on a draft that cannot be edited; only the move gesture is held back.
    if (draft_.can_edit()) {
        draft_.start_gesture();
        gesture_ = Gesture::Move;
    }
}

void VectorCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (gesture_ == Gesture::None) {
        if (tool_ == Tool::Select) {
            // Indexed by Handle, like the tables in handle_anchor; opposite handles share a shape.
            static const Qt::CursorShape shapes[] = {
                Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
                Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor};
            const auto h = handle_at(event->position().toPoint());
            viewport()->setCursor(h ? shapes[*h] : Qt::OpenHandCursor);
        }
        return PreviewView::mouseMoveEvent(event);
    }
    current_ = mapToScene(event->position().toPoint());
    viewport()->update();
}

void VectorCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (gesture_ == Gesture::None || event->button() != Qt::LeftButton)
        return PreviewView::mouseReleaseEvent(event);
    current_ = mapToScene(event->position().toPoint());
    const Gesture gesture = gesture_;
    Json ops = Json::array();
    if (gesture == Gesture::Add) {
        gesture_ = Gesture::None;
        const VectorBox box = added_box();
        if (tool_ == Tool::Text) {
            // The box is added once its words are typed, as one operation.
            draft_.finish_gesture();
            open_text_entry(box);
            return;
        }
        const std::string kind = tool_ == Tool::Rectangle ? "rect" : "ellipse";
        const std::string id = fresh_object_id(*shown(), kind);
        ops.push_back(Json{{"op", "add"}, {"id", id}, {"kind", kind}, {"bbox", box_json(box)}});
        draft_.set_finishing_gesture(true);
        if (append(ops)) set_selection({QString::fromStdString(id)});
    } else {
        for (const QString& id : selection_) {
            const auto start = box_of_id(id);
            const auto moved = start ? gesture_box(*start) : std::nullopt;
            // Unchanged boxes add no operation, so a plain click on an object leaves the draft's
            // operations alone.
            if (moved && !(*moved == *start)) ops.push_back(set_box(id, *moved));
            if (gesture == Gesture::Resize) break;
        }
        // Cleared only after the loop, since gesture_box reads it, but before the append:
        // otherwise a repaint would add the drag offset again to boxes that have already moved.
        gesture_ = Gesture::None;
        draft_.set_finishing_gesture(true);
        if (!ops.empty()) append(ops);
    }
    end_gesture();
}

void VectorCanvas::end_gesture() {
    // Any adoption comes before the submit below, which then works on the draft as adopted.
    if (draft_.finish_gesture()) draft_.adopt_latest();
    viewport()->update();
    Q_EMIT draft_changed();
    if (apply_each_ && draft_.can_submit()) submit_draft();
}

void VectorCanvas::open_text_entry(const VectorBox& box) {
    text_entry_ = new QLineEdit(viewport());
    text_entry_->setObjectName(QStringLiteral("canvasTextEntry"));
    pending_text_box_ = box;
    const QRect at = mapFromScene(rect_of(box)).boundingRect();
    // The entry is a child of the viewport, so the box is mapped to view pixels first. The width
    // is at least 80 pixels, so a box that looks small on screen still leaves room to type.
    text_entry_->setGeometry(at.x(), at.y(), std::max(at.width(), 80),
                             text_entry_->sizeHint().height());
    connect(text_entry_, &QLineEdit::returnPressed, this, &VectorCanvas::commit_text_entry);
    text_entry_->installEventFilter(this);
    text_entry_->show();
    text_entry_->setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

void VectorCanvas::commit_text_entry() {
    if (!text_entry_ || !pending_text_box_) return;
    const std::string text = text_entry_->text().toStdString();
    // The text and box are copied first because close_text_entry clears both members.
    const VectorBox box = *pending_text_box_;
    close_text_entry();
    if (!draft_.can_edit()) return;
    const std::string id = fresh_object_id(*shown(), "text");
    if (append(Json::array({Json{{"op", "add"},
                                 {"id", id},
                                 {"kind", "text"},
                                 {"text", text},
                                 {"bbox", box_json(box)}}})))
        set_selection({QString::fromStdString(id)});
    end_gesture();
}

void VectorCanvas::close_text_entry() {
    pending_text_box_.reset();
    text_entry_->removeEventFilter(this);
    // The call may come from the entry's own signal or key event, so deleting it at once would
    // destroy an object still in use. The pointer is cleared now so that later checks see no open
    // entry.
    text_entry_->deleteLater();
    text_entry_ = nullptr;
    setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

bool VectorCanvas::eventFilter(QObject* watched, QEvent* event) {
    // Escape drops the typed box without adding anything.
    if (watched == text_entry_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close_text_entry();
        return true;
    }
    return PreviewView::eventFilter(watched, event);
}

void VectorCanvas::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool arrow =
        key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    const bool erase = key == Qt::Key_Delete || key == Qt::Key_Backspace;
    // With nothing selected, arrow and delete keys go to the base view like other keys.
    if ((!arrow && !erase) || selection_.isEmpty() || !draft_.can_edit())
        return PreviewView::keyPressEvent(event);
    event->accept();
    Json ops = Json::array();
    if (erase) {
        for (const QString& id : selection_)
            ops.push_back(Json{{"op", "delete"}, {"id", id.toStdString()}});
        if (append(ops)) set_selection({});
    } else {
        // Shift makes the step ten canvas units: Shift+Left takes x from 50 to 40.
        const double step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
        const double dx = key == Qt::Key_Left ? -step : key == Qt::Key_Right ? step : 0;
        const double dy = key == Qt::Key_Up ? -step : key == Qt::Key_Down ? step : 0;
        for (const QString& id : selection_)
            if (const auto b = box_of_id(id))
                ops.push_back(set_box(id, VectorBox{b->x + dx, b->y + dy, b->w, b->h}));
        append(ops);
    }
    // Key edits open no gesture, so end_gesture does not run for them and the submit has to happen
    // here.
    if (apply_each_ && draft_.can_submit()) submit_draft();
}

void VectorCanvas::drawForeground(QPainter* painter, const QRectF& rect) {
    PreviewView::drawForeground(painter, rect);
    paint_overlay(painter);
}

void VectorCanvas::paint_overlay(QPainter* painter) const {
    const VectorItems* working = shown();
    if (!working || !has_image()) return;
    const VectorItems* latest = draft_.latest().get();
    const QColor colour = token(QStringLiteral("selection_outline"), "#e0533d");
    painter->save();
    QPen dashed(colour, 1.5, Qt::DashLine);
    // A cosmetic pen keeps its width in screen pixels when the view is zoomed.
    dashed.setCosmetic(true);
    painter->setBrush(Qt::NoBrush);
    // What the draft changed: new and moved boxes dashed, removed ones crossed.
    if (outlined_ != draft_.working() || outlined_base_ != draft_.latest()) {
        // The lists are rebuilt only when either document pointer changes, so repaints during a
        // drag reuse them.
        outlined_ = draft_.working();
        outlined_base_ = draft_.latest();
        changed_.clear();
        removed_.clear();
        if (latest && latest != working) {
            // Matched ids are erased from this map, and what is left was removed. With a and b in
            // the latest document, and a moved copy of a plus a new c in the working one, a and c
            // are changed and b is removed.
            std::map<std::string, VectorBox> before;
            for (const Json& o : latest->objects)
                if (const auto box = box_of(o)) before[o.value("id", std::string())] = *box;
            for (const Json& o : working->objects) {
                const auto box = box_of(o);
                if (!box) continue;
                const auto found = before.find(o.value("id", std::string()));
                if (found == before.end() || !(found->second == *box))
                    changed_.push_back(rect_of(*box));
                if (found != before.end()) before.erase(found);
            }
            for (const auto& [id, box] : before) removed_.push_back(rect_of(box));
        }
    }
    painter->setPen(dashed);
    for (const QRectF& r : changed_) painter->drawRect(r);
    for (const QRectF& r : removed_) {
        painter->drawRect(r);
        painter->drawLine(r.topLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomLeft());
    }
    if (gesture_ == Gesture::Add) {
        painter->setPen(dashed);
        const QRectF r = rect_of(added_box());
        if (tool_ == Tool::Ellipse)
            painter->drawEllipse(r);
        else
            painter->drawRect(r);
    } else if (pending_text_box_) {
        painter->setPen(dashed);
        painter->drawRect(rect_of(*pending_text_box_));
    }
    QPen solid(colour, 2);
    solid.setCosmetic(true);
    painter->setPen(solid);
    std::optional<VectorBox> first;
    for (const QString& id : selection_) {
        auto box = box_of_id(id);
        if (!box) continue;
        // Moving shifts every selected box, while resizing changes only the first, as on release.
        if (gesture_ == Gesture::Move || (gesture_ == Gesture::Resize && !first))
            box = gesture_box(*box);
        painter->drawRect(rect_of(*box));
        if (!first) first = box;
    }
    if (first && selection_.size() == 1) {
        // Handles keep their screen size at every zoom.
        const QTransform toView = painter->transform();
        painter->resetTransform();
        painter->setBrush(palette().base());
        for (int h = TopLeft; h <= Left; ++h) {
            const QPointF at = toView.map(handle_anchor(*first, Handle(h)));
            painter->drawRect(QRectF(at.x() - kHandleSize / 2.0, at.y() - kHandleSize / 2.0,
                                     kHandleSize, kHandleSize));
        }
    }
    painter->restore();
}

}  // namespace talvenor

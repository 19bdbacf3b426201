/*
 * Shows one image in source pixel units and turns a left-button drag into an integer region.
 * set_image fills the scene and sets bounds_, which the zoom, drag and outline code checks before
 * it acts. While dragging, the rectangle follows the mouse through outline() alone; the release
 * rounds it to whole pixels and emits region_selected. The view refits itself on resize until the
 * user zooms with the wheel.
 */
#include "ui/image_region_view.h"

#include <QEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QMouseEvent>
#include <QPen>
#include <QPixmap>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "shell/appearance.h"

namespace talvenor {

namespace {
QColor token(const char* name, const char* fallback) {
    return QColor(theme_tokens(current_theme())
                      .value(QString::fromLatin1(name), QString::fromLatin1(fallback)));
}

QPen outline_pen() {
    QPen pen(token("selection_outline", "#2f6fed"));
    pen.setWidth(2);
    // A cosmetic pen keeps its width of 2 on screen at any zoom, although the scene is scaled.
    pen.setCosmetic(true);
    return pen;
}
}  // namespace

ImageRegionView::ImageRegionView(bool selectable, QWidget* parent)
    : QGraphicsView(parent), selectable_(selectable) {
    setScene(new QGraphicsScene(this));
    setMinimumHeight(145);
    setMaximumHeight(260);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    apply_theme_colours();
}

void ImageRegionView::set_image(const QByteArray& data, int w, int h) {
    const auto signature = std::make_tuple(data, w, h);
    // The same bytes and size again leave the scene alone, so a repeated refresh keeps the user's
    // zoom and outline.
    if (signature_ && *signature_ == signature) return;
    signature_ = signature;
    // Clearing the scene deletes its items, the outline included, so outline_ must be nulled
    // before anything touches it again. A drag in progress is dropped as well, because its start
    // point belonged to the old image.
    scene()->clear();
    outline_ = nullptr;
    outlined_.reset();
    drag_start_.reset();
    bounds_.reset();
    QPixmap pixmap;
    if (!data.isEmpty() && w > 0 && h > 0 && pixmap.loadFromData(data, "PNG")) {
        auto* item = scene()->addPixmap(pixmap);
        item->setTransformationMode(Qt::SmoothTransformation);
        // Scene units are source pixels whatever size the preview itself has.
        item->setTransform(
            QTransform::fromScale(double(w) / pixmap.width(), double(h) / pixmap.height()));
        bounds_ = QRectF(0, 0, w, h);
        scene()->setSceneRect(*bounds_);
    } else {
        scene()->setSceneRect(QRectF());
    }
    fit();
}

void ImageRegionView::fit() {
    // Fitting is the default mode: resizeEvent repeats it until wheelEvent clears the flag. The
    // margin is 4 scene units on each side.
    fit_ = true;
    if (bounds_) fitInView(bounds_->adjusted(-4, -4, 4, 4), Qt::KeepAspectRatio);
}

void ImageRegionView::outline(const QRectF& rect) {
    if (outline_) {
        // removeItem hands the item back to the caller, so it has to be deleted here.
        scene()->removeItem(outline_);
        delete outline_;
        outline_ = nullptr;
    }
    if (!bounds_ || rect.isEmpty()) return;
    outline_ = scene()->addRect(rect, outline_pen(), Qt::NoBrush);
    outline_->setZValue(2);
}

void ImageRegionView::highlight(const std::optional<Region>& region) {
    outlined_.reset();
    if (!region || (*region)[2] <= (*region)[0] || (*region)[3] <= (*region)[1]) {
        outline(QRectF());
        return;
    }
    const Region& r = *region;
    outline(QRectF(QPointF(r[0], r[1]), QPointF(r[2], r[3])));
    if (outline_) outlined_ = r;
}

void ImageRegionView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    if (fit_) fit();
}

void ImageRegionView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) || !bounds_) {
        QGraphicsView::wheelEvent(event);
        return;
    }
    const double factor = event->angleDelta().y() > 0 ? 1.2 : 1 / 1.2;
    // The limits apply to the resulting zoom, not to the step: from 18, a step of 1.2 would give
    // 21.6, so next is 20 and the view is scaled by 20 / 18.
    const double next = std::clamp(zoom() * factor, 0.005, 20.0);
    scale(next / zoom(), next / zoom());
    fit_ = false;
    event->accept();
}

// Reads bounds_ without a check, so callers must make sure an image is loaded. Points outside the
// image move to its nearest edge.
QPointF ImageRegionView::clamped_scene_point(const QPoint& viewPoint) const {
    const QPointF p = mapToScene(viewPoint);
    return {std::clamp(p.x(), 0.0, bounds_->width()), std::clamp(p.y(), 0.0, bounds_->height())};
}

void ImageRegionView::mousePressEvent(QMouseEvent* event) {
    if (selectable_ && isEnabled() && bounds_ && event->button() == Qt::LeftButton) {
        drag_start_ = clamped_scene_point(event->position().toPoint());
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void ImageRegionView::mouseMoveEvent(QMouseEvent* event) {
    if (drag_start_ && bounds_) {
        outline(
            QRectF(*drag_start_, clamped_scene_point(event->position().toPoint())).normalized());
        event->accept();
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void ImageRegionView::mouseReleaseEvent(QMouseEvent* event) {
    if (drag_start_ && bounds_ && event->button() == Qt::LeftButton) {
        const QPointF a = *drag_start_;
        const QPointF b = clamped_scene_point(event->position().toPoint());
        drag_start_.reset();
        // Rounding outwards keeps partly covered pixels: a drag from (10.2, 5.7) to (3.9, 8.1)
        // gives [3, 5, 11, 9]. As the ends are clamped to the image, the result stays within it
        // too.
        const Region r{
            int(std::floor(std::min(a.x(), b.x()))), int(std::floor(std::min(a.y(), b.y()))),
            int(std::ceil(std::max(a.x(), b.x()))), int(std::ceil(std::max(a.y(), b.y())))};
        event->accept();
        // A click, or a drag along an edge, selects nothing.
        if (r[2] > r[0] && r[3] > r[1] && a.x() != b.x() && a.y() != b.y())
            Q_EMIT region_selected(r);
        else
            highlight(outlined_);
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void ImageRegionView::apply_theme_colours() {
    setBackgroundBrush(token("canvas", "#f4f4f4"));
    // The item holds its own copy of the pen, so an outline already drawn needs a new one to
    // follow the theme.
    if (outline_) outline_->setPen(outline_pen());
}

void ImageRegionView::changeEvent(QEvent* event) {
    QGraphicsView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::StyleChange)
        apply_theme_colours();
}

}  // namespace talvenor

/*
 * Shows a PNG in a graphics scene measured in canvas units, with panning, zooming, an outline
 * rectangle and theme colours. set_image decodes the bytes and rebuilds the scene, and highlight
 * then draws over it in the same coordinates. auto_fit_ ties the rest together: fit_canvas or a
 * reset turns it on, zoom_by and actual_size turn it off, and while it is on a resize refits the
 * view. Rebuilding the scene deletes its items, so image_ and outline_ last no longer than one
 * loaded image.
 */
#include "ui/preview_view.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>
#include <QtMath>
#include <algorithm>

#include "shell/appearance.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

namespace {
QColor token(const QString& name, const char* fallback) {
    const ThemeTokens tokens = theme_tokens(current_theme());
    return QColor(tokens.value(name, QString::fromLatin1(fallback)));
}

bool canvas_pair(const Json& canvas, double& w, double& h) {
    if (!canvas.is_array() || canvas.size() != 2 || !canvas[0].is_number() ||
        !canvas[1].is_number())
        return false;
    w = canvas[0].get<double>();
    h = canvas[1].get<double>();
    return true;
}
}  // namespace

PreviewView::PreviewView(QWidget* parent) : QGraphicsView(parent) {
    setObjectName(QStringLiteral("previewView"));
    bind_text(this, QStringLiteral("캔버스 미리보기"), kSetAccessibleName);
    bind_text(this, QStringLiteral("드래그로 이동, Control 또는 Command와 휠로 확대합니다."),
              kSetAccessibleDescription);
    setScene(new QGraphicsScene(this));
    setFrameShape(QFrame::NoFrame);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    // drawBackground covers every exposed pixel, so the widget's own background
    // fill underneath would only be painted over.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    apply_theme_colours();
}

// Repeating the same bytes and canvas skips the decode and keeps the scene, outline included. A
// failed decode is remembered too, so the same bad bytes return false at once.
bool PreviewView::set_image(const QByteArray& data, bool reset, const Json& canvas) {
    // Non-array values collapse to null here, so swapping one for another does not count as a
    // change and force a new decode.
    const Json canvasKey = canvas.is_array() ? canvas : Json();
    if (signature_ && signature_->first == data && signature_->second == canvasKey) {
        if (reset) auto_fit_ = true;
        if (has_image_) {
            if (auto_fit_)
                refit();
            else
                Q_EMIT zoom_changed(zoom());
        }
        return has_image_;
    }
    signature_ = std::make_pair(data, canvasKey);
    QPixmap pixmap;
    bool ok = false;
    if (!data.isEmpty()) {
        ++decodes_;
        ok = pixmap.loadFromData(data, "PNG") && !pixmap.isNull();
    }
    // clear() deletes the items, so both pointers must be dropped with it; highlight and
    // drawBackground test them for null.
    scene()->clear();
    outline_ = nullptr;
    image_ = nullptr;
    has_image_ = ok;
    if (!ok) {
        scene()->setSceneRect(QRectF());
        return false;
    }
    auto* item = scene()->addPixmap(pixmap);
    item->setTransformationMode(Qt::SmoothTransformation);
    image_ = item;
    image_opaque_ = !pixmap.hasAlphaChannel();
    double w = 0, h = 0;
    if (canvas_pair(canvas, w, h) && w > 0 && h > 0) {
        // Stretches the pixmap to canvas size: a 2000×1000 PNG on a 1000×500 canvas is scaled by
        // 0.5 on both axes, so object boxes serve as scene coordinates unchanged.
        item->setTransform(QTransform::fromScale(w / pixmap.width(), h / pixmap.height()));
        scene()->setSceneRect(0, 0, w, h);
    } else {
        scene()->setSceneRect(pixmap.rect());
    }
    if (reset) auto_fit_ = true;
    if (auto_fit_)
        refit();
    else
        Q_EMIT zoom_changed(zoom());
    return true;
}

void PreviewView::refit() {
    if (!has_image_) return;
    fitInView(scene()->sceneRect().adjusted(-16, -16, 16, 16), Qt::KeepAspectRatio);
    Q_EMIT zoom_changed(zoom());
}

void PreviewView::fit_canvas() {
    auto_fit_ = true;
    refit();
}

void PreviewView::actual_size() {
    if (!has_image_) return;
    auto_fit_ = false;
    // Identity means one scene unit per view unit, which is not one image pixel if set_image
    // scaled the pixmap.
    resetTransform();
    Q_EMIT zoom_changed(1.0);
}

void PreviewView::zoom_by(double multiplier) {
    if (!has_image_) return;
    const double current = zoom();
    const double target = std::clamp(current * multiplier, kMinZoom, kMaxZoom);
    auto_fit_ = false;
    // scale() multiplies the existing transform, so the clamped target is passed as a ratio: at
    // zoom 15 a multiplier of 1.2 asks for 18, the clamp gives 16, and the factor is 16/15.
    scale(target / current, target / current);
    Q_EMIT zoom_changed(target);
}

void PreviewView::highlight(const Json& bbox) {
    auto hide = [this] {
        if (outline_) outline_->hide();
    };
    if (!has_image_ || !bbox.is_array() || bbox.size() != 4) return hide();
    double v[4];
    for (int i = 0; i < 4; ++i) {
        if (!bbox[i].is_number()) return hide();
        v[i] = bbox[i].get<double>();
    }
    // Inverted boxes hide the outline; zero width or height is accepted.
    if (v[2] < v[0] || v[3] < v[1]) return hide();
    const QRectF rect(v[0], v[1], v[2] - v[0], v[3] - v[1]);
    if (outline_) {
        if (outline_->rect() != rect) outline_->setRect(rect);
        outline_->show();
        return;
    }
    QPen pen(token(QStringLiteral("selection_outline"), "#e0533d"), 2);
    // A cosmetic pen stays 2 pixels wide whatever the zoom.
    pen.setCosmetic(true);
    outline_ = scene()->addRect(rect, pen, Qt::NoBrush);
    outline_->setZValue(1);
}

void PreviewView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        const int dy = event->angleDelta().y();
        if (dy > 0)
            zoom_by(1.2);
        else if (dy < 0)
            zoom_by(1.0 / 1.2);
        // Accepted even without vertical movement, so a wheel event with the modifier held does
        // not also scroll the view.
        event->accept();
        return;
    }
    QGraphicsView::wheelEvent(event);
}

void PreviewView::drawBackground(QPainter* painter, const QRectF& rect) {
    // An opaque preview hides whatever lies under it; filling only the margin
    // around it halves the pixels a repaint touches once the canvas fills the view.
    if (!image_ || !image_opaque_) return QGraphicsView::drawBackground(painter, rect);
    const QRectF shown = image_->sceneBoundingRect();
    // Rounded inwards: a sliver under the image's edge is filled and then painted over.
    const QRect inner(QPoint(qCeil(shown.left()), qCeil(shown.top())),
                      QPoint(qFloor(shown.right()) - 1, qFloor(shown.bottom()) - 1));
    // QRect corners are inclusive, hence the -1 above: an image spanning 0.5 to 100.5 gives units
    // 1 to 99 as inner, and the partly covered units at both ends stay in the margin to be filled.
    const QRegion margin = QRegion(rect.toAlignedRect()) - inner;
    for (const QRect& part : margin) painter->fillRect(part, backgroundBrush());
}

void PreviewView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    if (auto_fit_) refit();
}

void PreviewView::apply_theme_colours() {
    setBackgroundBrush(token(QStringLiteral("canvas"), "#f4f1ea"));
    // The outline item holds its own pen, so a theme change has to replace it; during construction
    // there is no outline yet.
    if (outline_) {
        QPen pen(token(QStringLiteral("selection_outline"), "#e0533d"), 2);
        pen.setCosmetic(true);
        outline_->setPen(pen);
    }
}

void PreviewView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        apply_theme_colours();
    QGraphicsView::changeEvent(event);
}

bool PreviewView::event(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange) apply_theme_colours();
    return QGraphicsView::event(event);
}

}  // namespace talvenor

/*
 * Draws one image enlarged by a whole factor and reports left-button drags as JSON gestures. A
 * press emits gesture_started and sets start_, freehand moves collect cells in points_ and
 * visited_, and the release builds the gesture, clears this state and emits it. start_ is the sign
 * of a running gesture; while it is set, visited_ holds one flag per image cell. A new image or
 * underlay drops shown_, and the next paint event rebuilds it, so several changes cost one
 * rebuild.
 */
#include "pixel/editor/pixel_canvas.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel/pixel_operations.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

namespace {

const QColor kCheckDark(0xb9, 0xc0, 0xc6);
const QColor kCheckLight(0xe4, 0xe8, 0xeb);
const QColor kSelection(0x38, 0x7b, 0xef);

// Plain division rounds toward zero and would put -1 into cell 0; here -1 at zoom 16 gives -((1 +
// 15) / 16) = -1. b must be positive.
int floor_div(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Side of a checker square in screen pixels, a whole multiple of the zoom: 4 at zoom 1, 4 at zoom
// 2, 32 at zoom 16.
int check_side(int zoom) {
    return std::max(4, 2 * zoom);
}

// A colour under one grid line: the line's colour at its alpha over c.
QRgb over_grid(QRgb c) {
    constexpr int a = 55, keep = 255 - a;
    // Adding 127 before the division rounds to the nearest value. Red 255 gives (25 × 55 + 255 ×
    // 200 + 127) / 255 = 205.
    const auto mix = [](int under, int line) { return (line * a + under * keep + 127) / 255; };
    return qRgb(mix(qRed(c), 25), mix(qGreen(c), 35), mix(qBlue(c), 40));
}

// One RGBA8888 pixel over an opaque colour.
QRgb over(const std::uint8_t* p, QRgb under) {
    if (p[3] == 255) return qRgb(p[0], p[1], p[2]);
    if (p[3] == 0) return under;
    const int a = p[3], keep = 255 - a;
    // RGBA8888 is not premultiplied, so the alpha weights the colour here: 200 at alpha 128 over
    // 100 gives 150.
    const auto mix = [&](int top, int bottom) { return (top * a + bottom * keep + 127) / 255; };
    return qRgb(mix(p[0], qRed(under)), mix(p[1], qGreen(under)), mix(p[2], qBlue(under)));
}

// The composite over the underlay (when there is one) over the checkerboard,
// at one pixel per document pixel. The checker squares are whole cells at
// every zoom, so the background can be baked in here and the paint event
// scales one opaque image.
QImage shown_over_checkers(const QImage& image, const std::optional<QImage>& underlay, int zoom) {
    const int cells = check_side(zoom) / zoom;
    QImage out(image.size(), QImage::Format_RGB32);
    const QRgb dark = kCheckDark.rgb(), light = kCheckLight.rgb();
    // An underlay of another size or format is ignored: its rows are read with the image's
    // coordinates, four bytes a pixel.
    const bool under = underlay && underlay->size() == image.size() &&
                       underlay->format() == QImage::Format_RGBA8888;
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const std::uint8_t*>(image.constScanLine(y));
        const auto* low =
            under ? reinterpret_cast<const std::uint8_t*>(underlay->constScanLine(y)) : nullptr;
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            QRgb c = ((x / cells + y / cells) % 2) ? dark : light;
            if (low) c = over(low + 4 * x, c);
            dst[x] = over(src + 4 * x, c);
        }
    }
    return out;
}

}  // namespace

PixelCanvas::PixelCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pixelCanvas"));
    // Moves must arrive with no button held, or hover_cell would stay silent between strokes.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt then clears nothing before painting, so paintEvent has to fill each exposed pixel;
    // update_size keeps the widget exactly as large as the enlarged image for this.
    setAttribute(Qt::WA_OpaquePaintEvent);
    bind_text(this, QStringLiteral("도트 편집 캔버스"), kSetAccessibleName);
    update_size();
}

bool PixelCanvas::is_tool(const QString& name) {
    static const QStringList tools{QStringLiteral("pencil"), QStringLiteral("eraser"),
                                   QStringLiteral("line"),   QStringLiteral("rect"),
                                   QStringLiteral("fill"),   QStringLiteral("select")};
    return tools.contains(name);
}

void PixelCanvas::set_image(std::optional<QImage> image) {
    if (image && image->format() != QImage::Format_RGBA8888)
        image = image->convertToFormat(QImage::Format_RGBA8888);
    image_ = std::move(image);
    shown_ = QImage();
    // A running gesture is kept only while visited_ still has one flag per cell; flags for a
    // smaller image would be read past their end.
    if (!image_ || !start_ ||
        visited_.size() != static_cast<std::size_t>(image_->width()) * image_->height())
        clear_gesture();
    update_size();
    update();
}

void PixelCanvas::set_underlay(std::optional<QImage> underlay) {
    if (underlay && underlay->format() != QImage::Format_RGBA8888)
        underlay = underlay->convertToFormat(QImage::Format_RGBA8888);
    underlay_ = std::move(underlay);
    shown_ = QImage();
    update();
}

void PixelCanvas::set_zoom(int zoom) {
    // shown_ is kept: it depends on the cells per checker square, which paintEvent compares, and
    // that number is 2 for each zoom from 2 to 32.
    zoom = std::clamp(zoom, 1, 32);
    if (zoom == zoom_) return;
    zoom_ = zoom;
    update_size();
    update();
}

void PixelCanvas::set_tool(const QString& tool) {
    if (!is_tool(tool) || tool == tool_) return;
    tool_ = tool;
    update();
}

void PixelCanvas::set_color(const QColor& color) {
    color_ = color;
    if (start_) update();
}

void PixelCanvas::set_selection(std::optional<QRect> selection) {
    selection_ = selection;
    update();
}

void PixelCanvas::set_grid(bool grid) {
    grid_ = grid;
    update();
}

void PixelCanvas::clear_gesture() {
    const bool had = start_.has_value();
    start_.reset();
    last_.reset();
    points_.clear();
    visited_.clear();
    if (had) update();
}

std::optional<QPoint> PixelCanvas::cell_at(const QPointF& position) const {
    if (!image_) return std::nullopt;
    const int x = floor_div(static_cast<int>(std::trunc(position.x())), zoom_);
    const int y = floor_div(static_cast<int>(std::trunc(position.y())), zoom_);
    if (x < 0 || y < 0 || x >= image_->width() || y >= image_->height()) return std::nullopt;
    return QPoint(x, y);
}

void PixelCanvas::update_size() {
    if (!image_)
        setFixedSize(320, 320);
    else
        setFixedSize(image_->width() * zoom_, image_->height() * zoom_);
}

QRect PixelCanvas::span(const QPoint& a, const QPoint& b) {
    // Both end cells count, hence the + 1: columns 5 and 2 give x = 2 and width 4.
    return QRect(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()) + 1,
                 std::abs(b.y() - a.y()) + 1);
}

void PixelCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Only the exposed part is drawn: at high zoom the widget is far larger
    // than the viewport, and scaling the whole frame would cost the whole frame.
    const QRect exposed = event->rect() & rect();
    if (exposed.isEmpty()) return;
    const int z = zoom_;

    if (!image_) {
        const int side = check_side(z);
        painter.fillRect(exposed, kCheckLight);
        for (int row = exposed.top() / side; row * side <= exposed.bottom(); ++row)
            for (int col = exposed.left() / side; col * side <= exposed.right(); ++col)
                if ((col + row) % 2)
                    painter.fillRect(col * side, row * side, side, side, kCheckDark);
        return;
    }

    // Cells touched by the exposed rectangle.
    const int cy0 = exposed.top() / z;
    const int cy1 = std::min(image_->height() - 1, exposed.bottom() / z);
    if (shown_.isNull() || shown_zoom_cells_ != check_side(z) / z) {
        shown_ = shown_over_checkers(*image_, underlay_, z);
        shown_zoom_cells_ = check_side(z) / z;
    }
    const bool gridOn = grid_ && z >= 6;
    const bool stroke =
        start_ && (tool_ == QLatin1String("pencil") || tool_ == QLatin1String("eraser"));
    // Erased cells preview in the dark checker colour, one flat tone rather than the checker
    // pattern.
    const QRgb strokeRgb = (tool_ == QLatin1String("pencil") ? color_ : kCheckDark).rgb();

    // Each cell row is built once at screen resolution (cells as z × z
    // blocks, the stroke in progress and the grid lines blended in) and
    // drawn as one strip: painting costs the exposed pixels, not the frame,
    // and the grid costs no separate pass of blended lines.
    const int w = exposed.width();
    // strip_ may stay wider than w from an earlier paint, so drawImage below names the part to
    // use.
    if (strip_.width() < w || strip_.height() < z) strip_ = QImage(w, z, QImage::Format_RGB32);
    plain_row_.resize(static_cast<std::size_t>(w));
    lined_row_.resize(static_cast<std::size_t>(w));
    for (int cy = cy0; cy <= cy1; ++cy) {
        const auto* src = reinterpret_cast<const QRgb*>(shown_.constScanLine(cy));
        // Taking a row pointer needs visited_ to be a vector of char; vector<bool> has no
        // addressable elements.
        const char* visited =
            stroke ? &visited_[static_cast<std::size_t>(cy) * image_->width()] : nullptr;
        for (int i = 0, x = exposed.left(); i < w; ++i, ++x) {
            const int cx = x / z;
            const QRgb c = visited && visited[cx] ? strokeRgb : src[cx];
            const bool column = gridOn && x % z == 0;
            plain_row_[static_cast<std::size_t>(i)] = column ? over_grid(c) : c;
            // Where a row line meets a column line the colour is blended twice, as two crossing
            // translucent lines would look.
            lined_row_[static_cast<std::size_t>(i)] =
                column ? over_grid(over_grid(c)) : over_grid(c);
        }
        // Clips the row to the exposed part: at zoom 16 with exposed.top() 20, row 1 starts at 20
        // rather than 16.
        const int top = std::max(cy * z, exposed.top());
        const int bottom = std::min(cy * z + z - 1, exposed.bottom());
        for (int y = top; y <= bottom; ++y) {
            const auto& row = gridOn && y % z == 0 ? lined_row_ : plain_row_;
            std::memcpy(strip_.scanLine(y - top), row.data(), static_cast<std::size_t>(w) * 4);
        }
        painter.drawImage(QPoint(exposed.left(), top), strip_, QRect(0, 0, w, bottom - top + 1));
    }

    if (start_ && last_ && tool_ == QLatin1String("line")) {
        painter.setPen(QPen(color_, std::max(1, z / 3)));
        const auto centre = [z](const QPoint& c) {
            return QPoint(c.x() * z + z / 2, c.y() * z + z / 2);
        };
        painter.drawLine(centre(*start_), centre(*last_));
    }

    // A drag with select or rect hides the stored selection and shows its own band until release.
    std::optional<QRect> band = selection_;
    if (start_ && last_ && (tool_ == QLatin1String("select") || tool_ == QLatin1String("rect")))
        band = span(*start_, *last_);
    if (band) {
        QPen pen(kSelection, 2, Qt::DashLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Inset by one so the two-pixel pen stays inside the cells.
        painter.drawRect(band->x() * z + 1, band->y() * z + 1, band->width() * z - 2,
                         band->height() * z - 2);
    }
}

void PixelCanvas::add_visited(const QPoint& cell) {
    const auto at = static_cast<std::size_t>(cell.y()) * image_->width() + cell.x();
    // Keeps points_ free of repeats and in order of first visit, even when a stroke crosses
    // itself.
    if (visited_[at]) return;
    visited_[at] = true;
    points_.push_back(cell);
}

void PixelCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !editable_ || start_) return;
    const auto cell = cell_at(event->position());
    if (!cell) return;
    // Emitted before start_ is set. A directly connected slot may replace the image, so the flags
    // below are sized from image_ afterwards.
    Q_EMIT gesture_started();
    if (!image_) return;  // the editor may have reacted by dropping the image
    start_ = last_ = *cell;
    points_.clear();
    visited_.assign(static_cast<std::size_t>(image_->width()) * image_->height(), false);
    add_visited(*cell);
    update();
}

void PixelCanvas::mouseMoveEvent(QMouseEvent* event) {
    const auto cell = cell_at(event->position());
    if (!cell) return;
    Q_EMIT hover_cell(cell->x(), cell->y());
    if (!start_ || !last_ || *cell == *last_) return;
    // Mouse events can skip cells, so _line fills the gap from the last one. Other tools need just
    // the two ends.
    if (tool_ == QLatin1String("pencil") || tool_ == QLatin1String("eraser"))
        for (const auto& [x, y] : _line(last_->x(), last_->y(), cell->x(), cell->y()))
            add_visited(QPoint(x, y));
    last_ = *cell;
    update();
}

void PixelCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (!start_ || !last_) return;
    // A release outside the image ends at the last cell seen inside.
    const QPoint end = cell_at(event->position()).value_or(*last_);
    for (const auto& [x, y] : _line(last_->x(), last_->y(), end.x(), end.y()))
        add_visited(QPoint(x, y));
    Json points = Json::array();
    for (const QPoint& p : points_) points.push_back(Json::array({p.x(), p.y()}));
    const Json gesture{{"tool", tool_.toStdString()},
                       {"start", Json::array({start_->x(), start_->y()})},
                       {"end", Json::array({end.x(), end.y()})},
                       {"points", std::move(points)}};
    // Cleared before the signal, so a slot already finds gesture_in_progress() false, and after
    // the JSON is built, which reads start_ and points_.
    clear_gesture();
    update();
    // this-> reaches the signal, which the local gesture hides.
    Q_EMIT this->gesture(gesture);
}

}  // namespace talvenor

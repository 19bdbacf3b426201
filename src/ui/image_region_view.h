// A view of one input image in its source pixel coordinates: whatever size the
// verified preview has, scene units are pixels of the original image, so a
// region dragged out here is already in the units the writer crops with.
#pragma once

#include <QByteArray>
#include <QGraphicsView>
#include <QPointF>
#include <QRectF>
#include <array>
#include <optional>

class QGraphicsRectItem;

namespace talvenor {

using Region = std::array<int, 4>;  // x0, y0, x1, y1 in source pixels

class ImageRegionView : public QGraphicsView {
    Q_OBJECT
  public:
    explicit ImageRegionView(bool selectable, QWidget* parent = nullptr);

    // Shows PNG bytes scaled to w × h scene units; anything else empties the view.
    void set_image(const QByteArray& data, int w, int h);
    // Outlines a region (nothing without an image or for an empty region).
    void highlight(const std::optional<Region>& region);
    bool has_bounds() const { return bounds_.has_value(); }
    std::optional<Region> outlined() const { return outlined_; }
    double zoom() const { return transform().m11(); }

  Q_SIGNALS:
    void region_selected(const talvenor::Region& region);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void fit();
    void apply_theme_colours();
    QPointF clamped_scene_point(const QPoint& viewPoint) const;
    void outline(const QRectF& rect);

    bool selectable_;
    std::optional<std::tuple<QByteArray, int, int>> signature_;
    std::optional<QRectF> bounds_;
    std::optional<QPointF> drag_start_;
    QGraphicsRectItem* outline_ = nullptr;
    std::optional<Region> outlined_;
    bool fit_ = true;
};

}  // namespace talvenor

// The vector canvas preview: the verified PNG of the shown revision laid out in
// canvas units so object boxes line up with it, with drag to pan, bounded zoom,
// fit-to-view that survives resizing, and an outline around the selected object.
#pragma once

#include <QGraphicsView>
#include <optional>

#include "base/json.h"

class QGraphicsPixmapItem;
class QGraphicsRectItem;

namespace talvenor {

class PreviewView : public QGraphicsView {
    Q_OBJECT
  public:
    static constexpr double kMinZoom = 0.05;
    static constexpr double kMaxZoom = 16.0;

    explicit PreviewView(QWidget* parent = nullptr);

    // Loads a PNG preview; `canvas` is the document's canvas size (a pair of
    // numbers) or anything else. Returns whether an image is shown.
    bool set_image(const QByteArray& data, bool reset = false, const Json& canvas = Json());
    bool has_image() const { return has_image_; }
    void fit_canvas();
    void actual_size();
    void zoom_by(double multiplier);
    // Outlines (x0, y0, x1, y1) in canvas units, or hides the outline.
    void highlight(const Json& bbox);

    double zoom() const { return transform().m11(); }
    QGraphicsRectItem* outline() const { return outline_; }
    int decode_count() const { return decodes_; }

  Q_SIGNALS:
    void zoom_changed(double zoom);

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;

  private:
    void apply_theme_colours();
    void refit();

    bool has_image_ = false;
    bool auto_fit_ = true;
    QGraphicsRectItem* outline_ = nullptr;
    QGraphicsPixmapItem* image_ = nullptr;
    bool image_opaque_ = false;
    std::optional<std::pair<QByteArray, Json>> signature_;
    int decodes_ = 0;
};

}  // namespace talvenor

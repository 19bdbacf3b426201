// The pixel canvas: one frame's composite at an integer zoom, drawn without
// filtering, and the mouse gestures that the editor turns into operations.
// It never changes a document itself; it only reports what the user did.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>
#include <vector>

#include "base/json.h"

namespace talvenor {

class PixelCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit PixelCanvas(QWidget* parent = nullptr);

    void set_image(std::optional<QImage> image);
    const std::optional<QImage>& image() const { return image_; }
    // A picture shown under the frame and over the checkerboard (the onion
    // skin of neighbouring frames), already as faint as it should look; the
    // same size as the image, or none. Only what is shown changes.
    void set_underlay(std::optional<QImage> underlay);
    const std::optional<QImage>& underlay() const { return underlay_; }
    void set_zoom(int zoom);
    int zoom() const { return zoom_; }
    // Unknown names are ignored.
    void set_tool(const QString& tool);
    const QString& tool() const { return tool_; }
    void set_color(const QColor& color);
    const QColor& color() const { return color_; }
    void set_selection(std::optional<QRect> selection);
    const std::optional<QRect>& selection() const { return selection_; }
    void set_grid(bool grid);
    bool grid() const { return grid_; }
    void set_editable(bool editable) { editable_ = editable; }
    bool editable() const { return editable_; }

    bool gesture_in_progress() const { return start_.has_value(); }
    // Forgets a gesture in progress without reporting it.
    void clear_gesture();
    // The document cell under a widget position, if an image is shown there.
    std::optional<QPoint> cell_at(const QPointF& position) const;

    static bool is_tool(const QString& name);

  Q_SIGNALS:
    void gesture_started();
    // {tool, start: [x, y], end: [x, y], points: [[x, y], …]}
    void gesture(const talvenor::Json& gesture);
    void hover_cell(int x, int y);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void update_size();
    void add_visited(const QPoint& cell);
    // The rectangle spanned by two cells, in cells.
    static QRect span(const QPoint& a, const QPoint& b);

    std::optional<QImage> image_;
    std::optional<QImage> underlay_;
    QImage shown_;  // image_ over the checkerboard, rebuilt when either changes
    int shown_zoom_cells_ = 0;
    int zoom_ = 16;
    QString tool_ = QStringLiteral("pencil");
    QColor color_ = Qt::black;
    std::optional<QRect> selection_;
    bool grid_ = true;
    bool editable_ = false;
    std::optional<QPoint> start_, last_;
    std::vector<QPoint> points_;
    std::vector<char> visited_;  // one flag per image cell while a stroke runs
    QImage strip_;               // one cell row of the exposed area, reused
    std::vector<QRgb> plain_row_, lined_row_;
};

}  // namespace talvenor

// Geometry of one replay frame: banner, footer, the free area for the canvas,
// text boxes and font pixel sizes, all scaled from a 1080-pixel-high design.
#pragma once

#include <QRectF>
#include <QString>

namespace talvenor {

struct FrameLayout {
    double scale = 1;
    int footer_height = 0;     // rounded
    double banner_height = 0;  // not rounded
    QRectF free_area;
    int title_pixel_size = 0;   // banner title
    int detail_pixel_size = 0;  // banner detail lines
    int footer_pixel_size = 0;  // footer title and prompt lines
    int text_width = 0;         // width that banner and prompt lines are cut to

    QRectF banner_title_box(int frameWidth) const;
    QRectF banner_line_box(int frameWidth, int index) const;
    QRectF footer_title_box(int frameWidth, int frameHeight) const;
    QRectF footer_line_box(int frameWidth, int frameHeight, int index) const;
};

// extraBannerLines: the resume and human-edit lines under the fixed first line.
FrameLayout frame_layout(int width, int height, bool includePrompts, bool hasMarker,
                         int extraBannerLines);

// Nearest integer, ties to even.
int round_even(double value);

// Where a snapshot of the given size lands in the free area; pixel-art
// recordings enlarge by whole factors only and sit on whole pixels.
QRectF canvas_target(const QRectF& freeArea, int snapshotWidth, int snapshotHeight, bool pixelMode);

// Milliseconds as seconds with one decimal, six characters wide, then "s".
QString frame_time_stamp(double ms);

}  // namespace talvenor

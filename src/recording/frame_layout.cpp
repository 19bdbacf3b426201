/*
 * Computes where things go in a replay frame without drawing anything. frame_layout() derives one
 * scale from the frame height and fills the shared measures; the box methods then place single
 * text lines from those stored values, so they need a layout made for the same frame size.
 * canvas_target() fits a snapshot into the free area that remains.
 */
#include "recording/frame_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvenor {

int round_even(double value) {
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(value));
}

FrameLayout frame_layout(int width, int height, bool includePrompts, bool hasMarker,
                         int extraBannerLines) {
    FrameLayout l;
    const double s = height / 1080.0;
    l.scale = s;
    l.footer_height = includePrompts ? round_even(228 * s) : 0;
    // At 1080 high with two extra lines this is 86 + 68 = 154, which leaves a 1920-wide frame with
    // a footer a free area of 1880 by 658.
    l.banner_height = hasMarker ? (86 + 34 * extraBannerLines) * s : 0;
    l.free_area = QRectF(20 * s, 20 * s + l.banner_height, width - 40 * s,
                         height - l.footer_height - 40 * s - l.banner_height);
    // The minimums keep text legible in small frames, where scaling alone would give 2 pixels at
    // height 90.
    l.title_pixel_size = std::max(10, round_even(27 * s));
    l.detail_pixel_size = std::max(9, round_even(21 * s));
    l.footer_pixel_size = std::max(10, round_even(25 * s));
    l.text_width = std::max(1, round_even(width - 72 * s));
    return l;
}

QRectF FrameLayout::banner_title_box(int frameWidth) const {
    return QRectF(36 * scale, 8 * scale, frameWidth - 72 * scale, 36 * scale);
}

QRectF FrameLayout::banner_line_box(int frameWidth, int index) const {
    return QRectF(36 * scale, (46 + 34 * index) * scale, frameWidth - 72 * scale, 32 * scale);
}

QRectF FrameLayout::footer_title_box(int frameWidth, int frameHeight) const {
    return QRectF(36 * scale, frameHeight - footer_height + 14 * scale, frameWidth - 72 * scale,
                  36 * scale);
}

QRectF FrameLayout::footer_line_box(int frameWidth, int frameHeight, int index) const {
    return QRectF(36 * scale, frameHeight - footer_height + (56 + 50 * index) * scale,
                  frameWidth - 72 * scale, 44 * scale);
}

QRectF canvas_target(const QRectF& area, int sw, int sh, bool pixelMode) {
    double ratio = std::min(area.width() / sw, area.height() / sh);
    // A ratio of 2.5 becomes 2, so a 400x300 snapshot lands as 800x600. Below 1 the ratio stays
    // fractional, as flooring would give 0.
    if (pixelMode && ratio >= 1) ratio = std::floor(ratio);
    const double w = sw * ratio;
    const double h = sh * ratio;
    double left = area.left() + (area.width() - w) / 2;
    double top = area.top() + (area.height() - h) / 2;
    if (pixelMode) {
        left = std::nearbyint(left);
        top = std::nearbyint(top);
    }
    return QRectF(left, top, w, h);
}

QString frame_time_stamp(double ms) {
    // 12345 ms gives 0012.3s; the width of six counts the point and the decimal.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%06.1fs", ms / 1000.0);
    return QString::fromLatin1(buf);
}

}  // namespace talvenor

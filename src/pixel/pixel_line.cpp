#include <cstdlib>

#include "pixel/pixel_operations.h"

namespace talvenor {

std::vector<std::pair<int, int>> _line(int x0, int y0, int x1, int y1) {
    // 64-bit error terms: coordinates come from operation records and may be
    // far outside the canvas before the writer refuses them.
    const long long dx = std::llabs(static_cast<long long>(x1) - x0);
    const long long dy = -std::llabs(static_cast<long long>(y1) - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    long long err = dx + dy;
    std::vector<std::pair<int, int>> points;
    points.reserve(static_cast<std::size_t>(std::max(dx, -dy)) + 1);
    for (;;) {
        points.emplace_back(x0, y0);
        if (x0 == x1 && y0 == y1) break;
        const long long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    return points;
}

}  // namespace talvenor

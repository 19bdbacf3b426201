/*
 * Draws a music document into one fixed-size image, working from back to front: background, key
 * rows, bar lines, then the notes track by track. The pitch range and the two scales, row height
 * and pixels per tick, are settled first, because the later painting places its shapes by them.
 */
#include "kinds/music/piano_roll.h"

#include <QPainter>
#include <algorithm>

namespace talvenor::core {

namespace {

const QColor kTrackColours[] = {QColor("#5ec8e5"), QColor("#f5a35c"), QColor("#9be36b"),
                                QColor("#e577c8"), QColor("#f2e05a"), QColor("#8f8cf0"),
                                QColor("#5ee0b0"), QColor("#f06b6b")};

}  // namespace

QImage render_piano_roll(const MusicDocument& doc) {
    QImage image(kRollWidth, kRollHeight, QImage::Format_RGB32);
    image.fill(QColor("#16222b"));
    QPainter p(&image);
    // The pitch range shown: the notes' range with a margin, at least two octaves.
    std::int64_t lo = 127, hi = 0;
    for (const MusicTrack& t : doc.tracks)
        for (const MusicNote& n : t.notes) {
            lo = std::min(lo, n.pitch);
            hi = std::max(hi, n.pitch);
        }
    // The bounds are still crossed when no note was seen; 48 to 72 then stands in, and the margin
    // makes it 46 to 74.
    if (lo > hi) lo = 48, hi = 72;
    lo = std::max<std::int64_t>(0, lo - 2);
    hi = std::min<std::int64_t>(127, hi + 2);
    // Both ends grow in turn, and just the free one once the other reaches 0 or 127. A lone note
    // at 60 starts as 58 to 62 and ends as 48 to 72, which is 25 rows.
    while (hi - lo < 24) {
        if (lo > 0) --lo;
        if (hi - lo < 24 && hi < 127) ++hi;
    }
    const double rowH = double(kRollHeight) / double(hi - lo + 1);
    const double xPerTick = double(kRollWidth) / double(doc.length_ticks);
    // Black keys as darker rows, C rows marked.
    for (std::int64_t k = lo; k <= hi; ++k) {
        const int pc = int(k % 12);
        const double y = double(hi - k) * rowH;
        if (pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10)
            p.fillRect(QRectF(0, y, kRollWidth, rowH), QColor("#121c23"));
        if (pc == 0) p.fillRect(QRectF(0, y + rowH - 1, kRollWidth, 1), QColor("#2a3a46"));
    }
    // Bar lines from the meter map.
    for (std::size_t m = 0; m < doc.meters.size(); ++m) {
        const MusicMeter& meter = doc.meters[m];
        const std::int64_t end =
            m + 1 < doc.meters.size() ? doc.meters[m + 1].tick : doc.length_ticks;
        // A bar in ticks: with ppq 480, both 3/4 and 6/8 give 1440. The floor of 1 keeps the loop
        // below moving forward.
        const std::int64_t bar = std::max<std::int64_t>(
            1, doc.ppq * 4 * meter.numerator / std::max<std::int64_t>(1, meter.denominator));
        if (double(bar) * xPerTick < 3) continue;  // too dense to help
        for (std::int64_t t = meter.tick; t < end; t += bar)
            p.fillRect(QRectF(double(t) * xPerTick, 0, 1, kRollHeight), QColor("#34495a"));
    }
    bool anySolo = false;
    for (const MusicTrack& t : doc.tracks) anySolo = anySolo || t.solo;
    for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
        const MusicTrack& t = doc.tracks[i];
        QColor c = kTrackColours[i % std::size(kTrackColours)];
        // A soloed track that is also muted stays dimmed.
        if (t.mute || (anySolo && !t.solo)) c.setAlpha(70);
        for (const MusicNote& n : t.notes) {
            const QRectF r(double(n.tick) * xPerTick, double(hi - n.pitch) * rowH,
                           std::max(1.0, double(n.duration) * xPerTick), std::max(1.0, rowH - 1));
            p.fillRect(r, c);
        }
    }
    return image;
}

}  // namespace talvenor::core

/*
 * Lays out an audio document as one row per track, paints its clips, waveforms and playhead, and
 * turns mouse input into selections, seeks and drags. set_document() supplies a document that is
 * only read here: a drag works on a copy of one clip, shown as a preview, and the release hands
 * the result to listeners as a gesture. Painting and hit testing share clip_rect(), while
 * map_point() inverts the same sample-to-x formula, so these must change together. The ruler is a
 * separate widget that reads zoom and document from the timeline and follows the scroll bar.
 */
#include "audio/editor/audio_timeline.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "shell/i18n.h"

namespace talvenor {

namespace {

// Half up, the same way for every coordinate the timeline computes.
std::int64_t round_half_up(double v) {
    // Differs from std::round below zero: -2.5 becomes -2 here and not -3, so spacing stays even
    // across the origin.
    return std::int64_t(std::floor(v + 0.5));
}

// Gives -1 for an unknown track; callers turn that into lane 0 before using it as a row.
int track_index(const AudioDocument& d, const std::string& id) {
    for (std::size_t i = 0; i < d.tracks.size(); ++i)
        if (d.tracks[i].id == id) return int(i);
    return -1;
}

}  // namespace

AudioTimeline::AudioTimeline(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt reports moves only while a button is held, and hover_sample would stay
    // silent otherwise.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent() has to fill the whole exposed area
    // before anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    update_size();
}

// A drag under way is left as it is, since it holds its own copy of the clip; cancel_drag() is
// what ends one.
void AudioTimeline::set_document(std::shared_ptr<const AudioDocument> model,
                                 AudioSourceWaveforms sources, std::optional<std::string> track,
                                 std::optional<std::string> clip) {
    model_ = std::move(model);
    sources_ = std::move(sources);
    track_id = std::move(track);
    clip_id = std::move(clip);
    update_size();
}

namespace {
constexpr double kRoomPastEnd = 5.0 * audio::SAMPLE_RATE;
}  // namespace

void AudioTimeline::update_size() {
    // With no document the width is that of ten seconds at 48 kHz, plus the room past the end.
    const double length = model_ ? double(model_->length_samples) : 480000.0;
    // Room past the end to drag a clip into: the document grows to hold it.
    const int width =
        std::max(580, int(std::ceil(HEADER + (length + kRoomPastEnd) * pixels_per_sample())));
    const int tracks = model_ ? int(model_->tracks.size()) : 0;
    setFixedSize(width, std::max(360, tracks * ROW));
    update();
}

// With drag_ empty, the release that follows returns at once and no gesture is emitted.
void AudioTimeline::cancel_drag() {
    drag_.reset();
    preview_.reset();
    update();
}

// The y value is the middle of the lane.
QPoint AudioTimeline::sample_position(std::int64_t sample, int lane) const {
    return QPoint(int(round_half_up(HEADER + double(sample) * pixels_per_sample())),
                  lane * ROW + ROW / 2);
}

QPoint AudioTimeline::sample_position(std::int64_t sample, const std::string& id) const {
    // An unknown track, or no document, is treated as the first lane.
    const int lane = model_ ? std::max(0, track_index(*model_, id)) : 0;
    return sample_position(sample, lane);
}

// The box is inset by one pixel on both sides, so adjoining clips stay apart. Its width is at
// least 3 pixels: a clip 2 pixels long would come to 0 and could not be seen or grabbed.
QRectF AudioTimeline::clip_rect(const AudioClip& clip, int lane) const {
    const double pps = pixels_per_sample();
    return QRectF(HEADER + double(clip.timeline_start) * pps + 1, lane * ROW + 24,
                  std::max(3.0, double(clip.length) * pps - 2), ROW - 32);
}

// Gives the sample and lane under a point in widget coordinates, or nothing over the header,
// outside the lanes or beyond the allowed end. The header moves with the scroll offset, so its
// edge is tested with that offset added.
std::optional<std::pair<std::int64_t, int>> AudioTimeline::map_point(QPointF point,
                                                                     bool past_end) const {
    if (!model_ || point.x() < horizontal_offset + HEADER || point.y() < 0) return std::nullopt;
    // Negative y was turned away above; integer division rounds toward zero and would have put a
    // point just above the widget in lane 0.
    const int lane = int(std::floor(point.y())) / ROW;
    const std::int64_t sample = round_half_up((point.x() - HEADER) / pixels_per_sample());
    if (lane < 0 || lane >= int(model_->tracks.size())) return std::nullopt;
    if (sample < 0 || sample > (past_end ? audio::MAX_SAMPLES : model_->length_samples))
        return std::nullopt;
    return std::pair{sample, lane};
}

// The clip pointer leads into the current document, so it lasts no longer than model_ does.
std::optional<AudioTimeline::Hit> AudioTimeline::hit_test(QPointF point) const {
    if (!model_) return std::nullopt;
    for (std::size_t i = 0; i < model_->tracks.size(); ++i) {
        const auto& clips = model_->tracks[i].clips;
        // The later-starting of overlapping clips is painted on top, so it wins.
        for (auto it = clips.rbegin(); it != clips.rend(); ++it)
            if (clip_rect(*it, int(i)).contains(point)) return Hit{int(i), &*it};
    }
    return std::nullopt;
}

// Null for an unknown source: painting then leaves the name blank, and a right trim cannot grow
// the clip.
const AudioAsset* AudioTimeline::asset(const std::string& id) const {
    if (!model_) return nullptr;
    for (const AudioAsset& a : model_->assets)
        if (a.id == id) return &a;
    return nullptr;
}

// ---- painting

void AudioTimeline::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(event->rect(), QColor(0x14232e));
    if (!model_) return;
    const AudioDocument& d = *model_;
    const QRect visible = visibleRegion().boundingRect();
    const double pps = pixels_per_sample();

    // Second grid, only over the visible seconds.
    const std::int64_t first =
        std::max<std::int64_t>(0, std::int64_t((visible.left() - HEADER) / pps / 48000.0));
    // Grid lines stop at the first whole second past the document's full seconds: 100000 samples
    // hold 2, so the last line is at 3.
    const std::int64_t last =
        std::min<std::int64_t>(d.length_samples / 48000 + 1,
                               std::int64_t(std::ceil((visible.right() - HEADER) / pps / 48000.0)));
    // Rounds 40 / zoom up, which keeps lines at least 40 pixels apart: at zoom 12 the step is 4
    // seconds, or 48 pixels.
    const std::int64_t step = std::max<std::int64_t>(1, (40 + zoom - 1) / zoom);
    p.setPen(QColor(0x2f4655));
    // Starts on a multiple of the step, so the lines stay on the same seconds while scrolling: a
    // first second of 7 with step 4 starts at 4.
    for (std::int64_t s = (first / step) * step; s <= last; s += step) {
        const int x = int(round_half_up(HEADER + double(s) * zoom));
        p.drawLine(x, 0, x, height());
    }

    const QFont base = font();
    for (std::size_t i = 0; i < d.tracks.size(); ++i) {
        const AudioTrack& t = d.tracks[i];
        const int y = int(i) * ROW;
        p.setPen(QColor(0x3a4c59));
        p.drawLine(0, y, width(), y);
        for (const AudioClip& c : t.clips) {
            const QRectF box = clip_rect(c, int(i));
            if (!box.intersects(QRectF(visible))) continue;
            const bool selected = clip_id && *clip_id == c.id;
            // Either mute greys the clip. Solo on another track does not change the colours.
            const bool muted = c.mute || t.mute;
            p.setPen(selected ? QPen(QColor(0xf5d38a), 2) : QPen(QColor(0x548995), 1));
            p.setBrush(muted ? QColor(0x35464f) : QColor(0x244c5a));
            p.drawRoundedRect(box, 3, 3);
            p.setBrush(Qt::NoBrush);
            const AudioAsset* a = asset(c.asset_id);
            p.setPen(selected ? QColor(0xfff0c6) : QColor(0xd7ebef));
            p.drawText(box.adjusted(7, 2, -5, -2), Qt::AlignTop | Qt::AlignLeft,
                       a ? QString::fromStdString(a->name) : QString());
            const auto src = sources_.find(c.asset_id);
            if (a && src != sources_.end() && src->second) {
                paint_waveform(p, box, c, t, *a, *src->second, visible);
            } else if (box.width() > 110) {
                p.setPen(QColor(0x9eafb9));
                p.drawText(box.adjusted(7, 23, -4, -2), Qt::AlignVCenter | Qt::AlignLeft,
                           talvenor::tr(QStringLiteral("파형을 읽을 수 없습니다.")).text());
            }
            p.setPen(QPen(QColor(0xd4bd83), 1));
            // The fade lines use the fade's share of the clip: 12000 samples out of 48000 reach
            // across a quarter of the box.
            if (c.fade_in > 0)
                p.drawLine(box.bottomLeft(),
                           QPointF(box.left() + box.width() * double(c.fade_in) / double(c.length),
                                   box.top()));
            if (c.fade_out > 0)
                p.drawLine(
                    QPointF(box.right() - box.width() * double(c.fade_out) / double(c.length),
                            box.top()),
                    box.bottomRight());
            p.setPen(QColor(0xb7ced4));
            // Short upright marks, 4 pixels inside both ends, hint at where a clip can be trimmed.
            const int cy0 = int(round_half_up(box.center().y() - 9));
            const int cy1 = int(round_half_up(box.center().y() + 9));
            const int gl = int(round_half_up(box.left() + 4));
            const int gr = int(round_half_up(box.right() - 4));
            p.drawLine(gl, cy0, gl, cy1);
            p.drawLine(gr, cy0, gr, cy1);
        }
        // The header scrolls with the view, so clips pass under it.
        p.fillRect(QRect(horizontal_offset, y, 137, 115), QColor(0x263a47));
        p.setPen(QColor(0xe0eaf0));
        p.setFont(base);
        p.drawText(QRect(horizontal_offset + 8, y + 13, 123, 45), Qt::TextWordWrap,
                   QString::fromStdString(t.name));
        QString flags;
        if (t.mute) flags += QStringLiteral("M ");
        if (t.solo) flags += QStringLiteral("S ");
        // A muted track with a gain of 0.8 reads "M 0.80×".
        flags += QString::number(t.gain.value, 'f', 2) + QChar(0x00d7);
        p.setPen(QColor(0x9eb4c3));
        p.drawText(QPoint(horizontal_offset + 8, y + 82), flags);
    }

    // The preview goes on top of the clips and headers. The clip itself is still painted at its
    // old place, since the document has not changed.
    if (preview_) {
        const QRectF box = clip_rect(preview_->first, preview_->second);
        QPen dashed(QColor(0xffd486), 2, Qt::DashLine);
        p.setPen(dashed);
        p.setBrush(QColor(246, 208, 134, 45));
        p.drawRect(box);
        p.setBrush(Qt::NoBrush);
    }

    const int x = int(round_half_up(HEADER + double(playhead_samples) * pps));
    // A playhead scrolled under the header is left out and not drawn across the track names.
    if (x >= horizontal_offset + HEADER) {
        p.setPen(QPen(QColor(0xefb966), 2));
        p.drawLine(x, 0, x, height());
    }
}

// Draws one vertical line from lowest to highest peak per column, for the part of the clip in
// view. Clip gain, track gain and fades are applied to the peaks, so the picture follows edits
// without new waveform data.
void AudioTimeline::paint_waveform(QPainter& p, const QRectF& box, const AudioClip& c,
                                   const AudioTrack& t, const AudioAsset& a, const AudioWaveform& w,
                                   const QRect& visible) const {
    const double left = std::max(box.left(), double(horizontal_offset + HEADER));
    const double right = std::min(box.right(), double(horizontal_offset + visible.width()));
    if (right <= left) return;
    // Saved and restored so that the clipping set below does not cut the fade lines and trim marks
    // drawn afterwards.
    p.save();
    p.setClipRect(box.adjusted(1, 19, -1, -2));
    p.setPen(QPen((c.mute || t.mute) ? QColor(0x7b919d) : QColor(0x83d2db), 1));
    const double laneHeight = (box.height() - 22) / double(w.channels);
    // Wide views skip columns to limit the work: 3000 pixels give a step of 2.
    const int columnStep = std::max(1, int((right - left) / 1400));
    const double boxWidth = std::max(1.0, box.width());
    const double length = double(c.length);
    const int from = int(std::floor(left));
    const int to = int(std::ceil(right));
    for (std::int64_t ch = 0; ch < w.channels; ++ch) {
        const AudioWaveform::Peaks& peaks = w.peaks[std::size_t(ch)];
        const double centre = box.top() + 21 + laneHeight * (double(ch) + 0.5);
        const double amplitude = std::max(1.0, laneHeight / 2 - 2);
        for (int x = from; x <= to; x += columnStep) {
            // The column's place in the box, as a share of its width, becomes an offset in
            // samples. The first column is rounded down and may lie just left of the box, so the
            // offset can be slightly negative; the clamps below absorb that.
            const double offset = (x - box.left()) / boxWidth * length;
            const double source = double(c.source_start) + offset;
            const std::int64_t frame =
                std::clamp<std::int64_t>(std::int64_t(std::floor(source)), 0, a.frames - 1);
            // Maps the frame to its bin, with the last frame landing in the last bin: for 10
            // frames and 4 bins, frame 0 gives 0, frame 2 gives 1 and frame 9 gives 3.
            const std::int64_t bin =
                std::clamp<std::int64_t>(((frame + 1) * w.bins - 1) / a.frames, 0, w.bins - 1);
            double fade = c.fade_in > 0 ? std::min(1.0, offset / double(c.fade_in)) : 1.0;
            // The fade out reaches zero on the clip's last sample: with length 1000 and fade 100,
            // offset 949 gives 50 / 100 = 0.5. Where both fades overlap, they multiply.
            if (c.fade_out > 0)
                fade *= std::min(1.0, std::max(0.0, length - 1 - offset) / double(c.fade_out));
            const double gain = c.gain.value * t.gain.value * std::max(0.0, fade);
            // Clamped so that high gain does not spill into the next channel's lane: a peak of 0.8
            // at gain 2 is drawn at 1.
            const double low = std::clamp(peaks.min[std::size_t(bin)] * gain, -1.0, 1.0);
            const double high = std::clamp(peaks.max[std::size_t(bin)] * gain, -1.0, 1.0);
            p.drawLine(x, int(round_half_up(centre - high * amplitude)), x,
                       int(round_half_up(centre - low * amplitude)));
        }
    }
    p.restore();
}

// ---- gestures

void AudioTimeline::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !selection_enabled) return;
    const QPointF pos = event->position();
    const auto mapped = map_point(pos);
    if (!mapped) return;
    const auto hit = hit_test(pos);
    // A press on an empty part of a lane seeks and leaves the selection as it is.
    if (!hit) {
        if (seek_enabled) Q_EMIT seek_requested(mapped->first);
        return;
    }
    const AudioTrack& track = model_->tracks[std::size_t(hit->lane)];
    const AudioClip clip = *hit->clip;
    track_id = track.id;
    clip_id = clip.id;
    Q_EMIT clip_selected(QString::fromStdString(track.id), QString::fromStdString(clip.id));
    // Clips can still be selected when editing is off, but no drag starts.
    if (!editable) {
        update();
        return;
    }
    Q_EMIT gesture_started();
    const QRectF box = clip_rect(clip, hit->lane);
    // The trim zones take a quarter of the box each, between 1 and 6 pixels. A box 12 pixels wide
    // has 3 at both ends and 6 in the middle for moving.
    const double edge = std::min(6.0, std::max(1.0, box.width() / 4));
    AudioGesture g;
    g.kind = pos.x() <= box.left() + edge    ? QStringLiteral("trim_left")
             : pos.x() >= box.right() - edge ? QStringLiteral("trim_right")
                                             : QStringLiteral("move");
    g.track_id = track.id;
    g.clip = clip;
    g.start_sample = mapped->first;
    g.start_lane = mapped->second;
    drag_ = g;
    // The preview begins as the unchanged clip, so a plain click also ends in a gesture, with
    // nothing altered.
    preview_ = std::pair{clip, hit->lane};
    update();
}

void AudioTimeline::drag_to(QPointF point) {
    // A clip may be moved or stretched past the end: the editor then grows
    // the document to hold it, in the same draft.
    const auto mapped = map_point(point, true);
    // Outside the lanes or the allowed range the last good preview stands.
    if (!mapped || !drag_ || !model_) return;
    const AudioGesture& g = *drag_;
    // Changes are computed from the clip as it was at the press, so rounding does not build up
    // from one move to the next.
    const AudioClip& o = g.clip;
    // At least 1, as it is a divisor. With a snap of 480, a drag of 700 samples moves 480 and one
    // of 720 moves 960.
    const std::int64_t s = std::max(1, snap);
    // Quantised to whole steps from where the drag started, not to a grid.
    const std::int64_t delta =
        round_half_up(double(mapped->first - g.start_sample) / double(s)) * s;
    AudioClip r = o;
    int lane = track_index(*model_, g.track_id);
    if (g.kind == QLatin1String("move")) {
        // The length is kept, and the start is held between 0 and the last place where the clip
        // still fits within MAX_SAMPLES. Only a move can change lanes.
        r.timeline_start = std::clamp<std::int64_t>(
            o.timeline_start + delta, 0, std::max<std::int64_t>(0, audio::MAX_SAMPLES - o.length));
        lane = mapped->second;
    } else if (g.kind == QLatin1String("trim_left")) {
        // The right end stays put. The clip cannot reach before the source's first frame or the
        // timeline's start, and keeps at least one sample. With source start 1000, timeline start
        // 300 and length 5000, a delta of -800 is held to -300, giving 700, 0 and 5300.
        const std::int64_t d = std::clamp<std::int64_t>(
            delta, -std::min(o.source_start, o.timeline_start), o.length - 1);
        r.source_start = o.source_start + d;
        r.timeline_start = o.timeline_start + d;
        r.length = o.length - d;
    } else {
        const AudioAsset* a = asset(o.asset_id);
        // With the source missing, the present end of the clip counts as its last frame, so it can
        // only be shortened.
        const std::int64_t frames = a ? a->frames : o.source_start + o.length;
        // Limited by the source's remaining frames and by MAX_SAMPLES: 10000 frames, a source
        // start of 2000 and a length of 5000 with delta 4000 give 8000, not 9000.
        r.length = std::max<std::int64_t>(
            1, std::min({frames - o.source_start, audio::MAX_SAMPLES - o.timeline_start,
                         o.length + delta}));
    }
    preview_ = std::pair{r, lane < 0 ? 0 : lane};
}

void AudioTimeline::mouseMoveEvent(QMouseEvent* event) {
    if (drag_) {
        drag_to(event->position());
        update();
    }
    // The hover position is reported during a drag as well, but only up to the document's end.
    if (const auto mapped = map_point(event->position())) Q_EMIT hover_sample(mapped->first);
}

void AudioTimeline::mouseReleaseEvent(QMouseEvent* event) {
    if (!drag_) return;
    // Takes in the release point itself, which may differ from the last move.
    drag_to(event->position());
    AudioGesture g = *drag_;
    g.result = preview_ ? preview_->first : g.clip;
    const int lane = preview_ ? preview_->second : 0;
    g.to_track_id = model_ && lane < int(model_->tracks.size())
                        ? model_->tracks[std::size_t(lane)].id
                        : g.track_id;
    // Cleared before the signal, so a listener that refreshes the timeline finds no drag in
    // progress.
    drag_.reset();
    preview_.reset();
    Q_EMIT gesture(g);
    update();
}

// ---- ruler

AudioRuler::AudioRuler(AudioTimeline* canvas, QScrollArea* scroll, QWidget* parent)
    : QWidget(parent), canvas_(canvas), scroll_(scroll) {
    setFixedHeight(31);
}

QSize AudioRuler::sizeHint() const {
    return QSize(400, 31);
}

int AudioRuler::offset() const {
    return scroll_ ? scroll_->horizontalScrollBar()->value() : 0;
}

void AudioRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x293d4c));
    const int off = offset();
    const int zoom = canvas_->zoom;
    if (canvas_->model()) {
        // Marks are at least 48 pixels apart to leave room for their labels, so at some zooms they
        // are sparser than the timeline's grid: zoom 45 gives 2 seconds here and 1 there.
        const std::int64_t step = std::max(1, (48 + zoom - 1) / zoom);
        const std::int64_t first = std::max<std::int64_t>(0, (off / zoom) / step * step);
        const std::int64_t last = std::int64_t(std::ceil(double(off + width()) / zoom));
        p.setPen(QColor(0xd4e3ec));
        for (std::int64_t s = first; s <= last; s += step) {
            // The timeline's own x formula less the scroll offset, which keeps the marks in line
            // with the grid below.
            const int x = int(std::floor(AudioTimeline::HEADER + double(s) * zoom - off + 0.5));
            if (x < AudioTimeline::HEADER) continue;
            p.drawLine(x, 23, x, 31);
            // Minutes and two-digit seconds: 65 reads "1:05".
            p.drawText(QPoint(x + 4, 18),
                       QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0')));
        }
    }
    p.fillRect(QRect(0, 0, AudioTimeline::HEADER, height()), QColor(0x354b5c));
    p.setPen(QColor(0xc7dae6));
    p.drawText(QPoint(8, 20), QStringLiteral("48 kHz"));
}

void AudioRuler::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const double x = event->position().x();
    const auto& model = canvas_->model();
    if (x < AudioTimeline::HEADER || !model || !canvas_->seek_enabled) return;
    // A press past the end seeks to the end, whereas the timeline ignores such a press.
    const std::int64_t sample = std::clamp<std::int64_t>(
        std::int64_t(std::floor(
            (x + offset() - AudioTimeline::HEADER) / canvas_->pixels_per_sample() + 0.5)),
        0, model->length_samples);
    Q_EMIT seek_requested(sample);
}

}  // namespace talvenor

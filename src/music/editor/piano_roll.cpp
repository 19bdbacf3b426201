/*
 * Draws a song as pitch rows against time and turns mouse input into signals, leaving the document
 * itself unchanged. Loading a document builds one search index per track, which painting and hit
 * testing then ask for a narrow slice of notes. Both widgets take their scale from
 * pixels_per_tick, so what is drawn and what is clicked agree. A press on the roll may open a drag
 * that works on a copy of the note; moves reshape that copy and release hands it out as a gesture.
 * The separate ruler reads the canvas's state and the scroll bar, and writes the canvas's loop
 * range while the pointer drags.
 */
#include "music/editor/piano_roll.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStaticText>
#include <algorithm>
#include <cmath>

#include "music/music_bars.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

namespace {

bool is_black(int pitch) {
    switch (pitch % 12) {
        case 1:
        case 3:
        case 6:
        case 8:
        case 10:
            return true;
        default:
            return false;
    }
}

// Halves go to the even neighbour (the default rounding mode).
int round_even(double v) {
    return int(std::nearbyint(v));
}

// Rounds towards minus infinity where C++ division truncates towards zero: -5 by 18 gives -1, not
// 0. paintEvent depends on this, since a clip that ends inside the ruler must give a last row
// below 0 and so no rows.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Nearest multiple of step, halves upward.
std::int64_t round_to_step(std::int64_t value, std::int64_t step) {
    // Adding half a step before flooring does the rounding. With step 120, 180 gives 480 / 240 = 2
    // and so 240, while 179 gives 478 / 240 = 1 and so 120; -60 goes up to 0.
    return floor_div(2 * value + step, 2 * step) * step;
}

// Pitch names laid out once; the roll draws dozens of them per paint.
const QStaticText& pitch_label(int pitch) {
    // Built on the first call and deliberately not freed, so no QStaticText is destroyed during
    // static destruction. The subscript below is unchecked: pitch must be 0 to 127.
    static const auto* labels = [] {
        auto* list = new std::vector<QStaticText>;
        for (int p = 0; p < 128; ++p) {
            QStaticText t(pitch_name(p));
            t.setTextFormat(Qt::PlainText);
            list->push_back(t);
        }
        return list;
    }();
    return (*labels)[std::size_t(pitch)];
}

// The pixels a note rectangle covers when painted without anti-aliasing.
QRect pixel_rect(const QRectF& r) {
    const int left = int(std::floor(r.left()));
    // Subtracting floored edges keeps the right edge on its own pixel: left 10.6 and right 16.4
    // give 16 - 10 = 6. At least 3 pixels leave one of fill between the two side edges.
    const int width = std::max(3, int(std::floor(r.right())) - left);
    return QRect(left, int(r.top()), width, int(r.height()));
}

}  // namespace

// Pitch 60 gives 60 / 12 - 1 = 4 and so C4; pitch 0 gives C-1. A negative pitch would index before
// the table.
QString pitch_name(int pitch) {
    static const char* const kNames[] = {"C", "C\u266F", "D", "D\u266F", "E", "F", "F\u266F",
                                         "G", "G\u266F", "A", "A\u266F", "B"};
    return QString::fromUtf8(kNames[pitch % 12]) + QString::number(pitch / 12 - 1);
}

// Expects notes sorted by tick. Next to each start it stores the largest end seen so far, which
// cannot decrease even when a long note precedes short ones, so both lists can be binary searched.
// Notes 0 to 960 and 120 to 180 store the ends 960 and 960.
void NoteIndex::build(const MusicTrack& track) {
    ticks_.clear();
    max_end_.clear();
    ticks_.reserve(track.notes.size());
    max_end_.reserve(track.notes.size());
    std::int64_t running = -1;
    for (const MusicNote& n : track.notes) {
        ticks_.push_back(n.tick);
        running = std::max(running, n.tick + n.duration);
        max_end_.push_back(running);
    }
}

// Returns a half-open range of note indices. Notes before it have ended before from_tick and notes
// after it start later than to_tick, but some inside may miss the window: for notes 0 to 960 and
// 120 to 180, asking for 500 to 600 returns both. Callers therefore still test each note.
std::pair<std::size_t, std::size_t> NoteIndex::window(std::int64_t from_tick,
                                                      std::int64_t to_tick) const {
    const auto first = std::lower_bound(max_end_.begin(), max_end_.end(), from_tick);
    const auto last = std::upper_bound(ticks_.begin(), ticks_.end(), to_tick);
    const std::size_t a = std::size_t(first - max_end_.begin());
    const std::size_t b = std::size_t(last - ticks_.begin());
    // If to_tick lies below from_tick, a can pass b; the maximum turns that into an empty range.
    return {a, std::max(a, b)};
}

PianoRoll::PianoRoll(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends move events only while a button is held, and hover_note would
    // stay silent.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    bind_text(this, QStringLiteral("MIDI 피아노 롤 캔버스"), kSetAccessibleName);
    update_size();
}

void PianoRoll::set_document(std::shared_ptr<const MusicDocument> document,
                             std::optional<std::string> active_track) {
    model = std::move(document);
    track_id = std::move(active_track);
    // index_ runs parallel to model->tracks and is subscripted by track position without a check,
    // so it has to be rebuilt whenever the model is replaced.
    index_.clear();
    if (model) {
        index_.resize(model->tracks.size());
        for (std::size_t i = 0; i < model->tracks.size(); ++i) index_[i].build(model->tracks[i]);
    }
    update_size();
    update();
}

void PianoRoll::update_size() {
    int width = 3840;
    if (model)
        width =
            std::max(440, int(std::ceil(KEYS + double(model->length_ticks) * pixels_per_tick())));
    setFixedSize(width, kHeight);
}

// Zoom is the width of one quarter note: zoom 96 at 480 ticks per quarter gives 0.2 pixels per
// tick. The second bound lowers the scale for long songs so that the widget stays within
// kMaxWidth.
double PianoRoll::pixels_per_tick() const {
    if (!model) return zoom / 480.0;
    return std::min(double(zoom) / double(model->ppq),
                    double(kMaxWidth - KEYS) / double(model->length_ticks));
}

// Gives a point a little inside the cell rather than on its edge. The inset is half a snap step
// held between 2 and 6 pixels: at 0.2 pixels per tick, snap 30 gives 3 and snap 120 is cut from 12
// to 6.
QPoint PianoRoll::cell_position(std::int64_t tick, int pitch) const {
    const double inset = std::max(2.0, std::min(6.0, double(snap) * pixels_per_tick() / 2));
    return QPoint(round_even(x_of(tick) + inset), row_top(pitch) + 8);
}

QRectF PianoRoll::note_rect(const MusicNote& note) const {
    return note_rect(note, pixels_per_tick());
}

// Leaves one pixel free on either side so that adjoining notes stay apart. At 0.1 pixels per tick,
// a note at 480 lasting 480 runs from KEYS + 49 to KEYS + 95, and the next starts at KEYS + 97.
// Very short notes keep a width of 3 and may exceed their real length.
QRectF PianoRoll::note_rect(const MusicNote& note, double scale) {
    return QRectF(KEYS + double(note.tick) * scale + 1, row_top(int(note.pitch)) + 2,
                  std::max(3.0, double(note.duration) * scale - 2), 14);
}

// Maps widget coordinates to a tick and pitch. The key column floats at horizontal_offset over the
// rows, so points beneath it are refused, as are the ruler and anything at or past the song's end.
// The range of t is tested as a double, before the conversion to an integer.
std::optional<std::pair<std::int64_t, int>> PianoRoll::point_at(const QPointF& pos) const {
    if (!model || pos.x() < horizontal_offset + KEYS || pos.y() < RULER) return std::nullopt;
    const double t = std::trunc((pos.x() - KEYS) / pixels_per_tick());
    const int pitch = 127 - int(std::trunc((pos.y() - RULER) / ROW));
    if (t < 0 || t >= double(model->length_ticks) || pitch < 0 || pitch > 127) return std::nullopt;
    return std::make_pair(std::int64_t(t), pitch);
}

// The result points into model->tracks, which note_at uses to recover the track's position; it
// must not be kept across a change of model.
const MusicTrack* PianoRoll::active_track() const {
    if (!model || !track_id) return nullptr;
    for (const MusicTrack& t : model->tracks)
        if (t.id == *track_id) return &t;
    return nullptr;
}

const MusicNote* PianoRoll::note_at(const QPointF& pos) const {
    const MusicTrack* track = active_track();
    if (!track) return nullptr;
    const std::size_t ti = std::size_t(track - model->tracks.data());
    const double scale = pixels_per_tick();
    // A note's rectangle spans x(tick) + 1 to at least x(tick) + 4 and at most
    // x(end) - 1, so only notes starting at or before the point and ending
    // within four pixels before it can contain it.
    const auto to = std::int64_t(std::floor((pos.x() - KEYS - 1) / scale));
    const auto from = std::int64_t(std::floor((pos.x() - KEYS - 4) / scale));
    const auto [first, last] = index_[ti].window(from, to);
    // Walks backwards so that where notes overlap, the later one in the track wins, the same order
    // note_at_linear uses.
    for (std::size_t i = last; i > first; --i) {
        const MusicNote& n = track->notes[i - 1];
        if (note_rect(n).contains(pos)) return &n;
    }
    return nullptr;
}

// Finds a note by testing the whole track, without the index or its need for sorted notes.
const MusicNote* PianoRoll::note_at_linear(const QPointF& pos) const {
    const MusicTrack* track = active_track();
    if (!track) return nullptr;
    for (auto it = track->notes.rbegin(); it != track->notes.rend(); ++it)
        if (note_rect(*it).contains(pos)) return &*it;
    return nullptr;
}

// Rounds down to the cell the tick lies in, not to the nearest line: with snap 120, 239 becomes
// 120.
std::int64_t PianoRoll::snapped(std::int64_t tick) const {
    return std::max<std::int64_t>(0, floor_div(tick, snap) * snap);
}

// Ends the drag without emitting gesture; the release that follows finds no drag and returns.
void PianoRoll::cancel_drag() {
    drag_.reset();
    preview_.reset();
    update();
}

void PianoRoll::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect clip = event->rect();
    const int right = width();
    // The background shows only left of the rows; below the ruler the rows
    // cover everything else and the ruler strip covers its own band, so
    // filling the whole clip first would only paint those pixels twice.
    p.fillRect(clip.intersected(QRect(0, 0, KEYS, height())), QColor(0x15, 0x20, 0x28));

    const int firstRow = std::max(0, int(floor_div(clip.top() - RULER, ROW)));
    const int lastRow = std::min(127, int(floor_div(clip.bottom() - RULER, ROW)));
    const MusicDocument* song = model.get();
    const double scale = pixels_per_tick();
    std::int64_t firstTick = 0, lastTick = -1;
    if (song) {
        firstTick =
            std::max<std::int64_t>(0, std::int64_t(std::trunc((clip.left() - KEYS) / scale)));
        lastTick = std::min<std::int64_t>(song->length_ticks,
                                          std::int64_t(std::ceil((clip.right() - KEYS) / scale)));
    }

    // Rows are filled only across the clip: the roll can be millions of
    // pixels wide. Every row of one key colour looks the same across the
    // clip, so each kind is drawn once as a band, grid lines included, and
    // copied down the rows: a one-pixel vertical line then costs one short
    // fill per band instead of one per pixel row of the view.
    const int rowLeft = std::max(KEYS, clip.left());
    // QRect::right() is the last pixel inside, so one is added to get an exclusive edge.
    const int rowRight = std::min(right, clip.right() + 1);
    if (rowLeft < rowRight && firstRow <= lastRow) {
        const int bandWidth = rowRight - rowLeft;
        const qreal dpr = devicePixelRatioF();
        QVector<QRect> beats, minors;
        if (grid && song) {
            // Doubles the step until lines are at least 8 pixels apart: snap 120 at 0.01 pixels
            // per tick goes from 1.2 to 9.6 pixels, a step of 960. Snap must be positive or the
            // loop would not end. Starting from a multiple of the step keeps lines in place
            // whichever part is repainted.
            std::int64_t step = snap;
            while (double(step) * scale < 8) step *= 2;
            for (std::int64_t t = firstTick / step * step; t <= lastTick; t += step) {
                const int x = round_even(x_of(t)) - rowLeft;
                (t % song->ppq == 0 ? beats : minors).append(QRect(x, 0, 1, ROW));
            }
        }
        QImage bands[2];
        const QColor fills[2] = {QColor(0x1d, 0x2c, 0x37), QColor(0x18, 0x25, 0x2f)};
        for (int black = 0; black < 2; ++black) {
            QImage& band = bands[black];
            // The image is sized in device pixels while its painter works in logical ones. Its
            // memory starts uninitialised, so the full-width fill has to come before the lines.
            band = QImage(QSize(bandWidth, ROW) * dpr, QImage::Format_RGB32);
            band.setDevicePixelRatio(dpr);
            QPainter bp(&band);
            bp.fillRect(QRect(0, 0, bandWidth, ROW), fills[black]);
            if (grid) bp.fillRect(QRect(0, 0, bandWidth, 1), QColor(0x29, 0x3a, 0x46));
            bp.setPen(Qt::NoPen);
            bp.setBrush(QColor(0x40, 0x55, 0x63));
            bp.drawRects(beats);
            bp.setBrush(QColor(0x2b, 0x3b, 0x48));
            bp.drawRects(minors);
        }
        for (int r = firstRow; r <= lastRow; ++r)
            p.drawImage(QPoint(rowLeft, RULER + r * ROW), bands[is_black(127 - r) ? 1 : 0]);
    }
    // Without a song the empty rows are the whole picture; ruler, notes and keys are left out.
    if (!song) return;
    const MusicDocument& doc = *song;

    const QRect strip = clip.intersected(QRect(0, 0, right, RULER));
    if (!strip.isEmpty()) p.fillRect(strip, QColor(0x26, 0x37, 0x44));
    // drawStaticText places the top left corner where drawText places the baseline, so subtracting
    // the ascent puts the label's baseline at 17.
    const int ascent = QFontMetrics(font()).ascent();
    p.setPen(QColor(0xc6, 0xd6, 0xe1));
    for (const RulerMark& mark : ruler_marks(firstTick, lastTick)) {
        const int x = round_even(x_of(mark.tick));
        p.drawLine(x, 24, x, RULER);
        p.drawStaticText(x + 4, 17 - ascent, mark_label(mark.label));
    }
    p.setPen(QColor(0xff, 0xd2, 0x80));
    for (const MusicMeter& m : doc.meters) {
        const int x = round_even(x_of(m.tick));
        // The margin of 70 pixels redraws a meter whose text starts left of the clip but reaches
        // into it.
        if (x >= clip.left() - 70 && x <= clip.right())
            p.drawText(x + 3, 43, QStringLiteral("%1/%2").arg(m.numerator).arg(m.denominator));
    }

    // Notes: a tick window found by search per track, then the rows in view.
    const std::int64_t fromTick = std::int64_t(std::floor((clip.left() - KEYS - 4) / scale));
    const std::int64_t toTick = std::int64_t(std::floor((clip.right() - KEYS) / scale));
    const int lowPitch = 127 - lastRow, highPitch = 127 - firstRow;
    // Notes are gathered per colour and filled in batches: a long song shows
    // hundreds of notes at once and per-call painter overhead would dominate.
    // Corner radius 2 without anti-aliasing cuts one pixel at each corner, so
    // a note is its outline without the corners, then its fill.
    struct Group {
        // Other tracks, the active track and the selected note, in painting order, so the
        // selection ends up on top.
        QColor fill, line;
        QVector<QRect> bars, inner;
    } groups[3] = {{QColor(0x48, 0x61, 0x6d), QColor(0x53, 0x6d, 0x79), {}, {}},
                   {QColor(0x58, 0xba, 0xca), QColor(0x8a, 0xdd, 0xdf), {}, {}},
                   {QColor(0xf4, 0xc4, 0x6d), QColor(0xff, 0xf2, 0xca), {}, {}}};
    struct Label {
        QPoint at;
        int pitch;
    };
    QVector<Label> labels;
    const QRectF clipF(clip);
    for (std::size_t ti = 0; ti < doc.tracks.size(); ++ti) {
        const MusicTrack& track = doc.tracks[ti];
        const bool active = track_id && track.id == *track_id;
        const auto [first, last] = index_[ti].window(fromTick, toTick);
        for (std::size_t i = first; i < last; ++i) {
            const MusicNote& n = track.notes[i];
            if (n.pitch < lowPitch || n.pitch > highPitch) continue;
            const QRectF rf = note_rect(n, scale);
            if (!rf.intersects(clipF)) continue;
            const QRect r = pixel_rect(rf);
            const bool selected = active && selected_note_id && n.id == *selected_note_id;
            Group& g = groups[selected ? 2 : active ? 1 : 0];
            const int x = r.left(), y = r.top(), w = r.width(), h = r.height();
            // The side edges come from one full-width rectangle that the
            // fill then covers: a one-pixel column costs a call per row.
            g.bars.append(QRect(x + 1, y, w - 2, 1));
            g.bars.append(QRect(x + 1, y + h - 1, w - 2, 1));
            g.bars.append(QRect(x, y + 1, w, h - 2));
            g.inner.append(QRect(x + 1, y + 1, w - 2, h - 2));
            if (active && rf.width() >= 28)
                labels.append({QPoint(r.left() + 4, r.top()), int(n.pitch)});
        }
    }
    p.setPen(Qt::NoPen);
    // Within a group the outlines go first, because the fills must cover the middle of the
    // full-width rectangles.
    for (const Group& g : groups) {
        p.setBrush(g.line);
        p.drawRects(g.bars);
        p.setBrush(g.fill);
        p.drawRects(g.inner);
    }
    if (!labels.isEmpty()) {
        p.setPen(QColor(0x17, 0x31, 0x3c));
        // Centres the text in the 14-pixel note; a taller font gives a negative offset, such as -2
        // for a height of 18.
        const int textTop = (14 - QFontMetrics(font()).height()) / 2;
        for (const Label& l : labels)
            p.drawStaticText(l.at + QPoint(0, textTop), pitch_label(l.pitch));
    }

    if (loop_range) {
        const int from = round_even(x_of(loop_range->first));
        const int to = round_even(x_of(loop_range->second));
        p.fillRect(QRect(from, 0, to - from, RULER).intersected(clip), QColor(255, 210, 128, 70));
    }
    if (playhead) {
        const int x = round_even(x_of(*playhead));
        p.fillRect(QRect(x - 1, 0, 2, height()).intersected(clip), QColor(0xff, 0x6f, 0x5e));
    }

    if (drag_ && preview_) {
        QPen dashed(QColor(0xff, 0xf1, 0xce), 2, Qt::DashLine);
        p.setPen(dashed);
        p.setBrush(QColor(255, 210, 128, 160));
        p.drawRect(note_rect(*preview_));
    }

    // Keys last, over everything, at the visible left edge. The column is
    // drawn once into an image (transparent between keys) and copied.
    const QImage& keys = key_column();
    const int keysTop = RULER + firstRow * ROW;
    const int keysBottom = RULER + (lastRow + 1) * ROW;
    if (keysBottom > keysTop) {
        const qreal dpr = keys.devicePixelRatio();
        // The target rectangle is in logical pixels and the source in the image's device pixels,
        // hence the factor. The image has the widget's full height, so keysTop serves both.
        p.drawImage(QRectF(horizontal_offset, keysTop, KEYS, keysBottom - keysTop), keys,
                    QRectF(0, keysTop * dpr, KEYS * dpr, (keysBottom - keysTop) * dpr));
    }
}

// The cached image is redrawn when the font or the device pixel ratio changes, since labels and
// resolution depend on them.
const QImage& PianoRoll::key_column() {
    const qreal dpr = devicePixelRatioF();
    if (!keys_.isNull() && keys_font_ == font() && keys_.devicePixelRatio() == dpr) return keys_;
    keys_ = QImage(QSize(KEYS, kHeight) * dpr, QImage::Format_ARGB32_Premultiplied);
    keys_.setDevicePixelRatio(dpr);
    keys_.fill(Qt::transparent);
    keys_font_ = font();
    QPainter p(&keys_);
    p.setFont(keys_font_);
    const int ascent = QFontMetrics(keys_font_).ascent();
    for (int r = 0; r < 128; ++r) {
        const int pitch = 127 - r;
        const bool black = is_black(pitch);
        const int y = RULER + r * ROW;
        p.fillRect(0, y, 61, 16, black ? QColor(0x35, 0x45, 0x50) : QColor(0xd3, 0xdd, 0xe3));
        p.setPen(black ? QColor(0xd4, 0xe0, 0xe7) : QColor(0x23, 0x33, 0x3e));
        p.drawStaticText(5, y + 12 - ascent, pitch_label(pitch));
    }
    return keys_;
}

// The returned reference is for immediate use: a later call may empty the cache.
const QStaticText& PianoRoll::mark_label(const QString& text) {
    // Ruler labels repeat from paint to paint while scrolling; a long song
    // has too many to keep them all.
    if (labels_.size() > 4096) labels_.clear();
    auto it = labels_.find(text);
    if (it == labels_.end()) {
        QStaticText t(text);
        t.setTextFormat(Qt::PlainText);
        it = labels_.insert(text, t);
    }
    return it.value();
}

// The first mark may lie before from, because the start is rounded down to a step. At 480 ticks
// per quarter and 0.05 pixels per tick, the step doubles to 960 to reach 38 pixels; from 1000 then
// starts at 960, labelled 3. In bar mode a first beat shows its bar alone, as 3, and others read
// 3.2.
std::vector<RulerMark> PianoRoll::ruler_marks(std::int64_t from, std::int64_t to) const {
    std::vector<RulerMark> out;
    if (!model) return out;
    const MusicDocument& doc = *model;
    const double scale = pixels_per_tick();
    from = std::max<std::int64_t>(0, from);
    if (count_bars) {
        for (const BarMark& m : bar_marks(doc, from, to, 38.0 / scale))
            out.push_back({m.tick, m.beat == 1 ? QString::number(m.bar)
                                               : QStringLiteral("%1.%2").arg(m.bar).arg(m.beat)});
        return out;
    }
    std::int64_t step = doc.ppq;
    while (double(step) * scale < 38) step *= 2;
    for (std::int64_t t = from / step * step; t <= to; t += step)
        out.push_back({t, QString::number(t / doc.ppq + 1)});
    return out;
}

// The areas are tried in order: key column, ruler, then the note grid. The first two work even
// when selection is disabled.
void PianoRoll::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF pos = event->position();
    if (model && pos.y() >= RULER && pos.y() < kHeight && pos.x() >= horizontal_offset &&
        pos.x() < horizontal_offset + KEYS) {
        Q_EMIT key_pressed(127 - int((pos.y() - RULER) / ROW));
        return;
    }
    if (model && pos.y() < RULER && pos.x() >= horizontal_offset + KEYS) {
        const auto tick = std::int64_t((pos.x() - KEYS) / pixels_per_tick());
        // Seeking to exactly the song's end is allowed here, though point_at refuses that tick for
        // notes.
        if (tick >= 0 && tick <= model->length_ticks) Q_EMIT seek_requested(qint64(tick));
        return;
    }
    if (!selection_enabled) return;
    const auto point = point_at(event->position());
    if (!point) return;
    const MusicNote* hit = note_at(event->position());
    if (hit)
        selected_note_id = hit->id;
    else
        selected_note_id.reset();
    // The hit note lives in the model, which a selection listener may replace.
    const std::optional<MusicNote> grabbed = hit ? std::optional<MusicNote>(*hit) : std::nullopt;
    const QRectF grabbedRect = hit ? note_rect(*hit) : QRectF();
    Q_EMIT note_selected(hit ? QString::fromStdString(hit->id) : QString());
    update();
    // Tested after note_selected, whose listeners may have changed this state. An existing note
    // can be dragged with whatever tool is set; empty space needs the pencil.
    if (!editable || !model || (!grabbed && tool != QLatin1String("pencil"))) return;
    Q_EMIT gesture_started();
    Drag d;
    d.start_tick = point->first;
    d.start_pitch = point->second;
    d.note = grabbed;
    if (!grabbed) {
        d.kind = QStringLiteral("add");
        MusicNote n;
        n.tick = snapped(point->first);
        // Cuts the new note at the song's end: with snap 120 and length 500, a press at 490 starts
        // at 480 and lasts 20.
        n.duration = std::min(snap, model->length_ticks - n.tick);
        n.pitch = point->second;
        n.velocity = 96;
        preview_ = n;
    } else {
        // The last 5 pixels are the resize handle, so a note no wider than that can be resized but
        // not moved.
        d.kind = event->position().x() >= grabbedRect.right() - 5 ? QStringLiteral("resize")
                                                                  : QStringLiteral("move");
        preview_ = grabbed;
    }
    drag_ = d;
    update();
}

// Recomputes the preview from the press state rather than from the previous move, so rounding does
// not build up. When the pointer leaves the grid, the preview keeps its last shape.
void PianoRoll::drag_to(const QPointF& pos) {
    const auto point = point_at(pos);
    if (!point || !drag_ || !preview_ || !model) return;
    const std::int64_t length = model->length_ticks;
    MusicNote& n = *preview_;
    if (drag_->kind == QLatin1String("add")) {
        // Includes the cell under the pointer: start 240, snap 120 and pointer 500 give 480 - 240
        // + 120 = 360. Dragging left of the start keeps one snap step.
        n.duration = std::max(snap, snapped(point->first) - n.tick + snap);
        n.duration = std::min(n.duration, length - n.tick);
    } else if (drag_->kind == QLatin1String("resize")) {
        const MusicNote& o = *drag_->note;
        const std::int64_t end = round_to_step(point->first, snap);
        // The end snaps, not the length: a note at 100 pulled to 290 with snap 120 ends at 240 and
        // lasts 140.
        n.duration = std::clamp<std::int64_t>(end - o.tick, 1, length - o.tick);
    } else {
        const MusicNote& o = *drag_->note;
        // The distance is snapped, not the position, so a note off the grid keeps its offset: from
        // 100, a drag of 130 with snap 120 lands on 220. The clamp needs a note no longer than the
        // song.
        const std::int64_t delta = round_to_step(point->first - drag_->start_tick, snap);
        n.tick = std::clamp<std::int64_t>(o.tick + delta, 0, length - o.duration);
        n.pitch = std::clamp<std::int64_t>(o.pitch + (point->second - drag_->start_pitch), 0, 127);
    }
    update();
}

void PianoRoll::mouseMoveEvent(QMouseEvent* event) {
    if (const auto point = point_at(event->position()))
        Q_EMIT hover_note(qint64(point->first), point->second);
    if (drag_) drag_to(event->position());
}

void PianoRoll::mouseReleaseEvent(QMouseEvent* event) {
    if (!drag_) return;
    drag_to(event->position());
    RollGesture record;
    record.kind = drag_->kind;
    record.start_tick = drag_->start_tick;
    record.start_pitch = drag_->start_pitch;
    record.note = drag_->note;
    // preview_ is set and cleared together with drag_, so it holds a note here.
    record.result = *preview_;
    // The drag is cleared before the signal, so a listener that changes the document finds no
    // gesture in progress.
    drag_.reset();
    preview_.reset();
    update();
    Q_EMIT gesture(record);
}

// Keeps plain pointers to the canvas and scroll area and uses them unchecked, so both must be
// valid whenever the ruler handles an event.
PianoRuler::PianoRuler(PianoRoll* canvas, QScrollArea* scroll, QWidget* parent)
    : QWidget(parent), canvas_(canvas), scroll_(scroll) {
    setFixedHeight(kHeight);
    bind_text(this, QStringLiteral("4분음표 눈금"), kSetAccessibleName);
}

void PianoRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(rect(), QColor(0x26, 0x37, 0x44));
    if (!canvas_->model) {
        // The corner above the key column belongs to the keys, document or not.
        p.fillRect(0, 0, PianoRoll::KEYS, height(), QColor(0x35, 0x45, 0x50));
        return;
    }
    const MusicDocument& doc = *canvas_->model;
    const double scale = canvas_->pixels_per_tick();
    const int offset = scroll_->horizontalScrollBar()->value();
    // The scroll offset alone gives the tick at the right edge of the key column, where the
    // visible time axis begins.
    const std::int64_t from = std::int64_t(std::floor(offset / scale));
    const std::int64_t to = std::min<std::int64_t>(
        doc.length_ticks, std::int64_t(std::ceil((offset + width()) / scale)));
    p.setPen(QColor(0xd8, 0xe4, 0xed));
    for (const RulerMark& mark : canvas_->ruler_marks(from, to)) {
        const int x = round_even(PianoRoll::KEYS + double(mark.tick) * scale - offset);
        if (x < PianoRoll::KEYS) continue;
        p.drawLine(x, 22, x, 29);
        p.drawText(x + 4, 17, mark.label);
    }
    const auto header_x = [&](std::int64_t tick) {
        return round_even(PianoRoll::KEYS + double(tick) * scale - offset);
    };
    if (const auto& loop = canvas_->loop_range) {
        const int from = std::max(PianoRoll::KEYS, header_x(loop->first));
        const int to = header_x(loop->second);
        if (to > from) p.fillRect(from, 0, to - from, height(), QColor(255, 210, 128, 70));
    }
    if (canvas_->playhead) {
        const int x = header_x(*canvas_->playhead);
        if (x >= PianoRoll::KEYS) p.fillRect(x - 1, 0, 2, height(), QColor(0xff, 0x6f, 0x5e));
    }
    // Painted after the marks, loop and playhead so that it covers whatever spills into the
    // corner.
    p.fillRect(0, 0, PianoRoll::KEYS, height(), QColor(0x35, 0x45, 0x50));
    const std::int64_t visible = std::max<std::int64_t>(0, round_even(offset / scale));
    // Takes the last meter starting at or before the left edge. This relies on meters being in
    // tick order and on there being at least one.
    const MusicMeter* meter = &doc.meters.front();
    for (const MusicMeter& m : doc.meters)
        if (m.tick <= visible) meter = &m;
    p.setPen(QColor(0xff, 0xd2, 0x80));
    p.drawText(6, 18, QStringLiteral("%1/%2").arg(meter->numerator).arg(meter->denominator));
}

// Undoes the ruler's drawing offset. The corner gives no tick, while a point past the song's end
// gives the end itself.
std::optional<std::int64_t> PianoRuler::tick_at(double x) const {
    if (!canvas_->model || x < PianoRoll::KEYS) return std::nullopt;
    const double scale = canvas_->pixels_per_tick();
    const double tick = (x - PianoRoll::KEYS + scroll_->horizontalScrollBar()->value()) / scale;
    return std::clamp<std::int64_t>(std::int64_t(tick), 0, canvas_->model->length_ticks);
}

void PianoRuler::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && tick_at(event->position().x()))
        press_x_ = event->position().x();
}

void PianoRuler::mouseMoveEvent(QMouseEvent* event) {
    if (!press_x_ || !canvas_->model) return;
    // A pointer dragged over the corner counts as the left edge, so the range can still reach the
    // first visible tick.
    const auto a = tick_at(*press_x_),
               b = tick_at(std::max<double>(PianoRoll::KEYS, event->position().x()));
    if (!a || !b || std::abs(event->position().x() - *press_x_) < 4) return;
    // A range follows the beats: a loop that starts off the beat is rarely meant.
    const std::int64_t ppq = canvas_->model->ppq;
    const std::int64_t from = std::min(*a, *b) / ppq * ppq;
    // Start rounds down and end rounds up to a beat: at 480 ticks per quarter, 500 to 1000 becomes
    // 480 to 1440. The end is then held to the song's length, and from + 1 below keeps the range
    // from being empty.
    const std::int64_t to =
        std::min(canvas_->model->length_ticks, (std::max(*a, *b) + ppq - 1) / ppq * ppq);
    canvas_->loop_range = std::pair{from, std::max(to, from + 1)};
    canvas_->update();
    update();
}

void PianoRuler::mouseReleaseEvent(QMouseEvent* event) {
    if (!press_x_) return;
    const double start = *press_x_;
    // Less than 4 pixels from the press counts as a click and seeks to the pressed position, not
    // the released one.
    if (std::abs(event->position().x() - start) < 4) {
        press_x_.reset();
        if (const auto t = tick_at(start)) Q_EMIT seek_requested(qint64(*t));
        return;
    }
    // Applies the release position to the range; press_x_ must still be set for this, so it is
    // cleared afterwards.
    mouseMoveEvent(event);
    press_x_.reset();
    if (const auto& r = canvas_->loop_range) Q_EMIT range_selected(r->first, r->second);
}

}  // namespace talvenor

// The painted note canvas of the music editor: 128 pitch rows under a tick
// axis, a key column pinned to the visible left edge, a beat ruler strip, and
// mouse gestures that add, move and resize notes of the active track. Each
// finished drag becomes one gesture record; the editor turns it into operations.
#pragma once

#include <QFont>
#include <QHash>
#include <QImage>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "music/music_contract.h"

class QScrollArea;

namespace talvenor {

// "C4" for 60, "C♯4" for 61, "C-1" for 0, "G9" for 127.
QString pitch_name(int pitch);

// A numbered mark of the ruler: quarter-note numbers, or bars ("5") and
// beats ("5.3") along the meter map.
struct RulerMark {
    std::int64_t tick = 0;
    QString label;
};

// One finished drag: its kind ("add", "move", "resize"), where it started,
// the note it grabbed (absent for "add") and the note as dropped.
struct RollGesture {
    QString kind;
    std::int64_t start_tick = 0;
    int start_pitch = 0;
    std::optional<MusicNote> note;
    MusicNote result;
};

// Per-track search structure over notes in normal order (by tick): the
// running maximum of note ends lets a tick window be found by binary search,
// so neither painting nor hit testing walks every note of a long song.
class NoteIndex {
  public:
    void build(const MusicTrack& track);
    // Positions [first, last) of the notes that may overlap [from_tick, to_tick].
    std::pair<std::size_t, std::size_t> window(std::int64_t from_tick, std::int64_t to_tick) const;

  private:
    std::vector<std::int64_t> ticks_;
    std::vector<std::int64_t> max_end_;  // max(tick + duration) over [0, i]
};

class PianoRoll : public QWidget {
    Q_OBJECT
  public:
    static constexpr int KEYS = 62;
    static constexpr int RULER = 30;
    static constexpr int ROW = 17;
    static constexpr int kHeight = RULER + 128 * ROW;
    static constexpr int kMaxWidth = 16000000;

    explicit PianoRoll(QWidget* parent = nullptr);

    std::shared_ptr<const MusicDocument> model;
    std::optional<std::string> track_id;
    std::optional<std::string> selected_note_id;
    int zoom = 64;
    std::int64_t snap = 120;
    bool grid = true;
    QString tool = QStringLiteral("pencil");
    bool editable = false;
    bool selection_enabled = true;
    int horizontal_offset = 0;
    // Where playback is (drawn as a line over the roll and the ruler), and
    // the range a loop repeats (shaded on the ruler strip).
    std::optional<std::int64_t> playhead;
    std::optional<std::pair<std::int64_t, std::int64_t>> loop_range;
    // Whether the ruler counts bars and beats rather than quarter notes.
    bool count_bars = false;

    // Shows a document (or none) with its active track and resizes.
    void set_document(std::shared_ptr<const MusicDocument> document,
                      std::optional<std::string> active_track);
    // Applies a changed zoom (or document length) to the widget's size.
    void update_size();
    double pixels_per_tick() const;
    double x_of(std::int64_t tick) const { return KEYS + double(tick) * pixels_per_tick(); }
    static int row_top(int pitch) { return RULER + (127 - pitch) * ROW; }
    QPoint cell_position(std::int64_t tick, int pitch) const;
    QRectF note_rect(const MusicNote& note) const;
    // The same rectangle at a scale the caller already holds.
    static QRectF note_rect(const MusicNote& note, double scale);

    // The ruler's marks from `from` to `to`, spaced for the current zoom.
    std::vector<RulerMark> ruler_marks(std::int64_t from, std::int64_t to) const;

    // (tick, pitch) under a widget point, when it is a valid point of the roll.
    std::optional<std::pair<std::int64_t, int>> point_at(const QPointF& pos) const;
    // The topmost note of the active track under a point, or null.
    const MusicNote* note_at(const QPointF& pos) const;
    // The same by walking every note; kept for comparison in benchmarks.
    const MusicNote* note_at_linear(const QPointF& pos) const;
    bool dragging() const { return drag_.has_value(); }
    // Forgets a drag in progress without reporting it.
    void cancel_drag();
    const std::optional<MusicNote>& drag_preview() const { return preview_; }

  Q_SIGNALS:
    void gesture_started();
    void gesture(const talvenor::RollGesture& record);
    // Empty when the selection was cleared.
    void note_selected(const QString& note_id);
    void hover_note(qint64 tick, int pitch);
    // A press on a key of the key column.
    void key_pressed(int pitch);
    // A press on the ruler strip.
    void seek_requested(qint64 tick);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    struct Drag {
        QString kind;
        std::int64_t start_tick;
        int start_pitch;
        std::optional<MusicNote> note;
    };
    const MusicTrack* active_track() const;
    const QImage& key_column();
    const QStaticText& mark_label(const QString& text);
    std::int64_t snapped(std::int64_t tick) const;
    void drag_to(const QPointF& pos);

    std::vector<NoteIndex> index_;  // parallel to model->tracks
    std::optional<Drag> drag_;
    std::optional<MusicNote> preview_;
    QImage keys_;
    QFont keys_font_;
    QHash<QString, QStaticText> labels_;
};

// The beat ruler above the roll's scroll area: it stays put while the roll
// scrolls vertically and names the meter in force at the left edge.
class PianoRuler : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 29;
    PianoRuler(PianoRoll* canvas, QScrollArea* scroll, QWidget* parent = nullptr);
    // The song tick under a header x, when a document is shown.
    std::optional<std::int64_t> tick_at(double x) const;

  Q_SIGNALS:
    // A click: play from here.
    void seek_requested(qint64 tick);
    // A drag along the ruler: the range between its ends, snapped to beats.
    void range_selected(qint64 from, qint64 to);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    PianoRoll* canvas_;
    QScrollArea* scroll_;
    std::optional<double> press_x_;
};

}  // namespace talvenor

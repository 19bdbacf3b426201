// The audio document as one horizontal lane per track: clips with the
// waveform of the part they play, scaled by clip gain, track gain and fades;
// the second grid, a drag preview and the playhead; and the ruler above it.
// The timeline never changes the document: a finished drag is reported as a
// gesture record that the editor turns into a draft operation.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_contract.h"
#include "audio/editor/audio_waveform.h"

class QPainter;
class QScrollArea;

namespace talvenor {

// What the timeline reports when a drag ends.
struct AudioGesture {
    QString kind;  // "move", "trim_left" or "trim_right"
    std::string track_id;
    AudioClip clip;  // as it was when the drag started
    std::int64_t start_sample = 0;
    int start_lane = 0;
    AudioClip result;  // as the drag leaves it
    std::string to_track_id;
};

// Per asset: its validated waveform, or none (then no waveform is drawn).
using AudioSourceWaveforms = std::map<std::string, std::optional<AudioWaveform>>;

class AudioTimeline : public QWidget {
    Q_OBJECT
  public:
    static constexpr int HEADER = 138;
    static constexpr int ROW = 116;

    explicit AudioTimeline(QWidget* parent = nullptr);

    void set_document(std::shared_ptr<const AudioDocument> model, AudioSourceWaveforms sources,
                      std::optional<std::string> track_id, std::optional<std::string> clip_id);
    // Takes the fixed size that the document and zoom ask for, and repaints.
    void update_size();
    void cancel_drag();

    double pixels_per_sample() const { return zoom / double(audio::SAMPLE_RATE); }
    QPoint sample_position(std::int64_t sample, int lane) const;
    QPoint sample_position(std::int64_t sample, const std::string& track_id) const;
    QPoint cell_position(std::int64_t sample, int lane) const {
        return sample_position(sample, lane);
    }
    QRectF clip_rect(const AudioClip& clip, int lane) const;
    // (sample, lane) under a widget point, when it lies on the lanes; with
    // `past_end` (a drag) also beyond the document's end, as far as the
    // format lets a document grow.
    std::optional<std::pair<std::int64_t, int>> map_point(QPointF point,
                                                          bool past_end = false) const;
    const std::shared_ptr<const AudioDocument>& model() const { return model_; }
    bool dragging() const { return drag_.has_value(); }
    std::optional<std::pair<AudioClip, int>> preview() const { return preview_; }

    int zoom = 96;
    int snap = 480;
    int horizontal_offset = 0;
    std::optional<std::string> track_id, clip_id;
    std::int64_t playhead_samples = 0;
    bool editable = false;
    bool seek_enabled = false;
    bool selection_enabled = true;

  Q_SIGNALS:
    void gesture_started();
    void gesture(const talvenor::AudioGesture& record);
    void clip_selected(const QString& track_id, const QString& clip_id);
    void seek_requested(qint64 sample);
    void hover_sample(qint64 sample);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    struct Hit {
        int lane;
        const AudioClip* clip;
    };
    std::optional<Hit> hit_test(QPointF point) const;
    void drag_to(QPointF point);
    void paint_waveform(QPainter& p, const QRectF& box, const AudioClip& clip,
                        const AudioTrack& track, const AudioAsset& asset,
                        const AudioWaveform& waveform, const QRect& visible) const;
    const AudioAsset* asset(const std::string& id) const;

    std::shared_ptr<const AudioDocument> model_;
    AudioSourceWaveforms sources_;
    std::optional<AudioGesture> drag_;
    std::optional<std::pair<AudioClip, int>> preview_;
};

// The second scale above the timeline; a click on it asks for a seek.
class AudioRuler : public QWidget {
    Q_OBJECT
  public:
    AudioRuler(AudioTimeline* canvas, QScrollArea* scroll, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  Q_SIGNALS:
    void seek_requested(qint64 sample);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    int offset() const;
    AudioTimeline* canvas_;
    QScrollArea* scroll_;
};

}  // namespace talvenor

Q_DECLARE_METATYPE(talvenor::AudioGesture)

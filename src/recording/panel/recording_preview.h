// The large preview of one recording, replayed exactly as the export will
// compose it: the same time map, the same frame composition, the prompt
// footer and reading hold. Frames are composed on a private one-thread pool;
// while one is being composed, further requests collapse into the newest.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <functional>
#include <optional>

#include "recording/recording.h"
#include "recording/timeline.h"
#include "shell/i18n.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QThreadPool;
class QTimer;

namespace talvenor {

using FrameComposer = std::function<QImage(const Recording&, double source_ms, int w, int h,
                                           bool include_prompts, const QString& locale)>;
using TimelineBuilder = std::function<Timeline(
    const Recording&, double speed, std::int64_t minimum_prompt_hold_ms, bool include_prompts)>;

// Use it from the GUI thread. It plays nothing until set_recording has supplied a recording for
// which a timeline can be built.
class RecordingPreview : public QDialog {
    Q_OBJECT
  public:
    // The size frames are composed at, whatever the dialog's size; display scales the result while
    // keeping its 16:9 shape.
    static constexpr int kFrameWidth = 960;
    static constexpr int kFrameHeight = 540;

    explicit RecordingPreview(QWidget* parent = nullptr, FrameComposer composer = {},
                              TimelineBuilder builder = {});
    ~RecordingPreview() override;

    // Starts at the beginning and reopens a player that was shut down. Null empties it.
    void set_recording(RecordingPtr recording);
    // Pauses playback and stays at the same source time, though the slider's value may change.
    void set_options(double speed, bool include_prompts, std::int64_t minimum_prompt_hold_ms);
    void shutdown();
    bool playing() const;
    void toggle_play();
    // The output time under the slider and the source time it maps to.
    int position() const;
    int maximum() const;
    // 0 while there is no timeline.
    double source_time() const;
    QImage last_image() const { return image_; }
    QString error_text() const;
    // Counts compositions started, including those that fail or whose result is dropped.
    int compositions() const { return compositions_; }

  Q_SIGNALS:
    // Raised by the user's changes, not by set_options.
    void speed_changed(double speed);
    void prompts_changed(bool include);
    // Emitted from the worker thread; an empty error means the image is valid.
    void frame_done(qint64 generation, const QImage& image, const QString& error);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild(double source_ms);
    void position_changed();
    void request_frame();
    void launch();
    void on_frame(qint64 generation, const QImage& image, const QString& error);
    void show_image();
    void show_error_text();
    void pause();
    void tick();
    void retranslate_preview();
    void update_play_text();

    // All that a composition needs, so the worker reads no members of the dialog.
    struct Request {
        qint64 generation;
        RecordingPtr recording;
        double source_ms;
        bool include_prompts;
        QString locale;
    };

    FrameComposer composer_;
    TimelineBuilder builder_;
    RecordingPtr recording_;
    // Empty without a recording or after the builder failed; playback and frame requests check it
    // first.
    std::optional<Timeline> timeline_;
    double speed_ = 1.0;
    bool include_prompts_ = true;
    std::int64_t hold_ms_ = 0;
    QImage image_;
    // Raised by each request, new recording and shutdown; a result carrying an older number is
    // ignored.
    qint64 generation_ = 0;
    bool in_flight_ = false;
    // The single waiting request. A newer one replaces it.
    std::optional<Request> next_;
    // Set while shut down; blocks new compositions and the display of late results.
    bool closed_ = false;
    // Kept as localizable text, so it can be rendered again after a language change.
    std::optional<LocalizedText> error_;
    QThreadPool* pool_ = nullptr;
    QElapsedTimer clock_;
    // Output position at which clock_ was last restarted; playback adds the elapsed time to it.
    int play_start_ = 0;
    QTimer* timer_ = nullptr;
    int compositions_ = 0;

    QLabel* picture_ = nullptr;
    QSlider* slider_ = nullptr;
    QPushButton* play_ = nullptr;
    QLabel* position_line_ = nullptr;
    QDoubleSpinBox* speed_box_ = nullptr;
    QCheckBox* prompts_box_ = nullptr;
    QLabel* transcript_label_ = nullptr;
    QPlainTextEdit* transcript_ = nullptr;
    QLabel* marker_line_ = nullptr;
    QPlainTextEdit* marker_transcript_ = nullptr;
    QLabel* error_line_ = nullptr;
};

}  // namespace talvenor

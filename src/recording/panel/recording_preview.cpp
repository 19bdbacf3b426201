/*
 * Replays one recording in a dialog. The slider counts output milliseconds; the timeline turns
 * that position into a source time, from which the texts are sampled and a frame is composed on a
 * worker thread. Playback, dragging, rebuilding and language changes lead to position_changed,
 * which refreshes the texts and asks for a frame. Each request takes a new generation number, and
 * a result is shown only if its number is still the newest and the dialog is not closed. The
 * worker gets copies of what it needs and answers by signal, so the dialog's own state needs no
 * lock.
 */
#include "recording/panel/recording_preview.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "recording/composition.h"
#include "recording/panel/recording_panel.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

namespace {}  // namespace

RecordingPreview::RecordingPreview(QWidget* parent, FrameComposer composer, TimelineBuilder builder)
    : QDialog(parent), composer_(std::move(composer)), builder_(std::move(builder)) {
    // An empty std::function would throw when called, so missing arguments are replaced here and
    // later code calls both without a check.
    if (!composer_)
        composer_ = [](const Recording& r, double at, int w, int h, bool prompts,
                       const QString& locale) {
            return compose_frame(r, at, w, h, prompts, locale);
        };
    if (!builder_)
        builder_ = [](const Recording& r, double speed, std::int64_t hold, bool prompts) {
            return build_timeline(r, speed, hold, prompts);
        };
    setObjectName(QStringLiteral("recordingPreview"));
    bind_text(this, QStringLiteral("녹화 미리보기 · 커밋 재생"), kSetWindowTitle);
    resize(1080, 740);
    setMinimumSize(640, 460);
    pool_ = new QThreadPool(this);
    // One thread keeps compositions from overlapping, in step with in_flight_, which admits one
    // job at a time.
    pool_->setMaxThreadCount(1);
    timer_ = new QTimer(this);
    // About 25 updates a second. The interval does not set the playback speed, because tick reads
    // the elapsed time from the clock.
    timer_->setInterval(40);
    connect(timer_, &QTimer::timeout, this, &RecordingPreview::tick);
    // frame_done is emitted on the worker thread. The queued connection runs on_frame on the
    // dialog's thread, where in_flight_, generation_ and the widgets may be touched.
    connect(this, &RecordingPreview::frame_done, this, &RecordingPreview::on_frame,
            Qt::QueuedConnection);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(wrapped_label(this,
                                    "완료된 변경 단계를 재생합니다. 커서·키 입력이나 화면을 촬영한 "
                                    "영상이 아닙니다."));
    picture_ = new QLabel(this);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setMinimumSize(320, 180);
    // With an ignored size policy the pixmap's size does not feed back into the layout; otherwise
    // a large frame could keep the dialog from shrinking again.
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    bind_text(picture_, QStringLiteral("요청 문구를 포함한 녹화 프레임"), kSetAccessibleName);
    layout->addWidget(picture_, 1);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, 0);
    bind_text(slider_, QStringLiteral("녹화 재생 위치"), kSetAccessibleName);
    layout->addWidget(slider_);
    auto* row = new QHBoxLayout;
    play_ = new QPushButton(this);
    row->addWidget(play_);
    position_line_ = wrapped_label(this);
    row->addWidget(position_line_, 1);
    row->addWidget(wrapped_label(this, "배속"));
    speed_box_ = new QDoubleSpinBox(this);
    speed_box_->setRange(0.1, 64);
    speed_box_->setDecimals(2);
    speed_box_->setSuffix(QStringLiteral("×"));
    speed_box_->setValue(1);
    bind_text(speed_box_, QStringLiteral("미리보기 재생 배속"), kSetAccessibleName);
    row->addWidget(speed_box_);
    prompts_box_ = bind_text(new QCheckBox(this), QStringLiteral("하단 요청 표시"));
    prompts_box_->setChecked(true);
    row->addWidget(prompts_box_);
    layout->addLayout(row);
    transcript_label_ = wrapped_label(this, "현재 시점의 요청 원문 · 최근 3개");
    layout->addWidget(transcript_label_);
    transcript_ = new QPlainTextEdit(this);
    transcript_->setReadOnly(true);
    transcript_->setMaximumHeight(105);
    bind_text(transcript_, QStringLiteral("현재 재생 시점까지 등록된 요청 원문"),
              kSetAccessibleName);
    layout->addWidget(transcript_);
    marker_line_ = wrapped_label(this);
    marker_line_->hide();
    layout->addWidget(marker_line_);
    marker_transcript_ = new QPlainTextEdit(this);
    marker_transcript_->setReadOnly(true);
    marker_transcript_->setMaximumHeight(80);
    bind_text(marker_transcript_, QStringLiteral("현재 재생 시점까지 기록된 AI 제어와 직접 편집"),
              kSetAccessibleName);
    marker_transcript_->hide();
    layout->addWidget(marker_transcript_);
    error_line_ = wrapped_label(this);
    error_line_->setObjectName(QStringLiteral("errorMessage"));
    layout->addWidget(error_line_);

    connect(play_, &QPushButton::clicked, this, &RecordingPreview::toggle_play);
    connect(slider_, &QSlider::valueChanged, this, &RecordingPreview::position_changed);
    // Both boxes only forward the user's change as a signal. Nothing changes in the replay until
    // set_options is called with the new values.
    connect(speed_box_, &QDoubleSpinBox::valueChanged, this, &RecordingPreview::speed_changed);
    connect(prompts_box_, &QCheckBox::toggled, this, &RecordingPreview::prompts_changed);
    subscribe_language([this](const QString&) { retranslate_preview(); }, this);
    retranslate_preview();
    transcript_->setVisible(include_prompts_);
}

// The pool is a child object and would be deleted only after the members are gone, while a running
// job still uses this dialog to emit its result. Waiting here ends that job first.
RecordingPreview::~RecordingPreview() {
    shutdown();
    pool_->waitForDone();
}

bool RecordingPreview::playing() const {
    return timer_->isActive();
}

int RecordingPreview::position() const {
    return slider_->value();
}

int RecordingPreview::maximum() const {
    return slider_->maximum();
}

double RecordingPreview::source_time() const {
    return timeline_ ? timeline_->source_time(slider_->value()) : 0;
}

QString RecordingPreview::error_text() const {
    return error_line_->text();
}

// Pausing comes first, so that rebuild does not take the new position for a drag during playback.
// Raising the generation makes a frame of the previous recording outdated even if it is still
// being composed. A null recording leaves an empty, disabled player with a hint in place of the
// picture.
void RecordingPreview::set_recording(RecordingPtr recording) {
    pause();
    recording_ = std::move(recording);
    closed_ = false;
    ++generation_;
    next_.reset();
    image_ = QImage();
    picture_->clear();
    transcript_->clear();
    marker_transcript_->clear();
    marker_transcript_->hide();
    marker_line_->clear();
    marker_line_->hide();
    error_.reset();
    show_error_text();
    rebuild(0);
    if (!recording_)
        picture_->setText(
            talvenor::tr(QStringLiteral("녹화를 열면 미리보기가 표시됩니다.")).text());
}

void RecordingPreview::set_options(double speed, bool include_prompts,
                                   std::int64_t minimum_prompt_hold_ms) {
    // Read before anything changes: the slider's value has a meaning only under the old time map.
    // Where the map merely scales, source time 10000 lies at output 10000 at speed 1 but at 5000
    // at speed 2, so the source time is what must be kept.
    const double at = source_time();
    speed_ = speed;
    include_prompts_ = include_prompts;
    hold_ms_ = minimum_prompt_hold_ms;
    transcript_->setVisible(include_prompts);
    transcript_label_->setVisible(include_prompts);
    {
        // Without the blockers these calls would emit speed_changed and prompts_changed as if the
        // user had made the change, and the caller could be sent round in a loop.
        const QSignalBlocker a(speed_box_), b(prompts_box_);
        speed_box_->setValue(speed);
        prompts_box_->setChecked(include_prompts);
    }
    pause();
    rebuild(at);
}

// Builds the time map again from the current options and puts the slider where the given source
// time is reached. A builder that throws leaves no timeline, a range of 0 to 0, disabled controls
// and the error text.
void RecordingPreview::rebuild(double source_ms) {
    timeline_.reset();
    int position = 0, maximum = 0;
    error_.reset();
    if (recording_) {
        try {
            timeline_ = builder_(*recording_, speed_, hold_ms_, include_prompts_);
            // Rounded up so that a fractional end stays reachable, 1000.2 giving 1001, and capped
            // at the largest int because the slider holds no more.
            maximum = int(std::min(2147483647.0, std::ceil(timeline_->duration_ms)));
            // The first output time whose source time reaches the wanted one.
            double low = 0, high = maximum;
            // Bisection, which relies on source time never falling as output time grows. 32
            // halvings narrow even the largest range to half a millisecond. At double speed
            // without holds, source 500 ends at output 250; on a hold, where source time stands
            // still, the search finds its start. A source time that is never reached leaves high
            // at the maximum.
            for (int i = 0; i < 32; ++i) {
                const double mid = (low + high) / 2;
                if (timeline_->source_time(mid) >= source_ms)
                    high = mid;
                else
                    low = mid;
            }
            position = int(std::lround(high));
        } catch (const std::exception& e) {
            timeline_.reset();
            error_ = LocalizedText::plain(QString::fromUtf8(e.what()));
        }
    }
    {
        // setRange and setValue could each report a change while the controls are half updated.
        // They are silenced, and position_changed is called once below, which also covers a new
        // map with an unchanged slider value.
        const QSignalBlocker blocker(slider_);
        slider_->setRange(0, maximum);
        slider_->setValue(position);
    }
    slider_->setEnabled(timeline_.has_value());
    play_->setEnabled(timeline_ && maximum > 0);
    show_error_text();
    if (timeline_) position_changed();
}

void RecordingPreview::toggle_play() {
    if (playing()) return pause();
    if (!timeline_ || slider_->maximum() <= 0) return;
    // Play at the end starts over. The jump must come before play_start_ is read and before the
    // timer runs, or playback would count from the old position.
    if (slider_->value() >= slider_->maximum()) slider_->setValue(0);
    play_start_ = slider_->value();
    clock_.restart();
    timer_->start();
    update_play_text();
}

void RecordingPreview::pause() {
    // Does nothing when idle, so callers can pause without asking first.
    if (!timer_->isActive()) return;
    timer_->stop();
    update_play_text();
}

void RecordingPreview::tick() {
    if (!timeline_) return pause();
    // Output time runs at real time; the speed is already in the time map.
    const qint64 at = std::min<qint64>(slider_->maximum(), play_start_ + clock_.elapsed());
    // A changed value reaches position_changed through valueChanged, which refreshes texts and
    // frame. A late tick skips ahead instead of slowing playback: from 2000, ticks after 40 and
    // then 90 ms show 2040 and 2130.
    slider_->setValue(int(at));
    if (at >= slider_->maximum()) pause();
}

void RecordingPreview::position_changed() {
    if (playing()) {
        // Dragging the slider during playback continues from there.
        play_start_ = slider_->value();
        // The timer's own steps arrive here too, so the base moves along with each of them and the
        // clock counts only from the latest position.
        clock_.restart();
    }
    if (!timeline_ || !recording_) return;
    const double source = source_time();
    position_line_->setText(
        talvenor::tr(QStringLiteral("출력 {output} / {duration} · 원본 {source_time}"),
                     {{QStringLiteral("output"), minutes_seconds(slider_->value())},
                      {QStringLiteral("duration"), minutes_seconds(slider_->maximum())},
                      {QStringLiteral("source_time"), minutes_seconds(source)}})
            .text());
    // All texts below come from this one sample, so they agree on the moment. Its spans and
    // pointers refer into the recording, which recording_ holds meanwhile.
    const Sample sample = recording_->sample(source);
    if (include_prompts_) {
        QStringList parts;
        for (const Prompt& p : sample.recent_prompts)
            parts << QStringLiteral("[") + minutes_seconds(double(p.elapsed_ms)) +
                         QStringLiteral("] ") + p.text;
        const QString text = parts.join(QStringLiteral("\n\n"));
        // Setting the text again would reset scrolling and selection, and during playback this
        // runs on nearly every tick.
        if (transcript_->toPlainText() != text) transcript_->setPlainText(text);
    } else if (!transcript_->toPlainText().isEmpty()) {
        // Hidden text would come back stale when prompts are shown again.
        transcript_->clear();
    }
    const QString locale = get_language();
    // The latest control is shown here whether or not prompts are included; the detailed list
    // further down follows the option.
    if (sample.control) {
        marker_line_->setText(
            control_label(*sample.control, locale) + QStringLiteral(" · ") +
            talvenor::tr(QStringLiteral("AI 추론 중단은 지원하지 않습니다.")).text());
        marker_line_->show();
    } else {
        marker_line_->hide();
    }
    QString markers;
    if (include_prompts_) {
        const auto& controls = sample.controls;
        // The last three: five controls start at index 2, two start at 0. The test also keeps the
        // unsigned subtraction from wrapping around.
        const std::size_t from = controls.size() > 3 ? controls.size() - 3 : 0;
        QStringList entries;
        for (std::size_t i = from; i < controls.size(); ++i) {
            const ControlMarker& m = controls[i];
            QString entry = QStringLiteral("[") + minutes_seconds(double(m.elapsed_ms)) +
                            QStringLiteral("] ") + control_label(m, locale);
            if (m.resume_text)
                entry +=
                    QLatin1Char('\n') + talvenor::tr(QStringLiteral("재개 지시: {text}"),
                                                     {{QStringLiteral("text"), *m.resume_text}})
                                            .text();
            if (m.human_changes)
                for (const HumanChangeItem& c : m.human_changes->items)
                    entry += QStringLiteral("\nr") + QString::number(c.rev) +
                             QStringLiteral(" · ") + c.summary;
            entries << entry;
        }
        markers = entries.join(QStringLiteral("\n\n"));
    }
    if (marker_transcript_->toPlainText() != markers) marker_transcript_->setPlainText(markers);
    marker_transcript_->setVisible(!markers.isEmpty());
    request_frame();
}

// Overwrites a request that is still waiting, so a quick drag leaves only its last position to
// compose. The new generation also outdates the frame now being composed.
void RecordingPreview::request_frame() {
    if (!recording_ || !timeline_ || closed_) return;
    ++generation_;
    next_ = Request{generation_, recording_, source_time(), include_prompts_, get_language()};
    launch();
}

void RecordingPreview::launch() {
    if (in_flight_ || !next_ || closed_) return;
    // Taking the request out of next_ as it starts keeps on_frame from launching it a second time.
    const Request request = *std::exchange(next_, std::nullopt);
    in_flight_ = true;
    ++compositions_;
    // The request and the composer are captured by value, so later changes to the dialog do not
    // reach a running job; this is used only to emit the result.
    pool_->start([this, request, composer = composer_] {
        QImage image;
        QString error;
        try {
            image = composer(*request.recording, request.source_ms, kFrameWidth, kFrameHeight,
                             request.include_prompts, request.locale);
            // A null image is reported as an error; otherwise it would replace the last good
            // picture.
            if (image.isNull()) error = QStringLiteral("Empty recording frame");
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // Sent after failures as well, since only on_frame clears in_flight_. A job that did not
        // report back would block every later frame.
        Q_EMIT frame_done(request.generation, image, error);
    });
}

void RecordingPreview::on_frame(qint64 generation, const QImage& image, const QString& error) {
    // Cleared for outdated results too. If 7 is being composed while 8 and then 9 are requested, 9
    // replaces 8, the result of 7 is dropped, and the launch at the end starts 9.
    in_flight_ = false;
    if (!closed_ && generation == generation_) {
        if (!error.isEmpty()) {
            // image_ is left alone, so the last good frame stays visible beside the message.
            error_ = talvenor::tr(QStringLiteral("녹화 미리보기를 만들 수 없습니다: {error}"),
                                  {{QStringLiteral("error"), error}});
        } else {
            image_ = image;
            error_.reset();
            show_image();
        }
        show_error_text();
    }
    launch();
}

void RecordingPreview::show_image() {
    if (image_.isNull()) return;
    // Scaled from the full composed image each time, not from the pixmap on show, so repeated
    // resizing does not blur it further.
    picture_->setPixmap(QPixmap::fromImage(
        image_.scaled(picture_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void RecordingPreview::show_error_text() {
    error_line_->setText(error_ ? error_->render() : QString());
    error_line_->setVisible(error_.has_value());
}

// Stops playback and drops the waiting request without waiting for a running job, whose result
// on_frame then discards. The recording and timeline stay, so the dialog can be shown again.
void RecordingPreview::shutdown() {
    pause();
    closed_ = true;
    ++generation_;
    next_.reset();
    hide();
}

void RecordingPreview::closeEvent(QCloseEvent* event) {
    // Refusing the event keeps Qt's own closing from running; the dialog is only hidden and can be
    // reopened.
    event->ignore();
    shutdown();
}

void RecordingPreview::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    closed_ = false;
    // shutdown outdated any frame in progress, so each showing asks for a fresh one.
    request_frame();
}

void RecordingPreview::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    show_image();
}

void RecordingPreview::update_play_text() {
    bind_text(play_, playing() ? QStringLiteral("일시 정지") : QStringLiteral("재생"));
}

void RecordingPreview::retranslate_preview() {
    retranslate(this);
    // The button's text depends on whether playback runs, so it is bound again from the current
    // state.
    update_play_text();
    show_error_text();
    if (!recording_)
        picture_->setText(
            talvenor::tr(QStringLiteral("녹화를 열면 미리보기가 표시됩니다.")).text());
    else if (timeline_)
        position_changed();  // composes the frame again in the new language
}

}  // namespace talvenor

/*
 * Shows a document's recordings and lets the user start and stop them, register prompts, link one
 * to their edits and export a video. The panel does not do that work itself: buttons emit signals,
 * and the owner answers through the setters. Each setter stores its data, redraws the part that
 * shows it and, where needed, calls update_controls(), which derives the enabled states from the
 * stored fields. While rows are rebuilt, loading_ silences the list handlers so that a redraw is
 * not taken for a user's choice. Export settings live in this panel's widgets and are pushed to
 * the preview window.
 */
#include "recording/panel/recording_panel.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "shell/button_rows.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

namespace {

// A missing or mistyped field reads as empty text, so callers need only one test for no value.
QString text_of(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

double number_of(const Json& v, double fallback = 0) {
    return v.is_number() && !v.is_boolean() ? v.get<double>() : fallback;
}

}  // namespace

// Whole seconds, cut and not rounded: 125900 ms gives 02:05. Negative input gives 00:00, and
// minutes run past 59, so 3725 seconds shows as 62:05.
QString minutes_seconds(double ms) {
    const qint64 seconds = std::max<qint64>(0, qint64(ms / 1000));
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

RecordingPanel::RecordingPanel(QWidget* parent, FrameComposer composer, TimelineBuilder builder)
    : QScrollArea(parent) {
    preview_ = new RecordingPreview(this, std::move(composer), std::move(builder));
    // The window flag makes the preview a window of its own although the panel stays its QObject
    // parent and deletes it.
    preview_->setWindowFlag(Qt::Window);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("recordingPanelContent"));
    auto* layout = new QVBoxLayout(content);

    layout->addWidget(wrapped_label(content,
                                    "완료된 변경과 요청 문구를 기록합니다. 커서·화면 녹화는 "
                                    "포함하지 않습니다."));
    auto* startStop = new QHBoxLayout;
    start_ = bind_text(new QPushButton(content), QStringLiteral("녹화 시작"));
    stop_ = bind_text(new QPushButton(content), QStringLiteral("녹화 중지"));
    startStop->addWidget(start_);
    startStop->addWidget(stop_);
    layout->addLayout(startStop);
    session_line_ = wrapped_label(content);
    layout->addWidget(session_line_);

    layout->addWidget(wrapped_label(content, "문서 녹화 목록"));
    list_ = new ButtonRows(content);
    list_->setMinimumHeight(95);
    list_->setMaximumHeight(190);
    bind_text(list_, QStringLiteral("문서 녹화 목록"), kSetAccessibleName);
    layout->addWidget(list_);
    open_preview_ = bind_text(new QPushButton(content), QStringLiteral("큰 창에서 미리보기"));
    layout->addWidget(open_preview_);

    layout->addWidget(wrapped_label(content, "전체 요청 문구"));
    prompt_ = new QPlainTextEdit(content);
    prompt_->setTabChangesFocus(true);
    prompt_->setMinimumHeight(90);
    prompt_->setMaximumHeight(150);
    bind_text(prompt_, QStringLiteral("녹화에 등록할 전체 요청 문구"), kSetAccessibleName);
    bind_text(prompt_, QStringLiteral("여기에 요청 원문을 붙여 넣으세요."), kSetPlaceholderText);
    layout->addWidget(prompt_);
    layout->addWidget(wrapped_label(content,
                                    "앱에 등록한 시각만 기록합니다. 모델에 보냈거나 모델이 "
                                    "읽었다는 뜻은 아닙니다."));
    register_ = bind_text(new QPushButton(content), QStringLiteral("요청 문구 등록"));
    layout->addWidget(register_);
    layout->addWidget(wrapped_label(content, "내 편집에 연결할 요청 · 직접 선택"));
    links_ = new ButtonRows(content);
    links_->setMinimumHeight(62);
    links_->setMaximumHeight(130);
    bind_text(links_, QStringLiteral("내 편집에 연결할 요청"), kSetAccessibleName);
    layout->addWidget(links_);

    layout->addWidget(wrapped_label(content, "MP4 출력 설정"));
    auto* speedRow = new QHBoxLayout;
    speedRow->addWidget(wrapped_label(content, "배속"));
    speed_ = new QDoubleSpinBox(content);
    speed_->setRange(0.1, 64);
    speed_->setDecimals(2);
    speed_->setSuffix(QStringLiteral("×"));
    speed_->setValue(1);
    bind_text(speed_, QStringLiteral("영상 배속 · 직접 입력 가능"), kSetAccessibleName);
    speedRow->addWidget(speed_, 1);
    layout->addLayout(speedRow);
    auto* presetRow = new QHBoxLayout;
    for (double factor : {1.0, 2.0, 4.0, 8.0, 16.0}) {
        // The number is formatted without trailing zeros, so the labels read 1× and 16×.
        auto* b = new QPushButton(QStringLiteral("%1×").arg(factor), content);
        b->setCheckable(true);
        connect(b, &QPushButton::clicked, this, [this, factor] {
            // Clicking the preset already chosen unchecks the button and
            // changes no value, so no change signal would check it again.
            if (speed_->value() == factor)
                settings_changed();
            else
                speed_->setValue(factor);
        });
        // Kept with its factor so that settings_changed() can check the matching button and
        // update_controls() can lock them during an export.
        presets_.emplace_back(factor, b);
        presetRow->addWidget(b);
    }
    layout->addLayout(presetRow);
    include_prompts_ = bind_text(new QCheckBox(content), QStringLiteral("하단 요청 표시"));
    include_prompts_->setChecked(true);
    layout->addWidget(include_prompts_);
    hold_ = bind_text(new QCheckBox(content), QStringLiteral("요청 문구의 최소 읽기 시간 추가"));
    layout->addWidget(hold_);
    hold_seconds_ = new QDoubleSpinBox(content);
    hold_seconds_->setRange(0.1, 60);
    hold_seconds_->setDecimals(1);
    hold_seconds_->setValue(3);
    bind_text(hold_seconds_, QStringLiteral("요청별 최소 읽기 시간 · 초"), kSetAccessibleName);
    layout->addWidget(hold_seconds_);
    timing_ = wrapped_label(content);
    timing_->setObjectName(QStringLiteral("mutedLabel"));
    layout->addWidget(timing_);
    encoder_line_ = wrapped_label(content);
    layout->addWidget(encoder_line_);
    choose_encoder_ = bind_text(new QPushButton(content), QStringLiteral("MP4 인코더 선택"));
    layout->addWidget(choose_encoder_);
    export_ = bind_text(new QPushButton(content), QStringLiteral("MP4 내보내기"));
    layout->addWidget(export_);
    progress_ = new QProgressBar(content);
    progress_->setRange(0, 100);
    bind_text(progress_, QStringLiteral("MP4 내보내기 진행률"), kSetAccessibleName);
    layout->addWidget(progress_);
    progress_message_ = wrapped_label(content);
    layout->addWidget(progress_message_);
    cancel_ = bind_text(new QPushButton(content), QStringLiteral("내보내기 취소"));
    layout->addWidget(cancel_);
    layout->addStretch(1);
    setWidget(content);

    connect(start_, &QPushButton::clicked, this, &RecordingPanel::start_requested);
    connect(open_preview_, &QPushButton::clicked, this, [this] {
        // Both conditions are tested again at click time, so nothing is requested for an empty
        // selection or during an operation.
        if (!selected_id_.isEmpty() && !operation_busy_) Q_EMIT open_requested(selected_id_);
    });
    // The panel's settings stay the single source; the preview's own boxes
    // only change them.
    connect(preview_, &RecordingPreview::speed_changed, speed_, &QDoubleSpinBox::setValue);
    connect(preview_, &RecordingPreview::prompts_changed, include_prompts_, &QCheckBox::setChecked);
    connect(stop_, &QPushButton::clicked, this, &RecordingPanel::stop_requested);
    connect(register_, &QPushButton::clicked, this, [this] {
        const QString text = prompt_->toPlainText();
        if (text.trimmed().isEmpty() || !register_->isEnabled()) return;
        // Remembered so that prompt_registered() can tell whether the box still holds the text
        // that was sent.
        submitted_prompt_ = text;
        Q_EMIT prompt_requested(text);  // as typed, not trimmed
    });
    connect(prompt_, &QPlainTextEdit::textChanged, this, &RecordingPanel::update_controls);
    connect(list_, &ButtonRows::currentItemChanged, this, [this](ButtonRow* row, ButtonRow*) {
        // Rows rebuilt by render_rows() also move the current item; only a change outside a
        // rebuild may alter the selection.
        if (loading_) return;
        selected_id_ = row ? row->data(Qt::UserRole).toString() : QString();
        Q_EMIT recording_selected(selected_id_);
        update_controls();
    });
    connect(links_, &ButtonRows::currentItemChanged, this, [this](ButtonRow* row, ButtonRow*) {
        // The first row carries an empty id, so choosing it reports that no prompt is linked. A
        // null row is no choice at all and leaves the link as it was.
        if (loading_ || !row) return;
        linked_prompt_id_ = row->data(Qt::UserRole).toString();
        Q_EMIT linked_prompt_changed(linked_prompt_id_);
    });
    connect(speed_, &QDoubleSpinBox::valueChanged, this, &RecordingPanel::settings_changed);
    connect(include_prompts_, &QCheckBox::toggled, this, &RecordingPanel::settings_changed);
    connect(hold_, &QCheckBox::toggled, this, &RecordingPanel::settings_changed);
    connect(hold_seconds_, &QDoubleSpinBox::valueChanged, this, &RecordingPanel::settings_changed);
    connect(choose_encoder_, &QPushButton::clicked, this,
            &RecordingPanel::select_encoder_requested);
    connect(export_, &QPushButton::clicked, this, [this] {
        if (export_->isEnabled()) Q_EMIT export_requested(export_options());
    });
    connect(cancel_, &QPushButton::clicked, this, &RecordingPanel::cancel_export_requested);
    // Text built from data is not covered by bind_text, so a language change has to run the full
    // redraw. Passing this as context ties the subscription to the panel.
    subscribe_language([this](const QString&) { retranslate_panel(); }, this);

    // These calls bring the finished widgets to their idle state: progress hidden, the row for no
    // link present, and the texts and preview options filled in. They come last because they touch
    // nearly every widget created above.
    set_export_busy(false);
    set_prompt_options(Json::array());
    retranslate_panel();
}

// Runs the general retranslation first, then rebuilds the lines whose text is put together from
// stored data. settings_changed() finishes the job, as it writes the timing note and refreshes the
// controls.
void RecordingPanel::retranslate_panel() {
    retranslate(this);
    render_session_line();
    render_rows();
    render_prompts();
    render_encoder();
    settings_changed();
}

// Empty unless the session has an active object whose status is exactly recording, so callers can
// use it as the test for a running recording.
QString RecordingPanel::active_id() const {
    const Json active = session_.value("active", Json());
    if (active.is_object() && active.value("status", Json()) == Json("recording"))
        return text_of(active.value("recording_id", Json()));
    return {};
}

// Accepts either an object that holds the session under recordings or the session object itself;
// anything else counts as an empty session. The list is rebuilt from items plus active, keyed by
// recording id, so a recording present in both appears once.
void RecordingPanel::set_session(const Json& summary, bool editable) {
    const Json recordings =
        summary.is_object() && summary.contains("recordings") ? summary["recordings"] : summary;
    session_ = recordings.is_object() ? recordings : Json::object();
    editable_ = editable;
    summaries_.clear();
    const auto add = [this](const Json& record) {
        const QString id = text_of(record.value("recording_id", Json()));
        // A record without an id could not be selected or exported, so it gets no row.
        if (id.isEmpty()) return;
        for (auto& [existing, value] : summaries_)
            if (existing == id) {
                value = record;  // the active record replaces its item in place
                return;
            }
        summaries_.emplace_back(id, record);
    };
    const Json items = session_.value("items", Json::array());
    if (items.is_array())
        for (const Json& item : items)
            if (item.is_object()) add(item);
    const Json active = session_.value("active", Json());
    // Added after the items so that its values win over an item with the same id; with no such
    // item it goes to the end of the list.
    if (active.is_object()) add(active);

    const QString nowActive = active_id();
    // Also true when a recording stops, so the prompt rows are cleared then as well. A refresh of
    // the same recording keeps them.
    if (nowActive != active_recording_id_) {
        // A new recording starts with no prompts to link.
        active_recording_id_ = nowActive;
        set_prompt_options(Json::array());
    }
    // Rows come before the controls because render_rows() may drop a selection that no longer
    // exists, and the controls depend on it.
    render_rows();
    render_session_line();
    update_controls();
}

QString RecordingPanel::row_text(const Json& summary) const {
    const QString status = text_of(summary.value("status", Json()));
    // A status outside the four known ones is shown as it came.
    QString shown = status;
    if (status == QLatin1String("recording"))
        shown = talvenor::tr(QStringLiteral("녹화 중")).text();
    if (status == QLatin1String("stopped")) shown = talvenor::tr(QStringLiteral("중지됨")).text();
    if (status == QLatin1String("incomplete"))
        shown = talvenor::tr(QStringLiteral("일부 기록 누락")).text();
    if (status == QLatin1String("failed")) shown = talvenor::tr(QStringLiteral("기록 실패")).text();
    QString date = text_of(summary.value("started_at", Json()));
    // The id stands in for a missing start time, so the row can still be told apart from others.
    if (date.isEmpty()) date = text_of(summary.value("recording_id", Json()));
    return talvenor::tr(
               QStringLiteral(
                   "{date} · {status}\n{frames}개 프레임 · 요청 {prompts}개 · {duration}"),
               {{QStringLiteral("date"), date},
                {QStringLiteral("status"), shown},
                {QStringLiteral("frames"), qint64(number_of(summary.value("frame_count", Json())))},
                {QStringLiteral("prompts"),
                 qint64(number_of(summary.value("prompt_count", Json())))},
                {QStringLiteral("duration"),
                 minutes_seconds(number_of(summary.value("elapsed_ms", Json())))}})
        .text();
}

// Brings the list in line with summaries_ while keeping the existing row objects: rows without a
// summary are deleted, the others are updated and put in order. Nothing is touched that already
// matches, so a frequent refresh does not disturb the list.
void RecordingPanel::render_rows() {
    loading_ = true;
    for (auto it = rows_.begin(); it != rows_.end();) {
        const bool kept = std::any_of(summaries_.begin(), summaries_.end(),
                                      [&](const auto& s) { return s.first == it->first; });
        if (kept) {
            ++it;
            continue;
        }
        // Taken out of the list before it is deleted, and erase() supplies the next iterator
        // because the current one becomes invalid.
        list_->removeItem(it->second);
        delete it->second;
        it = rows_.erase(it);
    }
    int position = 0;
    for (const auto& [id, summary] : summaries_) {
        // For a new id the lookup adds a null entry, and the reference lets the row created below
        // be stored directly in the map.
        ButtonRow*& row = rows_[id];
        if (!row) {
            row = new ButtonRow;
            row->setData(Qt::UserRole, id);
        }
        const QString text = row_text(summary);
        if (row->text() != text) row->setText(text);
        if (list_->row(row) != position) list_->insertItem(position, row);
        ++position;
    }
    // The handler is silenced at this point, so a selection whose row is gone has to be cleared by
    // hand. This also keeps the lookup on the next line from adding a null row to the map.
    if (!selected_id_.isEmpty() && !rows_.count(selected_id_)) selected_id_.clear();
    list_->setCurrentItem(selected_id_.isEmpty() ? nullptr : rows_[selected_id_]);
    loading_ = false;
}

void RecordingPanel::render_session_line() {
    const Json active = session_.value("active", Json());
    if (!active_id().isEmpty())
        session_line_->setText(
            talvenor::tr(QStringLiteral("이 문서를 녹화 중 · 요청 {count}개"),
                         {{QStringLiteral("count"),
                           qint64(number_of(active.value("prompt_count", Json())))}})
                .text());
    else
        session_line_->setText(
            talvenor::tr(QStringLiteral("녹화 대기 · 문서별로 시작하고 중지합니다.")).text());
}

QString RecordingPanel::session_line() const {
    return session_line_->text();
}

// Selects from code, without emitting recording_selected. An unknown id returns false and leaves
// the current selection alone.
bool RecordingPanel::select_recording(const QString& recording_id) {
    if (!rows_.count(recording_id)) return false;
    loading_ = true;
    selected_id_ = recording_id;
    list_->setCurrentItem(rows_[recording_id]);
    loading_ = false;
    update_controls();
    return true;
}

// Replaces the whole set; input that is not an array leaves no prompts. Entries without an id are
// skipped, since an empty id is reserved for the row that means no link.
void RecordingPanel::set_prompt_options(const Json& prompts) {
    prompts_.clear();
    if (prompts.is_array())
        for (const Json& p : prompts) {
            const QString id = p.is_object() ? text_of(p.value("prompt_id", Json())) : QString();
            if (!id.isEmpty()) prompts_.emplace_back(id, p);
        }
    render_prompts();
}

// Works like render_rows(), with one fixed row of empty id in front of the prompts. Labels pair
// the prompt's time with at most 160 characters of its text, so 65000 ms reads 01:05 followed by
// the text.
void RecordingPanel::render_prompts() {
    loading_ = true;
    std::vector<std::pair<QString, QString>> wanted{
        {QString(), talvenor::tr(QStringLiteral("연결 안 함 · 사용자 편집")).text()}};
    for (const auto& [id, p] : prompts_) {
        const double at = number_of(p.value("elapsed_ms", Json()));
        wanted.emplace_back(id, minutes_seconds(at) + QStringLiteral(" · ") +
                                    text_of(p.value("text", Json())).left(160));
    }
    for (auto it = prompt_rows_.begin(); it != prompt_rows_.end();) {
        const bool kept = std::any_of(wanted.begin(), wanted.end(),
                                      [&](const auto& w) { return w.first == it->first; });
        if (kept) {
            ++it;
            continue;
        }
        links_->removeItem(it->second);
        delete it->second;
        it = prompt_rows_.erase(it);
    }
    int position = 0;
    for (const auto& [id, text] : wanted) {
        ButtonRow*& row = prompt_rows_[id];
        if (!row) {
            row = new ButtonRow;
            row->setData(Qt::UserRole, id);
        }
        if (row->text() != text) row->setText(text);
        if (links_->row(row) != position) links_->insertItem(position, row);
        ++position;
    }
    // The linked prompt has disappeared, so the link falls back to none and listeners are told.
    // The signal is emitted here because the list handler is silent during a rebuild; loading_ is
    // lowered around it so that a choice made in response is not ignored.
    if (!linked_prompt_id_.isEmpty() && !prompt_rows_.count(linked_prompt_id_)) {
        linked_prompt_id_.clear();
        loading_ = false;
        Q_EMIT linked_prompt_changed(QString());
        loading_ = true;
    }
    // The row with the empty id exists in each rebuild, so this finds a real row even when nothing
    // is linked.
    links_->setCurrentItem(prompt_rows_[linked_prompt_id_]);
    loading_ = false;
}

void RecordingPanel::prompt_registered(const Json& prompt) {
    // Text typed while the registration was on its way is kept.
    if (submitted_prompt_ && prompt_->toPlainText() == *submitted_prompt_) prompt_->clear();
    // Reset in either case, so a later reply is not compared with an old submission.
    submitted_prompt_.reset();
    // A reply without a prompt id adds no row, though the input box may already have been cleared
    // above.
    if (prompt.is_object() && !text_of(prompt.value("prompt_id", Json())).isEmpty()) {
        prompts_.emplace_back(text_of(prompt["prompt_id"]), prompt);
        render_prompts();
    }
    update_controls();
}

bool RecordingPanel::has_unsubmitted_prompt() const {
    return !prompt_->toPlainText().trimmed().isEmpty();
}

// The hold is sent in whole milliseconds, so 3.0 seconds becomes 3000. It is 0 unless prompts are
// shown and the hold box is checked, whatever the spin box says.
Json RecordingPanel::export_options() const {
    const bool holdApplies = include_prompts_->isChecked() && hold_->isChecked();
    return Json{{"recording_id", selected_id_.toStdString()},
                {"speed", speed_->value()},
                {"include_prompts", include_prompts_->isChecked()},
                {"minimum_prompt_hold_ms",
                 holdApplies ? std::int64_t(std::llround(hold_seconds_->value() * 1000)) : 0}};
}

// The common path for each change of speed, prompts or hold. It brings the presets, the timing
// note, the controls and the preview in line with the widgets. setChecked() does not emit clicked,
// so updating the presets does not start another round.
void RecordingPanel::settings_changed() {
    // Exact comparison works because the presets are whole numbers; at 1.5 no preset is checked,
    // and at 4 only that one is.
    for (auto& [factor, button] : presets_) button->setChecked(factor == speed_->value());
    const bool holdApplies = include_prompts_->isChecked() && hold_->isChecked();
    timing_->setText(
        holdApplies
            ? talvenor::tr(
                  QStringLiteral("읽기 시간을 추가하면 영상이 배속 계산보다 길어질 수 있습니다."))
                  .text()
            : talvenor::tr(
                  QStringLiteral("정확한 배속 · 프레임과 요청 문구에 같은 시간 변환을 적용합니다."))
                  .text());
    update_controls();
    const Json options = export_options();
    // Taken from export_options() so that preview and export use the same rule for when the hold
    // applies.
    preview_->set_options(speed_->value(), include_prompts_->isChecked(),
                          options["minimum_prompt_hold_ms"].get<std::int64_t>());
}

void RecordingPanel::set_recording(RecordingPtr recording) {
    // The panel keeps its own pointer only to know whether there is something to open; the preview
    // receives the other one.
    model_ = recording;
    preview_->set_recording(std::move(recording));
}

// Does nothing without a recording. Raising and activating matter when the window is already open
// behind others.
void RecordingPanel::open_preview() {
    if (!model_) return;
    preview_->show();
    preview_->raise();
    preview_->activateWindow();
}

void RecordingPanel::shutdown() {
    preview_->shutdown();
}

void RecordingPanel::set_encoder(const Json& info) {
    encoder_ = info;
    render_encoder();
}

void RecordingPanel::render_encoder() {
    QString shown;
    if (encoder_.is_object()) {
        // The first non-empty field wins, so the path is shown only when label and version are
        // both missing or empty. A plain string is shown as it is, and anything else leads to the
        // request to choose an encoder.
        for (const char* key : {"label", "version", "path"}) {
            shown = text_of(encoder_.value(key, Json()));
            if (!shown.isEmpty()) break;
        }
    } else if (encoder_.is_string()) {
        shown = text_of(encoder_);
    }
    encoder_line_->setText(
        shown.isEmpty()
            ? talvenor::tr(
                  QStringLiteral("MP4 인코더를 선택하세요. 별도로 설치한 FFmpeg를 사용합니다."))
                  .text()
            : talvenor::tr(QStringLiteral("MP4 인코더: {encoder}"),
                           {{QStringLiteral("encoder"), shown}})
                  .text());
}

void RecordingPanel::set_operation_busy(bool busy) {
    operation_busy_ = busy;
    update_controls();
}

// Ending an export also sets the bar back to 0, so the next one does not begin with the old value.
// The last progress message stays visible.
void RecordingPanel::set_export_busy(bool busy) {
    export_busy_ = busy;
    progress_->setVisible(busy);
    cancel_->setVisible(busy);
    if (!busy) progress_->setValue(0);
    update_controls();
}

void RecordingPanel::set_export_progress(double value, const QString& message) {
    // Rounded and held within 0 to 100: 99.6 shows as 100 and -3 as 0.
    progress_->setValue(int(std::clamp(std::round(value), 0.0, 100.0)));
    progress_message_->setText(message);
}

// The one place that decides what can be clicked, worked out afresh from the stored state. Code
// that changes the session, selection, settings or a busy flag must call it afterwards, or buttons
// keep their old state. Start and stop exclude each other through active.
void RecordingPanel::update_controls() {
    const bool active = !active_id().isEmpty();
    const bool writable = editable_ && !operation_busy_;
    start_->setEnabled(writable && !active);
    stop_->setEnabled(writable && active);
    register_->setEnabled(writable && active && !prompt_->toPlainText().trimmed().isEmpty());
    links_->setEnabled(writable);
    // The selection is locked during an export too, so the recording being exported stays the
    // selected one.
    list_->setEnabled(!operation_busy_ && !export_busy_);
    open_preview_->setEnabled(!selected_id_.isEmpty() && !operation_busy_);
    // Stays null when the selection has no summary, and the is_object() test below then keeps
    // export disabled before any field is read.
    Json selected;
    for (const auto& [id, s] : summaries_)
        if (id == selected_id_) selected = s;
    // Export needs a recording that is stopped and has at least one frame; one marked incomplete
    // or failed does not qualify. A missing frame_count reads as 0.
    export_->setEnabled(!selected_id_.isEmpty() && selected.is_object() &&
                        selected.value("status", Json()) == Json("stopped") &&
                        number_of(selected.value("frame_count", Json())) > 0 && !operation_busy_ &&
                        !export_busy_);
    speed_->setEnabled(!export_busy_);
    for (auto& [factor, button] : presets_) button->setEnabled(!export_busy_);
    include_prompts_->setEnabled(!export_busy_);
    choose_encoder_->setEnabled(!export_busy_);
    // The hold settings depend on prompts being shown, and the seconds also on the hold box. They
    // are only disabled, so their values return when prompts are switched on again.
    hold_->setEnabled(include_prompts_->isChecked() && !export_busy_);
    hold_seconds_->setEnabled(include_prompts_->isChecked() && hold_->isChecked() && !export_busy_);
}

}  // namespace talvenor

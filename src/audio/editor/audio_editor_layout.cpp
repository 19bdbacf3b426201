// The audio editor's widgets: heading, status, transport and view toolbar,
// the playback line, the ruler over the timeline beside a side panel of
// track, clip, source and document fields, and the action row.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>
#include <cmath>

#include "audio/editor/audio_editor.h"
#include "model/units.h"
#include "shell/button_rows.h"
#include "shell/flow_layout.h"
#include "shell/i18n_widgets.h"
#include "shell/scroll_column.h"
#include "ui/draft_actions.h"
#include "ui/track_panel.h"
#include "ui/unit_field.h"

namespace talvenor {

namespace {

// Captions go through bind_text rather than setText, so a caller passes the source string and the
// binding owns what the button shows. The parent owns the button through Qt, so callers keep a
// plain pointer.
QPushButton* button(const QString& source, const char* name, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    bind_text(b, source);
    return b;
}

// Makes a box for view and transport settings. Unlike add_int it does not register the box with
// props_, so its value belongs to no property group.
QSpinBox* spin(const char* name, int minimum, int maximum, int value, const QString& accessible,
               QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    // The range has to come before the value: a new QSpinBox accepts only 0 to 99, so setting the
    // snap default of 480 first would leave it clamped to 99.
    box->setRange(minimum, maximum);
    box->setValue(value);
    bind_text(box, accessible, kSetAccessibleName);
    return box;
}

}  // namespace

// Appends one row to the grid: label, samples box and, when seconds_label is given, a linked
// seconds box in the third column. Both boxes are registered with props_ under the same group, so
// either one counts as an edit of that group. Here group 0 holds the clip fields and group 2 the
// document fields.
QSpinBox* AudioEditor::add_int(QGridLayout* grid, const QString& name, int group,
                               const QString& label, int minimum, int maximum,
                               const QString& seconds_label) {
    // The new widgets take the grid's own widget as parent, so the grid must already be installed
    // on one when this is called.
    QWidget* parent = grid->parentWidget();
    // Read before anything is added, so all columns of the field share one row. An empty
    // QGridLayout already reports one row, so the first field lands in row 1 and row 0 stays
    // empty.
    const int row = grid->rowCount();
    grid->addWidget(wrapped_label(parent, label), row, 0);
    auto* box = new QSpinBox(parent);
    box->setObjectName(QStringLiteral("audio_") + name);
    box->setRange(minimum, maximum);
    // With tracking on, valueChanged fires for each accepted keystroke and not only on Enter or
    // loss of focus, so listeners follow the number while it is typed.
    box->setKeyboardTracking(true);
    bind_text(box, label, kSetAccessibleName);
    grid->addWidget(box, row, 1);
    props_.add_int(name, group, box);
    if (!seconds_label.isEmpty()) {
        props_.set_range_label(name, label);
        // The partner gets its own property name and object name: timeline_start becomes the
        // property timeline_start_seconds on the widget audio_timeline_start_seconds.
        const QString shown = name + QStringLiteral("_seconds");
        // Must follow setRange on the samples box, because add_seconds derives the seconds limits
        // from that range as it stands at this moment.
        UnitBox* seconds = add_seconds(box, seconds_label, parent);
        seconds->setObjectName(QStringLiteral("audio_") + shown);
        // Two boxes share the narrow panel's row: neither may widen it.
        for (QAbstractSpinBox* b :
             {static_cast<QAbstractSpinBox*>(box), static_cast<QAbstractSpinBox*>(seconds)}) {
            b->setMinimumWidth(72);
            b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        }
        grid->addWidget(seconds, row, 2);
        props_.add_double(shown, group, seconds);
        props_.set_range_label(shown, seconds_label);
    }
    return box;
}

// Creates the seconds view of a samples box and links the two; the caller names it and places it
// in a layout. The upper limit is rounded down to a whole millisecond: a maximum of 100 samples at
// 48 kHz is 2.083 ms, so the box would stop at 0.002 s, which is 96 samples.
UnitBox* AudioEditor::add_seconds(QSpinBox* samples, const QString& label, QWidget* parent) {
    auto* box = new UnitBox(parent);
    // Milliseconds are whole samples at 48 kHz, so what is typed is stored exactly.
    box->setDecimals(3);
    // Whole milliseconds at most: the last one may not have all its samples.
    box->setRange(
        units::seconds_from_samples(samples->minimum()),
        std::floor(double(samples->maximum()) * 1000.0 / double(audio::SAMPLE_RATE)) / 1000.0);
    box->setSuffix(QStringLiteral(" s"));
    box->setSingleStep(0.1);
    bind_text(box, label, kSetAccessibleName);
    // The limits are copied into the converter below. Changing the samples box's range later would
    // alter neither them nor the seconds box's range, so the samples box needs its final range
    // first.
    const std::int64_t low = samples->minimum(), high = samples->maximum();
    // The new link becomes the last entry of unit_links_, which build_layout relies on to pick out
    // the position link. The final argument reads rendering_ through this at the time of the call,
    // so the link sees the current state and not the one at construction.
    unit_links_.push_back(
        new UnitLink(samples, box,
                     {[](double v) { return units::seconds_from_samples(std::int64_t(v)); },
                      [low, high](double seconds) -> std::optional<double> {
                          // The samples are computed within low and high; when the conversion
                          // yields nothing, the link gets no value instead of a made-up one.
                          // Sample counts here fit an int, so passing them as double loses
                          // nothing.
                          if (const auto v = units::samples_from_seconds(seconds, low, high))
                              return double(*v);
                          return std::nullopt;
                      }},
                     [this] { return rendering_; }));
    return box;
}

// Appends a row with a linear gain box and a linked decibel box, both registered in the same
// group. Only the linear box is returned; the decibel box is reached through props_ under the name
// with _db added.
QDoubleSpinBox* AudioEditor::add_gain(QGridLayout* grid, const QString& name, int group,
                                      const QString& label, const QString& db_label) {
    QWidget* parent = grid->parentWidget();
    const int row = grid->rowCount();
    grid->addWidget(wrapped_label(parent, label), row, 0);
    auto* box = new UnitBox(parent);
    box->setObjectName(QStringLiteral("audio_") + name);
    // Six decimals match the rounding in the decibel converter below. At -6 dB the gain is
    // 0.501187, which the default two decimals would cut to 0.50.
    box->setDecimals(6);
    box->set_minimum_decimals(2);
    box->setRange(0, 4);
    box->setSingleStep(0.05);
    box->setValue(1);
    bind_text(box, label, kSetAccessibleName);
    grid->addWidget(box, row, 1);
    props_.add_double(name, group, box);
    props_.set_range_label(name, label);

    // Decibels down to the sentinel that stands for silence, up to the
    // largest gain a document takes (4, about +12.04 dB).
    auto* db = new UnitBox(parent);
    db->setObjectName(QStringLiteral("audio_") + name + QStringLiteral("_db"));
    db->setDecimals(2);
    db->setRange(kSilentDb, 12.04);
    // Qt shows this text only when the value equals the minimum, and then without the suffix, so
    // the unit has to be part of the text itself.
    db->setSpecialValueText(QStringLiteral("-inf dB"));
    db->setSuffix(QStringLiteral(" dB"));
    db->setSingleStep(0.5);
    bind_text(db, db_label, kSetAccessibleName);
    grid->addWidget(db, row, 2);
    props_.add_double(name + QStringLiteral("_db"), group, db);
    props_.set_range_label(name + QStringLiteral("_db"), db_label);
    unit_links_.push_back(new UnitLink(box, db,
                                       {[](double gain) { return units::db_from_gain(gain); },
                                        [](double decibels) -> std::optional<double> {
                                            // The minimum stands for silence and maps to exactly 0
                                            // instead of going through the formula. Values
                                            // slightly above it can also end up as 0 after
                                            // rounding to six decimals: -127 dB is a gain of about
                                            // 0.00000045.
                                            if (decibels <= kSilentDb) return 0.0;
                                            const double gain =
                                                units::round_to(units::gain_from_db(decibels), 6);
                                            // The box's own top of 12.04 dB gives about 3.999447,
                                            // so it passes. The check keeps the converter within
                                            // the linear box's limit even if the decibel range is
                                            // widened.
                                            if (gain > 4) return std::nullopt;
                                            return gain;
                                        }},
                                       [this] { return rendering_; }));
    return box;
}

// Builds the widgets from top to bottom and fills the member pointers that are null until then.
// The order matters in places: linked boxes need their ranges first, and the ruler needs the
// timeline.
void AudioEditor::build_layout() {
    // In a short window the editor scrolls, so the wrapped transport rows push
    // the timeline down instead of squeezing it to a sliver.
    QVBoxLayout* outer = scrolling_column(this, QStringLiteral("audioEditorScroll"));

    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    bind_text(title, QStringLiteral("오디오 · 파형과 클립"));
    outer->addWidget(title);
    status_ = wrapped_label(this);
    status_->setObjectName(QStringLiteral("audioStatus"));
    outer->addWidget(status_);

    // The transport and its settings wrap onto a second line in a narrow window.
    auto* tools = new FlowLayout;
    import_ = button(QStringLiteral("오디오 추가"), "audioImport", this);
    play_ = button(QStringLiteral("오디오 재생"), "audioPlay", this);
    pause_ = button(QStringLiteral("오디오 일시 정지"), "audioPause", this);
    stop_ = button(QStringLiteral("오디오 정지"), "audioStop", this);
    for (QPushButton* b : {import_, play_, pause_, stop_}) tools->addWidget(b);
    tools->addWidget(wrapped_label(this, QStringLiteral("재생 위치 (샘플)")));
    // QSpinBox stores an int, so the largest sample count must fit in one. The position is a
    // transport setting, not a document property, and so stays out of props_.
    position_box_ = spin("audioPosition", 0, int(audio::MAX_SAMPLES), 0,
                         QStringLiteral("오디오 재생 위치 (샘플)"), this);
    tools->addWidget(position_box_);
    position_seconds_ = add_seconds(position_box_, QStringLiteral("재생 위치 (초)"), this);
    position_seconds_->setObjectName(QStringLiteral("audioPositionSeconds"));
    // Has to follow add_seconds directly: each later add_int with a seconds label, and each
    // add_gain, appends another link, and back() would then return the wrong one.
    position_link_ = unit_links_.back();
    tools->addWidget(wrapped_label(this, QStringLiteral("스냅 (샘플)")));
    // The step starts at 480 samples, 10 ms at 48 kHz, and reaches one second at most. The minimum
    // of 1 keeps a snap interval of zero out of reach.
    snap_box_ = spin("audioSnap", 1, 48000, 480, QStringLiteral("오디오 스냅 간격 (샘플)"), this);
    tools->addWidget(snap_box_);
    tools->addWidget(wrapped_label(this, QStringLiteral("초당 픽셀")));
    // In pixels per second: at the default of 96, one pixel covers 500 samples at 48 kHz, so the
    // default snap step is slightly under a pixel wide.
    zoom_box_ = spin("audioZoom", 8, 512, 96, QStringLiteral("오디오 확대 배율"), this);
    tools->addWidget(zoom_box_);
    outer->addLayout(tools);

    auto* playbackRow = new QHBoxLayout;
    playback_line_ = wrapped_label(this);
    playback_line_->setObjectName(QStringLiteral("audioPlaybackLine"));
    playbackRow->addWidget(playback_line_, 1);
    // The tool row has no room left at narrow widths; the playback line is
    // where the position is read anyway.
    playbackRow->addWidget(position_seconds_);
    device_ = button(QStringLiteral("오디오 출력 장치"), "audioOutputDevice", this);
    playbackRow->addWidget(device_);
    outer->addLayout(playbackRow);

    // Created before the editor body because the callback below hands it to the ruler.
    timeline_ = new AudioTimeline;
    timeline_->setObjectName(QStringLiteral("audioTimeline"));
    bind_text(timeline_, QStringLiteral("오디오 파형 타임라인"), kSetAccessibleName);
    // The ruler is built in a callback because it needs the scroll area and column that
    // add_editor_body supplies, and it has to work with the same scroll area as the timeline.
    const EditorBody body = add_editor_body(
        this, timeline_, QStringLiteral("audioTimelineScroll"),
        [this](QScrollArea* scroll, QWidget* column) {
            ruler_ = new AudioRuler(timeline_, scroll, column);
            ruler_->setObjectName(QStringLiteral("audioRuler"));
            bind_text(ruler_, QStringLiteral("오디오 시간 눈금"), kSetAccessibleName);
            return ruler_;
        },
        290, 370);
    scroll_ = body.scroll;
    QWidget* side = body.side.content;
    QVBoxLayout* sideLayout = body.side.layout;

    // The section is shared with the base class; the callback adds the one field specific to
    // audio, the gain, in the track group so that it belongs with the other track properties.
    add_track_section(side, sideLayout, QStringLiteral("audio"), QStringLiteral("오디오 트랙"),
                      QStringLiteral("트랙 속성 적용"), "audioApplyTrack", [&](QGridLayout* grid) {
                          track_gain_ = add_gain(grid, QStringLiteral("track_gain"), kTrackGroup,
                                                 QStringLiteral("트랙 게인"),
                                                 QStringLiteral("트랙 게인 (dB)"));
                      });

    sideLayout->addWidget(
        wrapped_label(side, QStringLiteral("클립 · 양끝을 끌면 원본 범위 자르기")));
    clip_label_ = wrapped_label(side);
    clip_label_->setObjectName(QStringLiteral("audioClipLabel"));
    sideLayout->addWidget(clip_label_);
    // The grid gets a widget of its own because add_int and add_gain parent their boxes to the
    // grid's widget.
    auto* clipBox = new QWidget(side);
    auto* clipGrid = new QGridLayout(clipBox);
    clipGrid->setContentsMargins(0, 0, 0, 0);
    const int max = int(audio::MAX_SAMPLES);
    // Each range limits its box alone. Relations between fields, such as a start plus a length
    // staying inside the document, are not expressed by these boxes.
    timeline_start_ =
        add_int(clipGrid, QStringLiteral("timeline_start"), 0, QStringLiteral("배치 시작 (샘플)"),
                0, max, QStringLiteral("배치 시작 (초)"));
    source_start_ =
        add_int(clipGrid, QStringLiteral("source_start"), 0, QStringLiteral("원본 시작 (샘플)"), 0,
                max, QStringLiteral("원본 시작 (초)"));
    // A clip has at least one sample. That is about 0.00002 s, which the three-decimal seconds box
    // rounds to 0.000, so the lower limit of 1 captured by the converter is what carries the real
    // minimum.
    length_ = add_int(clipGrid, QStringLiteral("length"), 0, QStringLiteral("클립 길이 (샘플)"), 1,
                      max, QStringLiteral("클립 길이 (초)"));
    clip_gain_ = add_gain(clipGrid, QStringLiteral("clip_gain"), 0, QStringLiteral("클립 게인"),
                          QStringLiteral("클립 게인 (dB)"));
    fade_in_ = add_int(clipGrid, QStringLiteral("fade_in"), 0, QStringLiteral("페이드 인 (샘플)"),
                       0, max, QStringLiteral("페이드 인 (초)"));
    fade_out_ =
        add_int(clipGrid, QStringLiteral("fade_out"), 0, QStringLiteral("페이드 아웃 (샘플)"), 0,
                max, QStringLiteral("페이드 아웃 (초)"));
    clip_mute_ = new QCheckBox(clipBox);
    clip_mute_->setObjectName(QStringLiteral("audio_clip_mute"));
    bind_text(clip_mute_, QStringLiteral("클립 음소거"));
    // rowCount gives the next free row, as in add_int; the check box spans the label and value
    // columns.
    clipGrid->addWidget(clip_mute_, clipGrid->rowCount(), 0, 1, 2);
    props_.add_check(QStringLiteral("clip_mute"), 0, clip_mute_);
    sideLayout->addWidget(clipBox);
    auto* clipButtons = new QHBoxLayout;
    apply_clip_ = button(QStringLiteral("클립 속성 적용"), "audioApplyClip", side);
    delete_clip_ = button(QStringLiteral("클립 삭제"), "audioDeleteClip", side);
    clipButtons->addWidget(apply_clip_);
    clipButtons->addWidget(delete_clip_);
    sideLayout->addLayout(clipButtons);
    auto* splitRow = new QHBoxLayout;
    // Made with spin because the split position is an argument to the split button, not a stored
    // clip property.
    split_box_ =
        spin("audioSplitPosition", 0, max, 0, QStringLiteral("클립 분할 위치 (샘플)"), side);
    split_ = button(QStringLiteral("이 위치에서 분할"), "audioSplit", side);
    splitRow->addWidget(split_box_, 1);
    splitRow->addWidget(split_);
    sideLayout->addLayout(splitRow);

    sideLayout->addWidget(wrapped_label(side, QStringLiteral("오디오 원본 · 파형과 해시")));
    source_list_ = new ButtonRows(side);
    source_list_->setObjectName(QStringLiteral("audioSources"));
    source_list_->setMinimumHeight(80);
    source_list_->setMaximumHeight(145);
    sideLayout->addWidget(source_list_);
    source_description_ = wrapped_label(side);
    source_description_->setObjectName(QStringLiteral("audioSourceDescription"));
    // Lets the source details, such as a long hash, be selected with the mouse and copied.
    source_description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sideLayout->addWidget(source_description_);
    add_clip_ = button(QStringLiteral("선택 원본으로 클립 추가"), "audioAddClip", side);
    sideLayout->addWidget(add_clip_);
    auto* docBox = new QWidget(side);
    auto* docGrid = new QGridLayout(docBox);
    docGrid->setContentsMargins(0, 0, 0, 0);
    document_length_ =
        add_int(docGrid, QStringLiteral("document_length"), 2, QStringLiteral("전체 길이 (샘플)"),
                1, max, QStringLiteral("전체 길이 (초)"));
    // Without a seconds label this is a single box with no unit link, as a channel count has no
    // length in time.
    channels_box_ = add_int(docGrid, QStringLiteral("output_channels"), 2,
                            QStringLiteral("출력 채널 (1 또는 2)"), 1, 2);
    sideLayout->addWidget(docBox);
    apply_document_ = button(QStringLiteral("오디오 문서 속성 적용"), "audioApplyDocument", side);
    sideLayout->addWidget(apply_document_);
    finish_editor_body(body, outer, {800, 310});

    hint_ = wrapped_label(
        this, QStringLiteral("클립 끌기: 이동 · 양끝 끌기: 자르기 · 시간 눈금 클릭: 재생 위치"));
    hint_->setObjectName(QStringLiteral("audioHint"));
    outer->addWidget(hint_);
    actions_ = std::make_unique<DraftActionRow>(
        this, outer,
        DraftActionTexts{QStringLiteral("오디오 변경 적용"), QStringLiteral("오디오 초안 버리기"),
                         QStringLiteral("audioDiscard"), QStringLiteral("audioRebase")});
    // Applying a property group must not take focus from the box being typed
    // in: focus leaving a box with incomplete input would put its last value
    // back before the editor can say what is missing.
    PropertyBuffer::keep_focus_on_click({apply_clip_, apply_track_, apply_document_});
}

}  // namespace talvenor

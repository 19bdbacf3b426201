// The music editor's widgets: toolbar, roll with its ruler, side panel of
// track, note and song fields, and the action row.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

#include "model/units.h"
#include "music/editor/music_editor.h"
#include "music/editor/music_settings.h"
#include "shell/button_rows.h"
#include "shell/flow_layout.h"
#include "shell/i18n_widgets.h"
#include "shell/scroll_column.h"
#include "ui/draft_actions.h"
#include "ui/track_panel.h"
#include "ui/unit_field.h"

namespace talvenor {

namespace {

// Creates the editor's widgets and leaves pointers to them in members that the other methods use.
// build_layout() fills one scrolling column from top to bottom, so the order of its statements is
// largely the order on screen. Number fields go through add_number(), which also registers each
// box with props_ under a name and a property group: kTrackGroup for the track, 0 for the note, 2
// for the song. connect_transport() can run only after build_layout(), because it uses the roll,
// the ruler and the transport buttons made here.
QPushButton* button(const QString& source, const char* name, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    bind_text(b, source);
    return b;
}

}  // namespace

// Appends one labelled field below the rows already in the grid. The grid must be installed on a
// widget first, since that widget becomes the parent of label and box. An empty QGridLayout
// already reports one row, so the first field of a new grid lands in row 1.
QSpinBox* MusicEditor::add_number(QGridLayout* grid, const QString& name, int group,
                                  const QString& label, int minimum, int maximum, int value) {
    QWidget* parent = grid->parentWidget();
    const int row = grid->rowCount();
    grid->addWidget(wrapped_label(parent, label), row, 0);
    auto* box = new QSpinBox(parent);
    box->setObjectName(QStringLiteral("music_") + name);
    // The range goes in before the value: a new QSpinBox spans 0 to 99 and would cut a start value
    // such as 500000 down to 99.
    box->setRange(minimum, maximum);
    box->setValue(value);
    // With tracking on, the box reports each accepted keystroke as a change instead of waiting for
    // Enter or loss of focus.
    box->setKeyboardTracking(true);
    // The widest range would otherwise set the side panel's minimum width and
    // push the arrows of every box out of the narrow panel.
    box->setMinimumWidth(72);
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    bind_text(box, label, kSetAccessibleName);
    grid->addWidget(box, row, 1);
    // The buffer knows the field by its bare name, such as "tick"; only the object name carries
    // the "music_" prefix.
    props_.add_int(name, group, box);
    return box;
}

void MusicEditor::build_layout() {
    // In a short window the editor scrolls, so the wrapped tool rows push the
    // roll and its side panel down instead of squeezing the roll to a sliver.
    QVBoxLayout* outer = scrolling_column(this, QStringLiteral("musicEditorScroll"));

    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    bind_text(title, QStringLiteral("연주 · MIDI 피아노 롤"));
    outer->addWidget(title);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("musicStatus"));
    status_->setWordWrap(true);
    // A QLabel otherwise guesses from the content whether it is rich text, and could swallow
    // characters that look like tags.
    status_->setTextFormat(Qt::PlainText);
    outer->addWidget(status_);
    source_line_ = new QLabel(this);
    source_line_->setObjectName(QStringLiteral("musicSource"));
    source_line_->setWordWrap(true);
    source_line_->setTextFormat(Qt::PlainText);
    source_line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays hidden until render_source() has an import record to show.
    source_line_->hide();
    outer->addWidget(source_line_);

    // Toolbar and transport: each wraps onto more lines in a narrow window.
    auto* tools = new FlowLayout;
    pencil_ = button(QStringLiteral("음표 그리기"), "musicPencil", this);
    select_ = button(QStringLiteral("음표 선택"), "musicSelect", this);
    auto* toolGroup = new QButtonGroup(this);
    // The two buttons form one mode switch: checking one unchecks the other, and clicking the
    // checked one leaves it checked.
    for (QPushButton* b : {pencil_, select_}) {
        b->setCheckable(true);
        toolGroup->addButton(b);
        tools->addWidget(b);
    }
    toolGroup->setExclusive(true);
    pencil_->setChecked(true);
    tools->addWidget(wrapped_label(this, QStringLiteral("스냅")));
    snap_box_ = new QSpinBox(this);
    snap_box_->setObjectName(QStringLiteral("musicSnap"));
    // The step starts at 1, so zero cannot be entered. At 480 ticks per quarter note, the default
    // 120 is a sixteenth note.
    snap_box_->setRange(1, int(music::MAX_TICKS));
    snap_box_->setValue(120);
    bind_text(snap_box_, QStringLiteral("스냅 간격 (틱)"), kSetAccessibleName);
    tools->addWidget(snap_box_);
    grid_box_ = new QCheckBox(this);
    grid_box_->setObjectName(QStringLiteral("musicGrid"));
    grid_box_->setChecked(true);
    bind_text(grid_box_, QStringLiteral("격자"));
    tools->addWidget(grid_box_);
    bars_box_ = new QCheckBox(this);
    bars_box_->setObjectName(QStringLiteral("musicRulerBars"));
    bars_box_->setChecked(ruler_counts_bars());
    bind_text(bars_box_, QStringLiteral("마디:박 눈금"));
    tools->addWidget(bars_box_);
    tools->addWidget(wrapped_label(this, QStringLiteral("확대")));
    zoom_box_ = new QSpinBox(this);
    zoom_box_->setObjectName(QStringLiteral("musicZoom"));
    // The value is pixels per quarter note, so from 64 the view can halve three times down to 8 or
    // double twice up to 256.
    zoom_box_->setRange(8, 256);
    zoom_box_->setValue(64);
    zoom_box_->setSuffix(QStringLiteral(" px/\u2669"));
    bind_text(zoom_box_, QStringLiteral("4분음표 확대 배율"), kSetAccessibleName);
    tools->addWidget(zoom_box_);
    outer->addLayout(tools);
    auto* transport = new FlowLayout;
    build_transport(transport);
    outer->addLayout(transport);

    // Roll with its ruler header on the left, side panel on the right.
    roll_ = new PianoRoll;
    // The roll is made before this call because the ruler's factory hands roll_ to PianoRuler. The
    // factory also stores the ruler in ruler_ as it returns it, which is where the transport finds
    // it.
    const EditorBody body = add_editor_body(
        this, roll_, QStringLiteral("musicRollScroll"),
        [this](QScrollArea* scroll, QWidget* column) {
            return ruler_ = new PianoRuler(roll_, scroll, column);
        },
        260, 350);
    scroll_ = body.scroll;
    QWidget* side = body.side.content;
    QVBoxLayout* sideLayout = body.side.layout;
    add_track_section(
        side, sideLayout, QStringLiteral("music"), QStringLiteral("트랙 · MIDI 채널은 1부터 표시"),
        QStringLiteral("트랙 속성 적용"), "musicApplyTrack", [&](QGridLayout* grid) {
            // People count channels from 1, but MusicPlayback::audition() keeps only the low four
            // bits, so it works with 0 to 15. A 16 passed on unchanged would wrap to channel 0.
            channel_box_ = add_number(grid, QStringLiteral("channel"), kTrackGroup,
                                      QStringLiteral("MIDI 채널"), 1, 16, 1);
            program_box_ = add_number(grid, QStringLiteral("program"), kTrackGroup,
                                      QStringLiteral("MIDI 프로그램 (0–127)"), 0, 127, 0);
        });

    sideLayout->addWidget(
        wrapped_label(side, QStringLiteral("선택한 음표 · 오른쪽 끝을 끌면 길이 변경")));
    auto* noteBox = new QWidget(side);
    auto* noteGrid = new QGridLayout(noteBox);
    noteGrid->setContentsMargins(0, 0, 0, 0);
    tick_box_ = add_number(noteGrid, QStringLiteral("tick"), 0, QStringLiteral("시작 틱"), 0,
                           int(music::MAX_TICKS), 0);
    duration_box_ = add_number(noteGrid, QStringLiteral("duration"), 0, QStringLiteral("길이 (틱)"),
                               1, int(music::MAX_TICKS), 120);
    pitch_box_ =
        add_number(noteGrid, QStringLiteral("pitch"), 0, QStringLiteral("MIDI 음높이"), 0, 127, 60);
    // Velocity starts at 1 because MIDI treats a note-on with velocity 0 as a note-off.
    velocity_box_ =
        add_number(noteGrid, QStringLiteral("velocity"), 0, QStringLiteral("세기"), 1, 127, 96);
    sideLayout->addWidget(noteBox);
    auto* noteButtons = new QHBoxLayout;
    apply_note_ = button(QStringLiteral("음표 속성 적용"), "musicApplyNote", side);
    delete_note_ = button(QStringLiteral("음표 삭제"), "musicDeleteNote", side);
    noteButtons->addWidget(apply_note_);
    noteButtons->addWidget(delete_note_);
    // An ignored width hint keeps long button texts from widening the side panel; 40 pixels is the
    // floor for each button.
    for (QPushButton* b : {apply_note_, delete_note_}) {
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setMinimumWidth(40);
    }
    sideLayout->addLayout(noteButtons);
    add_note_ = button(QStringLiteral("이 값으로 음표 추가"), "musicAddNote", side);
    sideLayout->addWidget(add_note_);

    sideLayout->addWidget(wrapped_label(side, QStringLiteral("곡 설정 · 첫 템포와 박자")));
    auto* songBox = new QWidget(side);
    auto* songGrid = new QGridLayout(songBox);
    songGrid->setContentsMargins(0, 0, 0, 0);
    // Beats per minute is what people type; the document keeps microseconds
    // per quarter note, which the box below holds and Apply reads.
    {
        // This row is built by hand because add_number() makes whole-number boxes, while BPM needs
        // decimals. It repeats the same steps, with the registration in props_ following further
        // down.
        const int row = songGrid->rowCount();
        const QString label = QStringLiteral("템포 (BPM)");
        songGrid->addWidget(wrapped_label(songBox, label), row, 0);
        bpm_box_ = new UnitBox(songBox);
        bpm_box_->setObjectName(QStringLiteral("music_tempo_bpm"));
        // Two decimals decide the lower bound. 60,000,000 / 16,777,215 is about 3.576; 3.57 BPM
        // would need about 16,806,723 µs and overflow the box below, while 3.58 needs about
        // 16,759,777 µs and fits. The upper bound matches that box's minimum of 1 µs.
        bpm_box_->setDecimals(2);
        // The slowest tempo whose quarter note fits 16,777,215 µs, rounded up.
        bpm_box_->setRange(3.58, 60000000);
        bpm_box_->setMinimumWidth(72);
        bpm_box_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        bind_text(bpm_box_, label, kSetAccessibleName);
        songGrid->addWidget(bpm_box_, row, 1);
    }
    // The default of 500,000 µs is half a second per quarter note, which is 120 BPM.
    tempo_box_ = add_number(songGrid, QStringLiteral("tempo"), 2,
                            QStringLiteral("4분음표 시간 (µs)"), 1, 16777215, 500000);
    props_.add_double(QStringLiteral("tempo_bpm"), 2, bpm_box_);
    props_.set_range_label(QStringLiteral("tempo_bpm"), QStringLiteral("템포 (BPM)"));
    props_.set_range_label(QStringLiteral("tempo"), QStringLiteral("4분음표 시간 (µs)"));
    // The link needs both boxes to exist. It gets one conversion for each direction, and the one
    // from BPM may return nothing when no microsecond value fits. The last function reads
    // rendering_ at the moment it is called, so the link can tell fields being filled by code from
    // a person typing.
    tempo_link_ = new UnitLink(tempo_box_, bpm_box_,
                               {[](double us) { return units::bpm_from_us(std::int64_t(us)); },
                                [](double bpm) -> std::optional<double> {
                                    if (const auto us = units::us_from_bpm(bpm)) return double(*us);
                                    return std::nullopt;
                                }},
                               [this] { return rendering_; });
    numerator_box_ = add_number(songGrid, QStringLiteral("numerator"), 2,
                                QStringLiteral("박자 분자"), 1, 255, 4);
    // The range only bounds the number; the label carries the power-of-two rule, which eight
    // values from 1 to 128 meet.
    denominator_box_ = add_number(songGrid, QStringLiteral("denominator"), 2,
                                  QStringLiteral("박자 분모 (2의 거듭제곱)"), 1, 128, 4);
    length_box_ = add_number(songGrid, QStringLiteral("length"), 2, QStringLiteral("곡 길이 (틱)"),
                             1, int(music::MAX_TICKS), 15360);
    sideLayout->addWidget(songBox);
    apply_song_ = button(QStringLiteral("곡 설정 적용"), "musicApplySong", side);
    sideLayout->addWidget(apply_song_);
    finish_editor_body(body, outer, {700, 285});

    hint_ = wrapped_label(this,
                          QStringLiteral("클릭: 음표 추가 · 음표 끌기: 이동 · 눈금: 4분음표 번호"));
    hint_->setObjectName(QStringLiteral("musicHint"));
    outer->addWidget(hint_);
    // The row receives the outer layout, so creating it last puts it below the hint. The header
    // only forward-declares DraftActionRow, so ~MusicEditor() must be defined where the full type
    // is visible.
    actions_ = std::make_unique<DraftActionRow>(
        this, outer,
        DraftActionTexts{QStringLiteral("음악 변경 적용"), QStringLiteral("음악 초안 버리기"),
                         QStringLiteral("musicDiscard"), QStringLiteral("musicRebase")});
    // Applying a property group must not take focus from the box being typed
    // in: focus leaving a box with incomplete input would put its last value
    // back before the editor can say what is missing.
    PropertyBuffer::keep_focus_on_click({apply_track_, apply_note_, apply_song_});
}

}  // namespace talvenor

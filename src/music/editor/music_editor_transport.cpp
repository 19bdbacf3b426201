// The music editor's transport: play, pause, stop and Space, the playhead on
// the roll and the ruler, seeking from the ruler, a loop of a ruler range,
// the output device, and the short note heard when a note is placed or a key
// is pressed.
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QMediaDevices>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>

#include "music/editor/music_editor.h"
#include "music/editor/music_playback.h"
#include "music/editor/music_settings.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

// Ties the player to the widgets in both directions. build_transport() only creates controls;
// connect_transport() later creates the player and wires it, once the roll and ruler exist.
// Commands go to the player, and its changed signal comes back through show_playback(), which sets
// the buttons, playhead and status text. The loop range is kept in roll_->loop_range, and
// apply_loop() passes it on. load_playback() gives the player draft_.latest(), not the working
// copy with its previewed operations.
void MusicEditor::build_transport(QLayout* row) {
    const auto button = [this](const QString& source, const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        bind_text(b, source);
        return b;
    };
    play_ = button(QStringLiteral("재생"), "musicPlay");
    pause_ = button(QStringLiteral("일시 정지"), "musicPause");
    stop_ = button(QStringLiteral("정지"), "musicStop");
    for (QPushButton* b : {play_, pause_, stop_}) row->addWidget(b);
    loop_box_ = new QCheckBox(this);
    loop_box_->setObjectName(QStringLiteral("musicLoop"));
    bind_text(loop_box_, QStringLiteral("구간 반복"));
    row->addWidget(loop_box_);
    audition_box_ = new QCheckBox(this);
    audition_box_->setObjectName(QStringLiteral("musicSoundNotes"));
    bind_text(audition_box_, QStringLiteral("음표 소리 듣기"));
    // Set before connect_transport() hooks up toggled, so restoring the choice does not write it
    // back.
    audition_box_->setChecked(notes_sound_while_editing());
    row->addWidget(audition_box_);
    playback_line_ = wrapped_label(this);
    playback_line_->setObjectName(QStringLiteral("musicPlaybackLine"));
    row->addWidget(playback_line_);
    output_ = button(QStringLiteral("오디오 출력 장치"), "musicOutputDevice");
    row->addWidget(output_);
}

void MusicEditor::connect_transport() {
    playback_ = new MusicPlayback(this);
    playback_->setObjectName(QStringLiteral("musicPlayback"));
    // No document is loaded yet, so this only looks up the font; the song's synthesizer is made
    // when load() gets a document.
    playback_->set_sound_font(chosen_sound_font());
    connect(play_, &QPushButton::clicked, playback_, &MusicPlayback::play);
    connect(pause_, &QPushButton::clicked, playback_, &MusicPlayback::pause);
    connect(stop_, &QPushButton::clicked, playback_, &MusicPlayback::stop);
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    // Space acts only while the keyboard focus is in the editor or one of its children.
    space->setContext(Qt::WidgetWithChildrenShortcut);
    connect(space, &QShortcut::activated, playback_, &MusicPlayback::toggle);
    connect(playback_, &MusicPlayback::changed, this, &MusicEditor::show_playback);
    connect(ruler_, &PianoRuler::seek_requested, playback_,
            [this](qint64 tick) { playback_->seek(tick); });
    connect(roll_, &PianoRoll::seek_requested, playback_,
            [this](qint64 tick) { playback_->seek(tick); });
    // The signal's arguments are ignored, since apply_loop() reads roll_->loop_range. Checking the
    // box emits toggled, which calls apply_loop(); a box already checked emits nothing, hence the
    // direct call.
    connect(ruler_, &PianoRuler::range_selected, this, [this](qint64, qint64) {
        if (loop_box_->isChecked())
            apply_loop();
        else
            loop_box_->setChecked(true);  // a range is drawn to be looped
    });
    connect(loop_box_, &QCheckBox::toggled, this, [this] { apply_loop(); });
    connect(audition_box_, &QCheckBox::toggled, this, &set_notes_sound_while_editing);
    connect(roll_, &PianoRoll::key_pressed, this, [this](int pitch) { sound_note(pitch); });
    connect(output_, &QPushButton::clicked, this, [this] {
        // A cancelled choice changes nothing. A new device stops playback and returns the position
        // to 0.
        if (const auto device = choose_output_device(window(), QMediaDevices::audioOutputs())) {
            playback_->set_output_device(*device);
            output_->setToolTip(device->description());
        }
    });
    show_playback(playback_->state(), 0, {});
}

// Unchecking the box also forgets the drawn range, so checking it again repeats the whole song.
void MusicEditor::apply_loop() {
    const MusicDocument* d = draft_.latest().get();
    if (!loop_box_->isChecked() || !d) {
        playback_->set_loop(std::nullopt);
        roll_->loop_range.reset();
    } else {
        // Without a range drawn on the ruler the whole song repeats.
        if (!roll_->loop_range)
            roll_->loop_range = std::pair<std::int64_t, std::int64_t>{0, d->length_ticks};
        playback_->set_loop(roll_->loop_range);
    }
    roll_->update();
    ruler_->update();
}

// With no track selected the note uses channel 0 and program 0. The player sounds it on a separate
// synthesizer, so a playing song is not disturbed.
void MusicEditor::sound_note(int pitch) {
    if (!audition_box_->isChecked()) return;
    const MusicTrack* t = selected_track();
    playback_->audition(t ? int(t->channel) : 0, t ? int(t->program) : 0, pitch);
}

MusicPlayback* MusicEditor::playback() const {
    return playback_;
}

void MusicEditor::load_playback() {
    const auto& latest = draft_.latest();
    // load() ignores a key it already holds, so a refresh with the same document does not
    // interrupt playback. The snapshot key is included because a new document may reuse a freed
    // one's address.
    const QString key = latest ? QString::number(quintptr(latest.get())) + QLatin1Char(':') +
                                     draft_.latest_snapshot_key().value_or(QString())
                               : QString();
    playback_->load(latest, latest ? QVariant(key) : QVariant());
    // Loop ticks become frames through the schedule just loaded, so they are converted again;
    // without a document this clears the loop.
    if (loop_box_->isChecked()) apply_loop();
}

void MusicEditor::show_playback(const QString& state, qint64 tick, const LocalizedText& error) {
    const bool loaded = playback_->loaded();
    const bool playing = state == QLatin1String("playing");
    play_->setEnabled(loaded && !playing);
    pause_->setEnabled(playing);
    // Stop also rewinds, so it stays enabled at a standstill past tick 0, for example after the
    // song has ended.
    stop_->setEnabled(loaded && (state != QLatin1String("stopped") || tick > 0));
    const bool moving = playing || state == QLatin1String("paused") || tick > 0;
    const std::optional<std::int64_t> head =
        loaded && moving ? std::optional<std::int64_t>(tick) : std::nullopt;
    if (head != roll_->playhead) {
        const auto old = roll_->playhead;
        roll_->playhead = head;
        // Only the columns the line leaves and enters are painted again.
        for (const auto& t : {old, head})
            if (t) roll_->update(QRect(int(roll_->x_of(*t)) - 2, 0, 5, roll_->height()));
        ruler_->update();
        // The view follows the playhead when it runs off to the right.
        if (playing && head) {
            // The head may come within 20 pixels of the right edge: in an 800-pixel view at scroll
            // 0, x = 781 scrolls. The second test catches a head left of the notes, as after a
            // loop jumps back. Either way it lands KEYS + 20 pixels from the left edge, where
            // neither test fires in a view of ordinary width.
            QScrollBar* bar = scroll_->horizontalScrollBar();
            const int x = int(roll_->x_of(*head));
            const int view = scroll_->viewport()->width();
            if (x > bar->value() + view - 20 || x < bar->value() + PianoRoll::KEYS)
                bar->setValue(x - PianoRoll::KEYS - 20);
        }
    }
    // An error takes the place of the position until the next change without one.
    if (!error.is_empty()) {
        playback_line_->setText(error.render());
    } else if (const MusicDocument* d = draft_.latest().get()) {
        // Quarter notes count from 1: with a ppq of 480, tick 959 is in quarter note 2 and tick
        // 960 starts 3.
        const std::int64_t beat = tick / d->ppq + 1;
        playback_line_->setText(talvenor::tr(playing ? QStringLiteral("재생 중 · 4분음표 {beat}")
                                                     : QStringLiteral("재생 위치 · 4분음표 {beat}"),
                                             {{"beat", static_cast<long long>(beat)}})
                                    .text());
    } else {
        playback_line_->clear();
    }
}

}  // namespace talvenor

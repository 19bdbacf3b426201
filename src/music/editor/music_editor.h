// The music document's editor: the piano roll with its ruler, a track list and
// property fields for the selected track, note and song. Gestures and property
// changes become music operations, kept as a local draft previewed on a copy of
// the document, and emitted on Apply for the controller to send to the writer.
// Typed but unapplied property values count as part of the draft, so no state
// refresh, language switch or selection change can lose them.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "model/draft.h"
#include "music/editor/piano_roll.h"
#include "music/music_contract.h"
#include "shell/i18n.h"
#include "ui/track_editor.h"

class QCheckBox;
class QLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace talvenor {

class ButtonRow;
class ButtonRows;
class DraftActionRow;
class MusicPlayback;
class UnitBox;
class UnitLink;

class MusicEditor : public TrackEditor {
    Q_OBJECT
  public:
    explicit MusicEditor(QWidget* parent = nullptr);
    ~MusicEditor() override;

    // The document interface.
    void set_state(const StateRecord& record, const Json& edit_context, bool editable) override;
    void rebase_draft() override;
    void zoom_by(double factor) override;
    void actual_size() override;
    void fit_canvas() override;
    void shutdown() override;

    // The typed core of set_state: the document as the session gave it (it is
    // validated again here), the state's edit context, its editable flag and
    // the music snapshot's SHA-256.
    void receive(std::shared_ptr<const MusicDocument> model, const Json& edit_context,
                 bool editable, const std::optional<QString>& snapshot_key);
    // Where an imported MIDI file came from, and its import warnings.
    void set_source(const Json& metadata);
    void show_middle_c();

    std::optional<std::string> selected_note_id() const { return item_id_; }
    // The working document: the base with every draft operation previewed.
    std::shared_ptr<const MusicDocument> working_document() const { return draft_.working(); }
    PianoRoll* roll() const { return roll_; }
    PianoRuler* ruler() const { return ruler_; }
    // The player of the shown revision, which also sounds notes while editing.
    MusicPlayback* playback() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    DraftState& state() override { return draft_; }
    void render_working() override { _render(); }
    void update_draft_controls() override { update_controls(); }
    std::vector<std::string> track_ids() const override;
    bool item_selected() const override { return selected_note() != nullptr; }
    void cancel_gesture() override;

  private:
    void build_layout();
    QSpinBox* add_number(class QGridLayout* grid, const QString& name, int group,
                         const QString& label, int minimum, int maximum, int value);
    const MusicDocument* doc() const { return draft_.working().get(); }

    void finish_gesture(const RollGesture& record);
    void _render();
    void fill_note_fields(const MusicNote& note);
    void update_controls();
    void update_status();
    void render_source();
    void on_language_changed();
    void show_ruler_mode();

    void build_transport(QLayout* row);
    void connect_transport();
    void load_playback();
    void apply_loop();
    void sound_note(int pitch);
    void show_playback(const QString& state, qint64 tick, const LocalizedText& error);

    const MusicTrack* selected_track() const;
    const MusicNote* selected_note() const;
    int box_value(const QSpinBox* box) const;

    Draft<MusicDocument> draft_;
    bool centre_pending_ = false;
    Json source_;
    Unsubscribe unsubscribe_;

    QLabel* status_ = nullptr;
    QLabel* source_line_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* pencil_ = nullptr;
    QPushButton* select_ = nullptr;
    QSpinBox* snap_box_ = nullptr;
    QCheckBox* grid_box_ = nullptr;
    QCheckBox* bars_box_ = nullptr;
    UnitBox* bpm_box_ = nullptr;
    UnitLink* tempo_link_ = nullptr;
    QSpinBox* zoom_box_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    PianoRoll* roll_ = nullptr;
    PianoRuler* ruler_ = nullptr;
    QPushButton* apply_note_ = nullptr;
    QPushButton* delete_note_ = nullptr;
    QPushButton* add_note_ = nullptr;
    QPushButton* apply_song_ = nullptr;
    std::unique_ptr<DraftActionRow> actions_;
    MusicPlayback* playback_ = nullptr;
    QPushButton *play_ = nullptr, *pause_ = nullptr, *stop_ = nullptr, *output_ = nullptr;
    QCheckBox *loop_box_ = nullptr, *audition_box_ = nullptr;
    QLabel* playback_line_ = nullptr;
    QSpinBox *tick_box_ = nullptr, *duration_box_ = nullptr, *pitch_box_ = nullptr,
             *velocity_box_ = nullptr, *channel_box_ = nullptr, *program_box_ = nullptr,
             *tempo_box_ = nullptr, *numerator_box_ = nullptr, *denominator_box_ = nullptr,
             *length_box_ = nullptr;
};

}  // namespace talvenor

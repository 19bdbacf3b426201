// The audio document's editor: the waveform timeline with its ruler, track,
// clip, source and document fields, and the transport of the committed mix.
// Gestures and property changes become audio operations, kept as a local
// draft previewed on a copy of the document with the writer's own semantics,
// and emitted on Apply for the controller to send. Playback is only
// requested here, and only while there is no draft, so what is heard is
// always what is shown.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_contract.h"
#include "audio/editor/audio_timeline.h"
#include "base/json.h"
#include "model/draft.h"
#include "shell/i18n.h"
#include "ui/track_editor.h"

class QCheckBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace talvenor {

class ButtonRow;
class ButtonRows;
class DraftActionRow;
class UnitBox;
class UnitLink;

// What the editor keeps of one asset's source record.
struct AudioSource {
    QString filename;
    std::string sha256;
    std::int64_t bytes = 0;
    std::optional<AudioWaveform> waveform;
    Json provenance;
};

class AudioEditor : public TrackEditor {
    Q_OBJECT
  public:
    explicit AudioEditor(QWidget* parent = nullptr);
    ~AudioEditor() override;

    // The document interface.
    void set_state(const StateRecord& record, const Json& edit_context, bool editable) override;
    void rebase_draft() override;
    void zoom_by(double factor) override;
    void actual_size() override;
    void fit_canvas() override;
    void shutdown() override;

    // The typed core of set_state.
    void receive(std::shared_ptr<const AudioDocument> model, const Json& edit_context,
                 bool editable, const std::optional<QString>& snapshot_key);
    // The session's audio source records: a list of records with "asset_id"
    // or a map from asset id to record.
    void set_sources(const Json& sources);
    void set_playback_state(const QString& state, qint64 position, const LocalizedText& error = {});
    void set_playback_ready(bool ready);
    // The player refused the offered mix: Play stays off, and the next state
    // offers the same mix again so a passing fault can clear.
    void mix_refused();

    std::optional<std::string> selected_clip_id() const { return item_id_; }
    std::optional<std::string> selected_asset_id() const { return asset_id_; }
    std::shared_ptr<const AudioDocument> preview_document() const { return draft_.working(); }
    bool playback_ready() const { return playback_ready_; }
    const std::map<std::string, AudioSource>& sources() const { return sources_; }
    AudioTimeline* timeline() const { return timeline_; }
    AudioRuler* ruler() const { return ruler_; }
    QPushButton* output_button() const { return device_; }

  Q_SIGNALS:
    void import_requested();
    void play_requested();
    void pause_requested();
    void stop_requested();
    void seek_requested(qint64 sample);
    void device_requested();
    // The verified committed mix to load for playback (null arrays when none).
    void mix_offered(const QByteArray& content, const QVariant& key);

  protected:
    DraftState& state() override { return draft_; }
    void render_working() override { _render(); }
    void update_draft_controls() override { update_controls(); }
    std::vector<std::string> track_ids() const override;
    bool item_selected() const override { return selected_clip() != nullptr; }
    void cancel_gesture() override;

  private:
    // The dB box's minimum, shown as "-inf dB": a gain of 0.
    static constexpr double kSilentDb = -130;

    void build_layout();
    // A samples box; with `seconds_label`, a seconds box beside it.
    QSpinBox* add_int(QGridLayout* grid, const QString& name, int group, const QString& label,
                      int minimum, int maximum, const QString& seconds_label = {});
    UnitBox* add_seconds(QSpinBox* samples, const QString& label, QWidget* parent);
    // A linear gain box with a dB box beside it.
    QDoubleSpinBox* add_gain(QGridLayout* grid, const QString& name, int group,
                             const QString& label, const QString& db_label);
    bool changed(const Field& field) const;
    QVariant current_value(const Field& field) const;
    const AudioDocument* doc() const { return draft_.working().get(); }

    bool transport_ready() const;
    void finish_gesture(const AudioGesture& record);
    void normalise_sources();
    void _render();
    void render_source();
    void update_controls();
    void update_status();
    void render_playback();
    void request_seek(qint64 sample);
    void on_language_changed();

    const AudioTrack* selected_track() const;
    const AudioClip* selected_clip() const;
    const AudioAsset* selected_asset() const;

    Draft<AudioDocument> draft_;
    Json source_input_ = Json::object();
    std::map<std::string, AudioSource> sources_;
    QString playback_state_ = QStringLiteral("stopped");
    qint64 playback_position_ = 0;
    LocalizedText playback_error_;
    bool playback_ready_ = false;
    QByteArray offered_mix_;
    bool refused_ = false;
    QVariant offered_key_;
    std::optional<std::string> asset_id_;
    QMap<QString, ButtonRow*> source_rows_;
    Unsubscribe unsubscribe_;

    QLabel* status_ = nullptr;
    QLabel* playback_line_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* clip_label_ = nullptr;
    QLabel* source_description_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* play_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* device_ = nullptr;
    QSpinBox* position_box_ = nullptr;
    UnitBox* position_seconds_ = nullptr;
    std::vector<UnitLink*> unit_links_;
    UnitLink* position_link_ = nullptr;
    QSpinBox* snap_box_ = nullptr;
    QSpinBox* zoom_box_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    AudioTimeline* timeline_ = nullptr;
    AudioRuler* ruler_ = nullptr;
    bool no_track_chosen_ = false;  // the person cleared the track choice
    ButtonRows* source_list_ = nullptr;
    QDoubleSpinBox* track_gain_ = nullptr;
    QSpinBox *timeline_start_ = nullptr, *source_start_ = nullptr, *length_ = nullptr,
             *fade_in_ = nullptr, *fade_out_ = nullptr, *split_box_ = nullptr,
             *document_length_ = nullptr, *channels_box_ = nullptr;
    QDoubleSpinBox* clip_gain_ = nullptr;
    QCheckBox* clip_mute_ = nullptr;
    QPushButton* apply_clip_ = nullptr;
    QPushButton* delete_clip_ = nullptr;
    QPushButton* split_ = nullptr;
    QPushButton* add_clip_ = nullptr;
    QPushButton* apply_document_ = nullptr;
    std::unique_ptr<DraftActionRow> actions_;
};

}  // namespace talvenor

/*
 * Connects the audio editor's widgets to a draft of the document. Buttons and timeline drags
 * become JSON operations that the draft applies through apply_preview, while set_state brings in
 * the stored document, its source records and the finished mix. Typed properties wait in props_
 * until an apply button turns the altered ones into operations, and meanwhile the selection stays
 * put. track_id_, item_id_ and asset_id_ hold that selection for the handlers. Playback concerns
 * the stored mix, so it is not ready while a draft exists.
 */
#include "audio/editor/audio_editor.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

#include "audio/audio_operations.h"
#include "base/uuid.h"
#include "model/kind_traits.h"
#include "shell/button_rows.h"
#include "shell/i18n_widgets.h"
#include "ui/draft_actions.h"
#include "ui/unit_field.h"

namespace talvenor {

namespace {

const QString kDamaged = QStringLiteral("지원하지 않거나 손상된 오디오 문서입니다.");

// Takes the operation key and the batch limit from the kind registered for "audio". That kind must
// exist, since the lookup's result is dereferenced without a test.
DraftRules audio_rules() {
    DraftRules r;
    const KindTraits& kind = *kind_of_mode("audio");
    r.ops_key = std::string(kind.ops_key);
    r.limit = kind.max_operations;
    r.invalid_message = QStringLiteral(
        "클립의 원본·배치 범위와 페이드 길이를 확인하세요. 기존 초안은 보존했습니다.");
    r.rebase_refused_message = QStringLiteral(
        "초안의 오디오 클립이나 트랙을 최신 문서에 적용할 수 없습니다. 초안을 보존했습니다.");
    return r;
}

// For example, 72000 samples with 3 decimals give "1.500". The hover text asks for 6 decimals
// because one sample lasts about 0.000021 s.
QString seconds_text(std::int64_t samples, int decimals) {
    return QString::number(double(samples) / double(audio::SAMPLE_RATE), 'f', decimals);
}

// The document key that each editor field changes.
const char* document_key(const QString& field) {
    // Clip and track fields can share a document key: clip_gain and track_gain both give "gain".
    // Callers therefore check the field's group as well. A name without an entry, such as
    // document_length, gives an empty string, which callers test by its first character.
    static const std::map<QString, const char*> keys{
        {QStringLiteral("timeline_start"), "timeline_start"},
        {QStringLiteral("source_start"), "source_start"},
        {QStringLiteral("length"), "length"},
        {QStringLiteral("clip_gain"), "gain"},
        {QStringLiteral("fade_in"), "fade_in"},
        {QStringLiteral("fade_out"), "fade_out"},
        {QStringLiteral("clip_mute"), "mute"},
        {QStringLiteral("track_name"), "name"},
        {QStringLiteral("track_gain"), "gain"},
        {QStringLiteral("mute"), "mute"},
        {QStringLiteral("solo"), "solo"}};
    const auto it = keys.find(field);
    return it == keys.end() ? "" : it->second;
}

}  // namespace

AudioEditor::AudioEditor(QWidget* parent)
    : TrackEditor(parent), draft_(audio_rules(), [](const AudioDocument& d, const Json& ops) {
          return apply_preview(d, ops);
      }) {
    // Tells the draft that typed but unapplied inputs exist. It is a callback, so the draft gets
    // the state at the moment it asks.
    draft_.set_held_inputs([this] { return !props_.empty(); });
    build_layout();
    props_.connect_inputs(this, [this](const Field& f) { capture(f); });

    connect(snap_box_, &QSpinBox::valueChanged, this, [this](int v) { timeline_->snap = v; });
    // A new zoom changes the width of the timeline, so its size is worked out again, and the ruler
    // is repainted to keep its marks in line with the clips.
    connect(zoom_box_, &QSpinBox::valueChanged, this, [this](int v) {
        timeline_->zoom = v;
        timeline_->update_size();
        ruler_->update();
    });
    connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        timeline_->horizontal_offset = v;
        timeline_->update();
        ruler_->update();
    });
    connect(timeline_, &AudioTimeline::hover_sample, this, [this](qint64 sample) {
        hint_->setText(talvenor::tr(QStringLiteral("{sample}샘플 · {seconds}초"),
                                    {{"sample", MessageArg(static_cast<long long>(sample))},
                                     {"seconds", seconds_text(sample, 6)}})
                           .text());
    });
    connect(timeline_, &AudioTimeline::clip_selected, this,
            [this](const QString& track, const QString& clip) {
                // Typed values in props_ belong to the clip or track selected now. Changing the
                // selection under them would apply them to the wrong record, so the click is
                // ignored until they are applied or dropped.
                if (!props_.empty()) return;
                track_id_ = track.toStdString();
                item_id_ = clip.toStdString();
                // Selecting a clip also selects its asset, so the source panel follows and "add
                // clip" would place the same sound again. The ids above must be set first, because
                // the look-up depends on them.
                if (const AudioClip* c = selected_clip()) asset_id_ = c->asset_id;
                _render();
                update_controls();
            });
    // Opens the gesture in the draft. finish_gesture closes it when the timeline reports the
    // result.
    connect(timeline_, &AudioTimeline::gesture_started, this, [this] {
        draft_.start_gesture();
        update_controls();
        Q_EMIT draft_changed();
    });
    connect(timeline_, &AudioTimeline::gesture, this, &AudioEditor::finish_gesture);
    connect(timeline_, &AudioTimeline::seek_requested, this, &AudioEditor::request_seek);
    connect(ruler_, &AudioRuler::seek_requested, this, &AudioEditor::request_seek);
    // No track chosen is a choice of its own: the next added sound then gets
    // a track of its own instead of joining the one that happened to be first.
    track_list_->set_clearable(true);
    connect(track_list_, &ButtonRows::currentItemChanged, this, [this](ButtonRow* current) {
        // Rendering can change the current row by itself. The rendering_ flag keeps such changes
        // from being taken for the user's choice.
        if (rendering_ || !props_.empty()) return;
        if (!current) {
            if (!track_id_) return;
            track_id_.reset();
            item_id_.reset();
            no_track_chosen_ = true;
            _render();
            update_controls();
            return;
        }
        const std::string id = current->data(0, Qt::UserRole).toString().toStdString();
        // Choosing the same track again does nothing unless a clip is selected. In that case the
        // click drops the clip and leaves the track itself selected.
        if (track_id_ && *track_id_ == id && !item_id_) return;
        track_id_ = id;
        item_id_.reset();
        _render();
        update_controls();
    });
    // The source choice is independent of the track and clip selection, so the source panel is
    // redrawn without a full render.
    connect(source_list_, &ButtonRows::currentItemChanged, this, [this](ButtonRow* current) {
        if (rendering_ || !current || !props_.empty()) return;
        asset_id_ = current->data(0, Qt::UserRole).toString().toStdString();
        render_source();
        update_controls();
    });

    connect(apply_clip_, &QPushButton::clicked, this, [this] {
        Json ops = Json::array();
        const AudioClip* c = selected_clip();
        if (c) {
            Json changes = Json::object();
            // Collects the clip fields whose buffered value differs from the document. If the gain
            // is typed as 0.5 and the length is retyped unchanged, the changes hold just the gain.
            // An empty set must not become an operation, since apply_preview refuses empty
            // changes.
            for (const Field& f : props_.fields())
                if (f.group == 0 && *document_key(f.name) && changed(f))
                    changes[document_key(f.name)] = variant_json(PropertyBuffer::value_of(f));
            if (!changes.empty())
                ops.push_back({{"op", "clip_update"},
                               {"track_id", *track_id_},
                               {"clip_id", c->id},
                               {"changes", changes}});
        }
        stage(0, ops);
    });
    connect(apply_track_, &QPushButton::clicked, this, [this] {
        Json ops = Json::array();
        if (const AudioTrack* t = selected_track()) {
            Json changes = Json::object();
            // The same collection for the track's fields, which are group 1. The group test
            // matters because "gain" and "mute" are document keys for clips too.
            for (const Field& f : props_.fields())
                if (f.group == 1 && *document_key(f.name) && changed(f))
                    changes[document_key(f.name)] = variant_json(PropertyBuffer::value_of(f));
            if (!changes.empty())
                ops.push_back({{"op", "track_update"}, {"track_id", t->id}, {"changes", changes}});
        }
        stage(1, ops);
    });
    // Length and channels each have an operation of their own, so up to two are staged together,
    // in one batch.
    connect(apply_document_, &QPushButton::clicked, this, [this] {
        Json ops = Json::array();
        if (const Field* f = props_.field(QStringLiteral("document_length")); f && changed(*f))
            ops.push_back({{"op", "length_set"},
                           {"length_samples", PropertyBuffer::value_of(*f).toLongLong()}});
        if (const Field* f = props_.field(QStringLiteral("output_channels")); f && changed(*f))
            ops.push_back(
                {{"op", "channels_set"}, {"channels", PropertyBuffer::value_of(*f).toLongLong()}});
        stage(2, ops);
    });

    connect(add_track_, &QPushButton::clicked, this, [this] {
        if (!can_edit() || !props_.empty() || doc()->tracks.size() >= audio::MAX_TRACKS) return;
        // The number in the name is the track count plus one, so a fourth track is called "트랙 4".
        // After a deletion a name can occur twice, which does no harm to look-ups because tracks
        // are found by id.
        const int count = int(doc()->tracks.size()) + 1;
        add_track(Json{
            {"id", new_object_id("t_")},
            {"name",
             talvenor::tr(QStringLiteral("트랙 {count}"), {{"count", count}}).text().toStdString()},
            {"gain", 1},
            {"mute", false},
            {"solo", false},
            {"clips", Json::array()}});
    });
    connect_track_order();
    connect(add_clip_, &QPushButton::clicked, this, [this] {
        const AudioAsset* a = selected_asset();
        if (!a || !track_id_ || !can_edit() || !props_.empty()) return;
        // Keeps the new clip inside the document. With a length of 480000 and the position at the
        // very end, the start becomes 479999 and the clip gets 1 sample. At 400000, an asset of
        // 96000 frames is cut to the 80000 samples that remain.
        const std::int64_t start =
            std::min<std::int64_t>(position_box_->value(), doc()->length_samples - 1);
        add_item("clip_add", "clip",
                 Json{{"id", new_object_id("c_")},
                      {"asset_id", a->id},
                      {"source_start", 0},
                      {"length", std::min(a->frames, doc()->length_samples - start)},
                      {"timeline_start", start},
                      {"gain", 1},
                      {"fade_in", 0},
                      {"fade_out", 0},
                      {"mute", false}});
    });
    connect(delete_clip_, &QPushButton::clicked, this,
            [this] { delete_item("clip_delete", "clip_id"); });
    // The cut position goes in as entered. Whether it falls inside the clip and outside its fades
    // is decided by clip_split when the operation is applied.
    connect(split_, &QPushButton::clicked, this, [this] {
        const AudioClip* c = selected_clip();
        if (!c || !can_edit() || !props_.empty()) return;
        append(Json{{"op", "clip_split"},
                    {"track_id", *track_id_},
                    {"clip_id", c->id},
                    {"at_sample", split_box_->value()},
                    {"new_clip_id", new_object_id("c_")}});
    });

    // An import can be requested only while there is no draft, unlike the other edits, which add
    // to the draft.
    connect(import_, &QPushButton::clicked, this, [this] {
        if (can_edit() && !has_draft()) Q_EMIT import_requested();
    });
    connect(play_, &QPushButton::clicked, this, [this] {
        if (transport_ready()) Q_EMIT play_requested();
    });
    connect(pause_, &QPushButton::clicked, this, [this] {
        if (transport_ready() && playback_state_ == QLatin1String("playing"))
            Q_EMIT pause_requested();
    });
    // Stop has no readiness test, so playback can be ended even when a draft has made play and
    // pause unavailable.
    connect(stop_, &QPushButton::clicked, this, [this] { Q_EMIT stop_requested(); });
    connect(position_box_, &QSpinBox::editingFinished, this,
            [this] { request_seek(position_box_->value()); });
    // The seconds field also sends the value of the sample box, so a seek is always a whole number
    // of samples.
    connect(position_seconds_, &QDoubleSpinBox::editingFinished, this,
            [this] { request_seek(position_box_->value()); });
    connect(device_, &QPushButton::clicked, this, [this] { Q_EMIT device_requested(); });

    connect(actions_->apply(), &QPushButton::clicked, this, &AudioEditor::submit_draft);
    connect(actions_->discard(), &QPushButton::clicked, this, [this] { discard_draft(false); });
    connect(actions_->rebase(), &QPushButton::clicked, this, &AudioEditor::rebase_draft);

    // The callback holds `this`, so it has to be unsubscribed before the editor goes away. The
    // first render comes after the connections are in place.
    unsubscribe_ = subscribe_language([this](const QString&) { on_language_changed(); }, this);
    _render();
    render_playback();
    update_controls();
}

AudioEditor::~AudioEditor() {
    if (unsubscribe_) unsubscribe_();
}

// ---- property inputs

QVariant AudioEditor::current_value(const Field& f) const {
    // Gives the stored value in the type the input uses, or an invalid QVariant when nothing is
    // selected or no document is loaded. The last return of each group stands for the one name not
    // tested, so a new field needs its own line above it. The format's largest sample count,
    // 28800000, fits an int.
    const QString& n = f.name;
    if (f.group == 0) {
        const AudioClip* c = selected_clip();
        if (!c) return {};
        if (n == QLatin1String("timeline_start")) return int(c->timeline_start);
        if (n == QLatin1String("source_start")) return int(c->source_start);
        if (n == QLatin1String("length")) return int(c->length);
        if (n == QLatin1String("clip_gain")) return c->gain.value;
        if (n == QLatin1String("fade_in")) return int(c->fade_in);
        if (n == QLatin1String("fade_out")) return int(c->fade_out);
        return c->mute;
    }
    if (f.group == 1) {
        const AudioTrack* t = selected_track();
        if (!t) return {};
        if (n == QLatin1String("track_name")) return QString::fromStdString(t->name);
        if (n == QLatin1String("track_gain")) return t->gain.value;
        if (n == QLatin1String("mute")) return t->mute;
        return t->solo;
    }
    if (!doc()) return {};
    if (n == QLatin1String("document_length")) return int(doc()->length_samples);
    return int(doc()->channels);
}

bool AudioEditor::changed(const Field& f) const {
    // A buffered value equal to what the document already holds changes
    // nothing, so applying it must not send an operation.
    return props_.changed(f, current_value(f));
}

// ---- the draft

bool AudioEditor::transport_ready() const {
    // The mix is made from the stored document, so any unapplied or unsettled change makes it
    // unfit to play. A true result also guarantees that doc() is not null, which request_seek
    // relies on.
    return playback_ready_ && doc() && !has_draft() && !draft_.busy() && !draft_.pending() &&
           !draft_.uncertain() && !draft_.conflicted();
}

std::vector<std::string> AudioEditor::track_ids() const {
    return doc() ? ids_of(doc()->tracks) : std::vector<std::string>();
}

void AudioEditor::cancel_gesture() {
    timeline_->cancel_drag();
}

void AudioEditor::finish_gesture(const AudioGesture& g) {
    draft_.set_finishing_gesture(true);
    // A clip that now ends past the document's end takes the end with it,
    // in the same step, so the drag never silently stops at the old length.
    const auto grown = [this](const AudioClip& c, Json op) {
        Json ops = Json::array();
        const std::int64_t end = c.timeline_start + c.length;
        // The length_set must go in front, because apply_one checks the clip's new start against
        // the length at that point. With a length of 480000, a clip of 48000 samples dragged to
        // 500000 ends at 548000. The length becomes 548000 first and the start is then in range;
        // in the other order the move would be refused.
        if (doc() && end > doc()->length_samples)
            ops.push_back(Json{{"op", "length_set"}, {"length_samples", end}});
        ops.push_back(std::move(op));
        return ops;
    };
    if (g.kind == QLatin1String("move")) {
        // A drag that ends where it began adds no operation, so a mere click on a clip does not
        // create a draft.
        if (g.result.timeline_start != g.clip.timeline_start || g.to_track_id != g.track_id) {
            // After the move the clip belongs to the destination track, so the selection is
            // switched before the operation is appended. If append fails, the clip is still in its
            // old track and the saved selection is put back.
            const auto beforeTrack = track_id_;
            const auto beforeClip = item_id_;
            track_id_ = g.to_track_id;
            item_id_ = g.clip.id;
            if (!append(grown(g.result, Json{{"op", "clip_move"},
                                             {"track_id", g.track_id},
                                             {"clip_id", g.clip.id},
                                             {"to_track_id", g.to_track_id},
                                             {"timeline_start", g.result.timeline_start}}))) {
                track_id_ = beforeTrack;
                item_id_ = beforeClip;
            }
        }
    } else if (g.result.source_start != g.clip.source_start || g.result.length != g.clip.length ||
               g.result.timeline_start != g.clip.timeline_start) {
        // A trim can change the source position, the length and the start together, so all three
        // go into one operation and are accepted or refused as a whole.
        append(grown(g.result, Json{{"op", "clip_trim"},
                                    {"track_id", g.track_id},
                                    {"clip_id", g.clip.id},
                                    {"source_start", g.result.source_start},
                                    {"length", g.result.length},
                                    {"timeline_start", g.result.timeline_start}}));
    }
    // A conflict that arrived during a drag which produced nothing has no
    // draft to protect: take the latest document at once.
    if (draft_.finish_gesture()) adopt_latest();
    // Rendered even when nothing was appended, so the timeline shows the draft's real state again
    // after a refused or empty drag.
    _render();
    update_controls();
    Q_EMIT draft_changed();
}

void AudioEditor::rebase_draft() {
    // The shared rebase code does not know the document type, so the lambda tells it that the
    // items of a track are its clips. The check runs on the rebased result and not on the document
    // shown now.
    finish_rebase(draft_.rebase([this](const AudioDocument& result) {
        return targets_exist(
            result.tracks, [](const AudioTrack& t) -> auto& { return t.clips; });
    }));
}

// ---- state

void AudioEditor::set_state(const StateRecord& record, const Json& edit_context, bool editable) {
    // The document comes first because set_sources matches the source records against it. It may
    // also clear playback_ready_, which set_playback_ready below then sets to its final value for
    // this state.
    receive(record.audio, edit_context, editable, record.audio_snapshot_key);
    set_sources(record.mode == QLatin1String("audio") ? record.audio_sources : Json::object());
    // Only a published mix that the state view verified is ever offered.
    const bool ready = record.mode == QLatin1String("audio") && record.snapshot_ready &&
                       !record.current_wav_data.isEmpty();
    QByteArray mix;
    QVariant key;
    if (ready) {
        mix = record.current_wav_data;
        const Json* rev = member(record.doc, "rev");
        const Json* id = member(record.doc, "id");
        // The key joins session, document id, revision and mix key. Two revisions with identical
        // sound therefore still count as different offers.
        key = QVariantList{record.sid.value_or(QString()),
                           id && id->is_string() ? to_qstring(*id) : QString(),
                           rev ? QString::fromStdString(rev->dump()) : QString(),
                           record.current_wav_key.value_or(QString())};
    }
    // Offers the mix again after a refusal or when its bytes or key changed. QByteArray treats
    // null and empty as equal, so the null test is needed to tell them apart. When the mix stops
    // being ready, the change to a null mix is offered as well, so the receiver learns that there
    // is none.
    const bool offer = refused_ || mix != offered_mix_ || key != offered_key_ ||
                       mix.isNull() != offered_mix_.isNull();
    // Ready first: a player that refuses the mix says so while it is offered,
    // and that answer must be the last word on Play.
    set_playback_ready(ready);
    if (offer) {
        // Cleared before the signal goes out. A receiver may call mix_refused while the signal is
        // still being delivered, and clearing the flag afterwards would erase that answer.
        refused_ = false;
        offered_mix_ = mix;
        offered_key_ = key;
        Q_EMIT mix_offered(mix, key);
    }
}

// Blocks play and remembers the refusal, so the next set_state offers the same mix once more even
// if nothing about it changed.
void AudioEditor::mix_refused() {
    refused_ = true;
    set_playback_ready(false);
}

void AudioEditor::receive(std::shared_ptr<const AudioDocument> model, const Json& edit_context,
                          bool editable, const std::optional<QString>& snapshot_key) {
    bool damaged = false;
    const auto valid = revalidated(
        model, draft_.latest(),
        [](const AudioDocument& d) { return validate_audio_document(to_json(d)); }, damaged);
    const auto intake = draft_.receive(valid, edit_context, editable, snapshot_key);
    if (damaged) draft_.set_error(talvenor::tr(kDamaged));
    // A newly arrived document makes the earlier mix out of date, so play is blocked until a state
    // confirms a matching one.
    if (draft_.latest_changed()) playback_ready_ = false;
    // A full render happens only when the draft took over the new document. Otherwise the view
    // keeps showing the draft, and just the controls are refreshed.
    if (intake == DraftState::Intake::Adopted) _render();
    update_controls();
}

// Accepts either a list of records that carry an asset_id or an object keyed by asset id, and
// turns both into the keyed form. Entries of the wrong shape are skipped. In a list with a
// repeated id the later record replaces the earlier one, and reading stops at 32 entries.
void AudioEditor::set_sources(const Json& input) {
    Json incoming = Json::object();
    if (input.is_array()) {
        for (const Json& r : input) {
            if (incoming.size() >= audio::MAX_ASSETS) break;
            const Json* id = r.is_object() ? member(r, "asset_id") : nullptr;
            if (id && id->is_string()) incoming[id->get<std::string>()] = r;
        }
    } else if (input.is_object()) {
        for (auto it = input.begin(); it != input.end() && incoming.size() < audio::MAX_ASSETS;
             ++it)
            if (it.value().is_object()) incoming[it.key()] = it.value();
    }
    if (has_draft()) {
        // Assets the latest session no longer lists stay available to the draft.
        for (auto it = incoming.begin(); it != incoming.end(); ++it)
            source_input_[it.key()] = it.value();
    } else {
        source_input_ = incoming;
    }
    // Must come before the timeline is updated, since the waveforms handed over below are read
    // from sources_.
    normalise_sources();
    timeline_->set_document(
        draft_.working(),
        [this] {
            AudioSourceWaveforms w;
            for (const auto& [id, s] : sources_) w[id] = s.waveform;
            return w;
        }(),
        track_id_, item_id_);
    render_source();
}

// Rebuilds sources_ from the document's assets. A record counts only if its hash, path, frame
// count and channels all equal the asset's. On any difference the asset gets no entry, so a
// waveform of other audio is not drawn on its clips.
void AudioEditor::normalise_sources() {
    sources_.clear();
    if (!doc()) return;
    for (const AudioAsset& a : doc()->assets) {
        const Json* r = member(source_input_, a.id);
        if (!r || !r->is_object()) continue;
        const Json* sha = member(*r, "sha256");
        const Json* path = member(*r, "path");
        // value() gives null for a missing key, and the test below then drops the record. It
        // throws on anything but an object, which is why the type was checked above.
        const auto frames = strict_int64(r->value("frames", Json()));
        const auto channels = strict_int64(r->value("channels", Json()));
        if (!sha || !sha->is_string() || sha->get<std::string>() != a.sha256) continue;
        if (!path || !path->is_string() || path->get<std::string>() != a.path) continue;
        if (!frames || *frames != a.frames || !channels || *channels != a.channels) continue;
        AudioSource s;
        // Falls back to the asset's name when the record has no usable filename. Either one is cut
        // to 160 UTF-16 units, the unit in which QString counts.
        const Json* filename = member(*r, "filename");
        s.filename = (filename && filename->is_string() ? to_qstring(*filename)
                                                        : QString::fromStdString(a.name))
                         .left(160);
        s.sha256 = a.sha256;
        s.bytes = a.bytes;
        if (const Json* w = member(*r, "waveform")) s.waveform = validate_waveform(*w, a);
        if (const Json* p = member(*r, "provenance")) s.provenance = *p;
        sources_[a.id] = std::move(s);
    }
}

// ---- transport

void AudioEditor::set_playback_ready(bool ready) {
    playback_ready_ = ready;
    update_controls();
}

void AudioEditor::set_playback_state(const QString& state, qint64 position,
                                     const LocalizedText& error) {
    playback_state_ = state;
    const qint64 maximum = doc() ? doc()->length_samples : audio::MAX_SAMPLES;
    // The reported position can lie past the end, for example after the document became shorter,
    // so it is brought into range before anything shows it.
    playback_position_ = std::clamp<qint64>(position, 0, maximum);
    playback_error_ = error;
    render_playback();
    update_controls();
}

void AudioEditor::render_playback() {
    const qint64 maximum = doc() ? doc()->length_samples : audio::MAX_SAMPLES;
    // Setting the maximum or the value can emit valueChanged, which would look like input from the
    // user. The former blocking state is restored afterwards, not simply switched off, in case a
    // caller had already blocked the box.
    const bool was = position_box_->blockSignals(true);
    // The maximum goes first because a spin box clamps its value to the range: a position beyond
    // the old maximum would otherwise be shown too small.
    position_box_->setMaximum(int(maximum));
    position_box_->setValue(int(playback_position_));
    position_box_->blockSignals(was);
    // The linked seconds field heard nothing while the signals were blocked, so it has to be
    // refreshed here.
    position_link_->show_stored();
    timeline_->playhead_samples = playback_position_;
    timeline_->update();
    // An error takes precedence over the state. Any state other than playing or paused ends in the
    // last branch.
    if (!playback_error_.is_empty()) {
        playback_line_->setText(playback_error_.render());
    } else if (playback_state_ == QLatin1String("playing")) {
        playback_line_->setText(talvenor::tr(QStringLiteral("저장된 오디오 재생 중 · {seconds}초"),
                                             {{"seconds", seconds_text(playback_position_, 3)}})
                                    .text());
    } else if (playback_state_ == QLatin1String("paused")) {
        playback_line_->setText(talvenor::tr(QStringLiteral("오디오 일시 정지 · {seconds}초"),
                                             {{"seconds", seconds_text(playback_position_, 3)}})
                                    .text());
    } else {
        playback_line_->setText(
            talvenor::tr(
                QStringLiteral("재생 준비 · 편집 초안을 적용하면 저장된 믹스를 재생합니다."))
                .text());
    }
}

void AudioEditor::request_seek(qint64 sample) {
    if (!transport_ready()) return;
    // The length itself is allowed, so a seek can land on the very end of the document. The new
    // position is shown at once, before the player answers the signal.
    const qint64 clamped = std::clamp<qint64>(sample, 0, doc()->length_samples);
    playback_position_ = clamped;
    render_playback();
    Q_EMIT seek_requested(clamped);
}

// ---- view

void AudioEditor::zoom_by(double factor) {
    // Rounds to the nearest whole zoom with halves going up: 97 times 1.5 is 145.5 and becomes
    // 146. The spin box then keeps the result within its own range.
    zoom_box_->setValue(int(std::floor(zoom_box_->value() * factor + 0.5)));
}

void AudioEditor::actual_size() {
    zoom_box_->setValue(96);
}

void AudioEditor::fit_canvas() {
    if (!doc()) return;
    const double seconds = double(doc()->length_samples) / double(audio::SAMPLE_RATE);
    // Zoom is in pixels per second, so the width left beside the track header is divided by the
    // duration. With 1000 pixels and 10 s this gives 100. Truncating keeps the document from being
    // slightly too wide. For 600 s the result is 1, which the clamp raises to 8, so a long
    // document still has to be scrolled.
    const double fit = std::trunc((scroll_->viewport()->width() - AudioTimeline::HEADER) / seconds);
    zoom_box_->setValue(int(std::clamp(fit, 8.0, 512.0)));
    scroll_->horizontalScrollBar()->setValue(0);
}

// May be called before destruction. Clearing unsubscribe_ keeps the destructor, or a second call,
// from unsubscribing again.
void AudioEditor::shutdown() {
    if (unsubscribe_) {
        unsubscribe_();
        unsubscribe_ = {};
    }
}

}  // namespace talvenor

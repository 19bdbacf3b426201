// Filling the audio editor's lists, fields and lines from the working
// document, and enabling its controls from the draft's state.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "audio/editor/audio_editor.h"
#include "shell/button_rows.h"
#include "shell/i18n_widgets.h"
#include "ui/draft_actions.h"
#include "ui/keyed_rows.h"
#include "ui/unit_field.h"

namespace talvenor {

namespace {

// Dividing as doubles keeps the fraction: one and a half times SAMPLE_RATE samples reads "1.500".
QString seconds_text(std::int64_t samples) {
    return QString::number(double(samples) / double(audio::SAMPLE_RATE), 'f', 3);
}

// A null provenance gives an empty string, which the caller takes as a reason to add no line. A
// plain string is converted directly, and other JSON is dumped as indented text.
QString provenance_text(const Json& provenance) {
    if (provenance.is_null()) return QString();
    if (provenance.is_string()) return to_qstring(provenance);
    return QString::fromStdString(dump_pretty(provenance));
}

// Rows keyed by identifier, so selection and focus survive a refresh.
void refresh_rows(ButtonRows* list, QMap<QString, ButtonRow*>& rows,
                  const std::vector<KeyedRow>& wanted, const std::optional<std::string>& current) {
    // Signals of the list stay blocked while rows change and the current row is set, so its
    // listeners do not take a refresh for a person's choice. The former state is put back, so a
    // block set by a caller outlasts this one.
    const bool was = list->blockSignals(true);
    refresh_keyed_rows(list, rows, wanted);
    // An identifier without a row yields a null pointer from value(), which clears the current row
    // just as no identifier does.
    list->setCurrentItem(current ? rows.value(QString::fromStdString(*current)) : nullptr);
    list->blockSignals(was);
}

}  // namespace

// The track is looked up by identifier on each call, since the working document may have been
// replaced. The pointer leads into that document, so use it at once and do not keep it.
const AudioTrack* AudioEditor::selected_track() const {
    if (!doc() || !track_id_) return nullptr;
    for (const AudioTrack& t : doc()->tracks)
        if (t.id == *track_id_) return &t;
    return nullptr;
}

// The search covers the selected track only. An item_id_ left over from another track therefore
// gives null, which _render() relies on to drop it.
const AudioClip* AudioEditor::selected_clip() const {
    const AudioTrack* t = selected_track();
    if (!t || !item_id_) return nullptr;
    for (const AudioClip& c : t->clips)
        if (c.id == *item_id_) return &c;
    return nullptr;
}

const AudioAsset* AudioEditor::selected_asset() const {
    if (!doc() || !asset_id_) return nullptr;
    for (const AudioAsset& a : doc()->assets)
        if (a.id == *asset_id_) return &a;
    return nullptr;
}

// The order matters: the selection is settled first, then rows and fields are filled from it, then
// buffered entries go back on top, and last come the parts that only display. rendering_ is true
// while inputs are filled and returns to its earlier value, so a nested call does not clear it too
// soon.
void AudioEditor::_render() {
    const bool was = rendering_;
    rendering_ = true;
    const AudioDocument* model = doc();
    // A track chosen since clears the choice of none; a track that went away
    // falls back to the first, but a person's "none" stays none.
    if (track_id_) no_track_chosen_ = false;
    if (!selected_track()) {
        track_id_.reset();
        // A clip is found only through its track, so losing the track drops the clip as well.
        item_id_.reset();
        if (!no_track_chosen_ && model && !model->tracks.empty())
            track_id_ = model->tracks.front().id;
    }
    // Sources have no remembered choice of none: whenever the chosen one is missing, the first
    // takes its place.
    if (!selected_asset()) {
        asset_id_.reset();
        if (model && !model->assets.empty()) asset_id_ = model->assets.front().id;
    }
    // Checked after the track has settled, because the clip must belong to that track. Unlike a
    // track or source, a lost clip is not replaced by another.
    if (!selected_clip()) item_id_.reset();

    std::vector<KeyedRow> trackRows, sourceRows;
    if (model) {
        for (const AudioTrack& t : model->tracks)
            trackRows.push_back({QString::fromStdString(t.id),
                                 talvenor::tr(QStringLiteral("{name} · {count}클립"),
                                              {{"name", QString::fromStdString(t.name)},
                                               {"count", int(t.clips.size())}})
                                     .text(),
                                 {}});
        for (const AudioAsset& a : model->assets)
            sourceRows.push_back({QString::fromStdString(a.id),
                                  talvenor::tr(QStringLiteral("{name} · {seconds}초"),
                                               {{"name", QString::fromStdString(a.name)},
                                                {"seconds", seconds_text(a.frames)}})
                                      .text(),
                                  {}});
    }
    refresh_rows(track_list_, track_rows_, trackRows, track_id_);
    refresh_rows(source_list_, source_rows_, sourceRows, asset_id_);

    normalise_sources();
    if (const AudioTrack* t = selected_track()) {
        const QString name = QString::fromStdString(t->name);
        // Setting the text of a line edit moves its cursor to the end and clears its undo history,
        // so an unchanged name is left alone.
        if (track_name_->text() != name) track_name_->setText(name);
        track_gain_->setValue(t->gain.value);
        mute_->setChecked(t->mute);
        solo_->setChecked(t->solo);
    }
    // Without a clip the number boxes keep their last values; update_controls() disables them in
    // that case.
    if (const AudioClip* c = selected_clip()) {
        source_start_->setValue(int(c->source_start));
        length_->setValue(int(c->length));
        timeline_start_->setValue(int(c->timeline_start));
        clip_gain_->setValue(c->gain.value);
        fade_in_->setValue(int(c->fade_in));
        fade_out_->setValue(int(c->fade_out));
        clip_mute_->setChecked(c->mute);
        // The split point is offered at the middle of the clip: a start of 1000 and a length of
        // 501 give 1250.
        split_box_->setValue(int(c->timeline_start + c->length / 2));
        clip_label_->setText(QString::fromStdString(c->id));
    } else {
        clip_label_->setText(talvenor::tr(QStringLiteral("선택한 오디오 클립이 없습니다.")).text());
    }
    if (model) {
        document_length_->setValue(int(model->length_samples));
        channels_box_->setValue(int(model->channels));
        // Lowering the maximum also pulls a position beyond the new end back to it.
        position_box_->setMaximum(int(model->length_samples));
    }
    // A value may be unchanged while its unit box still shows what was
    // typed before it was stored.
    for (UnitLink* link : unit_links_) link->show_stored();
    // This belongs between filling the fields and restoring the buffer: the other way round,
    // entries not yet applied would count as the baseline.
    props_.take_baseline();
    _restore_property_buffer();
    rendering_ = was;

    render_source();
    // A source may have a null waveform here; the timeline then draws a notice in place of the
    // peaks when the clip is wide enough.
    AudioSourceWaveforms waveforms;
    for (const auto& [id, s] : sources_) waveforms[id] = s.waveform;
    timeline_->set_document(draft_.working(), std::move(waveforms), track_id_, item_id_);
    ruler_->update();
    update_status();
}

void AudioEditor::render_source() {
    const AudioAsset* a = selected_asset();
    if (!a) {
        source_description_->setText(
            talvenor::tr(QStringLiteral("가져온 오디오 원본이 없습니다.")).text());
        source_description_->setToolTip(QString());
        return;
    }
    // The label shows the first 12 characters of the hash, and the tooltip carries it whole.
    source_description_->setText(
        talvenor::tr(QStringLiteral("{name} · {frames}샘플 · {channels}채널\nSHA-256 {sha}"),
                     {{"name", QString::fromStdString(a->name)},
                      {"frames", MessageArg(static_cast<long long>(a->frames))},
                      {"channels", MessageArg(static_cast<long long>(a->channels))},
                      {"sha", QString::fromStdString(a->sha256).left(12)}})
            .text());
    // A source may have no entry in sources_. The asset's name then stands in for the file name,
    // and the tooltip has no provenance.
    const auto it = sources_.find(a->id);
    const QString filename =
        it != sources_.end() ? it->second.filename : QString::fromStdString(a->name);
    QString tip = filename + QLatin1Char('\n') + QStringLiteral("SHA-256 ") +
                  QString::fromStdString(a->sha256) + QLatin1Char('\n') +
                  QString::number(a->bytes) + QStringLiteral(" bytes");
    if (it != sources_.end()) {
        // Cut to 1600 characters before escaping, so the cut cannot fall inside an entity such as
        // &lt; and spoil the tooltip.
        const QString provenance = provenance_text(it->second.provenance).left(1600);
        if (!provenance.isEmpty()) tip += QLatin1Char('\n') + provenance;
    }
    // Escaping makes a "<" in a file name show as text, and the pre element keeps the line breaks
    // that HTML would fold.
    source_description_->setToolTip(QStringLiteral("<pre>") + tip.toHtmlEscaped() +
                                    QStringLiteral("</pre>"));
}

void AudioEditor::update_status() {
    const AudioDocument* model = doc();
    LocalizedText text;
    // What the draft has to report goes before the document's totals; the prompt to import shows
    // only when there is neither.
    if (const auto drafting = DraftActionRow::status(draft_, props_.size())) {
        text = *drafting;
    } else if (model) {
        int clips = 0;
        for (const AudioTrack& t : model->tracks) clips += int(t.clips.size());
        text = talvenor::tr(QStringLiteral("{tracks}트랙 · {clips}클립 · {seconds}초 · 사용자와 "
                                           "AI가 같은 오디오 문서를 편집합니다."),
                            {{"tracks", int(model->tracks.size())},
                             {"clips", clips},
                             {"seconds", seconds_text(model->length_samples)}});
    } else {
        text = talvenor::tr(QStringLiteral("오디오 파일을 가져와 편집하세요."));
    }
    status_->setText(text.text());
}

// While property entries are buffered, selection and structural edits are locked, but the fields
// and their apply buttons stay usable so the entries can be finished.
void AudioEditor::update_controls() {
    const AudioDocument* model = doc();
    const bool e = can_edit();
    const bool buffered = !props_.empty();
    const bool hasClip = selected_clip() != nullptr;
    const bool ready = transport_ready();
    timeline_->editable = e && !buffered;
    // The timeline's press handler returns early without this, so clicks there do not seek either.
    // The ruler looks only at seek_enabled and keeps working.
    timeline_->selection_enabled = !buffered;
    timeline_->seek_enabled = ready;
    track_list_->setEnabled(!buffered);
    source_list_->setEnabled(!buffered);
    for (QWidget* w :
         std::initializer_list<QWidget*>{track_name_, track_gain_, mute_, solo_, apply_track_,
                                         document_length_, channels_box_, apply_document_})
        w->setEnabled(e);
    for (QWidget* w :
         std::initializer_list<QWidget*>{timeline_start_, source_start_, length_, clip_gain_,
                                         fade_in_, fade_out_, clip_mute_, apply_clip_})
        w->setEnabled(e && hasClip);
    add_track_->setEnabled(e && !buffered && model && model->tracks.size() < audio::MAX_TRACKS);
    earlier_->setEnabled(e && !buffered);
    later_->setEnabled(e && !buffered);
    for (QWidget* w : std::initializer_list<QWidget*>{delete_clip_, split_, split_box_})
        w->setEnabled(e && !buffered && hasClip);
    add_clip_->setEnabled(e && !buffered && selected_asset() != nullptr);
    // Importing asks for no draft whatever, where the other edits only ask for an empty property
    // buffer.
    import_->setEnabled(e && !has_draft());
    play_->setEnabled(ready);
    position_box_->setEnabled(ready);
    pause_->setEnabled(ready && playback_state_ == QLatin1String("playing"));
    stop_->setEnabled(true);
    // The output device is not part of the document, so can_edit() has no say here, only a draft
    // that is busy or pending.
    device_->setEnabled(!draft_.busy() && !draft_.pending());
    actions_->update(draft_);
    update_status();
}

void AudioEditor::on_language_changed() {
    retranslate_keeping_inputs();
    render_playback();
    // The status line is composed from numbers at run time, so it is built again in the new
    // language through update_status().
    update_controls();
}

}  // namespace talvenor

/*
 * Connects the MIDI editor's widgets to a draft of JSON operations. Button clicks and piano roll
 * gestures are compared with the current document, turned into operations and handed to the draft
 * helpers, while _render copies the document back into the widgets. Typed but unapplied input is
 * held in props_, and while it is not empty, selection changes, gestures, adding and deleting are
 * blocked. rendering_ marks widget changes made by code, so that handlers can tell them from the
 * user's. New documents enter through set_state and receive, which validates them before the draft
 * takes them in.
 */
#include "music/editor/music_editor.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <cmath>

#include "base/uuid.h"
#include "model/kind_traits.h"
#include "music/editor/music_playback.h"
#include "music/editor/music_settings.h"
#include "music/music_bars.h"
#include "music/music_operations.h"
#include "shell/button_rows.h"
#include "shell/i18n_widgets.h"
#include "ui/draft_actions.h"
#include "ui/keyed_rows.h"
#include "ui/unit_field.h"

namespace talvenor {

namespace {

const QString kDamaged = QStringLiteral("지원하지 않거나 손상된 MIDI 문서입니다.");

// The operation key and limit come from the kind's traits, so they are not repeated here. The
// lookup result is dereferenced unchecked: a "music" kind has to exist.
DraftRules music_rules() {
    DraftRules r;
    const KindTraits& kind = *kind_of_mode("music");
    r.ops_key = std::string(kind.ops_key);
    r.limit = kind.max_operations;
    r.invalid_message =
        QStringLiteral("음표 범위·겹침·곡 설정을 확인하세요. 기존 초안은 보존했습니다.");
    r.rebase_refused_message =
        QStringLiteral("초안의 음표나 트랙을 최신 문서에 적용할 수 없습니다. 초안을 보존했습니다.");
    return r;
}

}  // namespace

// The order matters: build_layout runs before the connections, which need the widgets, and the
// first render comes last, when the handlers and the ruler mode are in place. The draft gets
// apply_preview as its way to compute a document from a base and a list of operations.
MusicEditor::MusicEditor(QWidget* parent)
    : TrackEditor(parent), draft_(music_rules(), [](const MusicDocument& d, const Json& ops) {
          return apply_preview(d, ops);
      }) {
    // Lets the draft ask at any time whether typed input is still waiting, without owning the
    // inputs itself.
    draft_.set_held_inputs([this] { return !props_.empty(); });
    build_layout();
    props_.connect_inputs(this, [this](const Field& f) { capture(f); });

    connect(pencil_, &QPushButton::clicked, this, [this] {
        roll_->tool = QStringLiteral("pencil");
        // Set explicitly so that a second click on the active tool leaves its button down.
        pencil_->setChecked(true);
    });
    connect(select_, &QPushButton::clicked, this, [this] {
        roll_->tool = QStringLiteral("select");
        select_->setChecked(true);
    });
    connect(snap_box_, &QSpinBox::valueChanged, this, [this](int v) {
        roll_->snap = v;
        roll_->update();
    });
    connect(grid_box_, &QCheckBox::toggled, this, [this](bool on) {
        roll_->grid = on;
        roll_->update();
    });
    connect(zoom_box_, &QSpinBox::valueChanged, this, [this](int v) {
        roll_->zoom = v;
        // Zoom changes the roll's extent, so its size is updated before the repaint. The ruler is
        // a separate widget and needs its own.
        roll_->update_size();
        roll_->update();
        ruler_->update();
    });
    connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        roll_->horizontal_offset = v;
        roll_->update();
        ruler_->update();
    });
    connect(roll_, &PianoRoll::hover_note, this, [this](qint64 tick, int pitch) {
        MessageArgs args{{"tick", MessageArg(static_cast<long long>(tick))},
                         {"pitch", pitch_name(pitch)},
                         {"number", pitch}};
        // Bar and beat need a document to count from. Without one, or with the ruler in quarter
        // notes, the hint falls through to the shorter text below.
        if (roll_->count_bars && doc()) {
            const BarBeat at = bar_beat_at(*doc(), tick);
            args.push_back({"bar", MessageArg(static_cast<long long>(at.bar))});
            args.push_back({"beat", MessageArg(static_cast<long long>(at.beat))});
            hint_->setText(
                talvenor::tr(QStringLiteral("틱 {tick} · {pitch} ({number}) · 마디 {bar}.{beat}"),
                             args)
                    .text());
            return;
        }
        hint_->setText(
            talvenor::tr(QStringLiteral("틱 {tick} · {pitch} ({number}) · 눈금: 4분음표 번호"),
                         args)
                .text());
    });
    connect(bars_box_, &QCheckBox::toggled, this, [this](bool on) {
        set_ruler_counts_bars(on);
        show_ruler_mode();
    });
    connect(roll_, &PianoRoll::note_selected, this, [this](const QString& id) {
        // Moving to another note now would leave the typed values beside a note they were not
        // meant for, so the selection stays until the input is applied or dropped.
        if (!props_.empty()) return;
        if (id.isEmpty())
            item_id_.reset();
        else
            item_id_ = id.toStdString();
        if (const MusicNote* n = selected_note()) fill_note_fields(*n);
        update_controls();
    });
    connect(roll_, &PianoRoll::gesture_started, this, [this] {
        draft_.start_gesture();
        Q_EMIT draft_changed();
    });
    connect(roll_, &PianoRoll::gesture, this, &MusicEditor::finish_gesture);
    connect(track_list_, &ButtonRows::currentItemChanged, this, [this](ButtonRow* current) {
        // _render sets the current row itself, and rendering_ keeps that from coming back here as
        // a user's choice and rendering again.
        if (rendering_ || !current || !props_.empty()) return;
        const std::string id = current->data(0, Qt::UserRole).toString().toStdString();
        if (track_id_ && *track_id_ == id) return;
        track_id_ = id;
        // Notes are looked up within the selected track, so a note selection has no meaning after
        // the track changes.
        item_id_.reset();
        _render();
        update_controls();
    });

    connect(apply_track_, &QPushButton::clicked, this, [this] {
        const MusicTrack* t = selected_track();
        if (!t) return;
        if (!can_edit()) return;
        // Only values that differ from the document go into the operation, so fields the user left
        // alone are not written again. A box whose text is not acceptable is skipped.
        Json changes = Json::object();
        const std::string name = track_name_->text().toStdString();
        if (name != t->name) changes["name"] = name;
        // The box counts channels from 1 and the document from 0: 10 in the box is stored as 9.
        if (channel_box_->hasAcceptableInput() && box_value(channel_box_) - 1 != t->channel)
            changes["channel"] = box_value(channel_box_) - 1;
        if (program_box_->hasAcceptableInput() && box_value(program_box_) != t->program)
            changes["program"] = box_value(program_box_);
        if (mute_->isChecked() != t->mute) changes["mute"] = mute_->isChecked();
        if (solo_->isChecked() != t->solo) changes["solo"] = solo_->isChecked();
        Json ops = Json::array();
        if (!changes.empty())
            ops.push_back({{"op", "track_update"}, {"track_id", t->id}, {"changes", changes}});
        stage(1, ops);
    });
    connect(apply_note_, &QPushButton::clicked, this, [this] {
        const MusicNote* n = selected_note();
        if (!n || !track_id_) return;
        if (!can_edit()) return;
        Json changes = Json::object();
        // This array and current below run in parallel. A new field has to be added to both in the
        // same position, and the loop bound raised.
        const std::pair<const char*, QSpinBox*> boxes[] = {{"tick", tick_box_},
                                                           {"duration", duration_box_},
                                                           {"pitch", pitch_box_},
                                                           {"velocity", velocity_box_}};
        const std::int64_t current[] = {n->tick, n->duration, n->pitch, n->velocity};
        for (int i = 0; i < 4; ++i)
            if (boxes[i].second->hasAcceptableInput() && box_value(boxes[i].second) != current[i])
                changes[boxes[i].first] = box_value(boxes[i].second);
        Json ops = Json::array();
        if (!changes.empty())
            ops.push_back({{"op", "note_update"},
                           {"track_id", *track_id_},
                           {"note_id", n->id},
                           {"changes", changes}});
        stage(0, ops);
    });
    connect(apply_song_, &QPushButton::clicked, this, [this] {
        if (!can_edit()) return;
        // doc() is dereferenced with no test of its own, so can_edit() must be false whenever
        // there is no document.
        const MusicDocument& d = *doc();
        Json ops = Json::array();
        const auto ok = [](QSpinBox* b) { return b->hasAcceptableInput(); };
        // The form edits only the first tempo, written at tick 0, and later tempo changes in the
        // song are left as they are. front() here and for the meter below requires that neither
        // list is empty.
        if (ok(tempo_box_) && box_value(tempo_box_) != d.tempos.front().us_per_quarter)
            ops.push_back(
                {{"op", "tempo_set"}, {"tick", 0}, {"us_per_quarter", box_value(tempo_box_)}});
        const MusicMeter& m = d.meters.front();
        // Both halves of the signature travel in one operation, so going from 4/4 to 3/4 sends 3
        // and 4. If either box is unacceptable, neither is sent.
        if (ok(numerator_box_) && ok(denominator_box_) &&
            (box_value(numerator_box_) != m.numerator ||
             box_value(denominator_box_) != m.denominator)) {
            Json op{{"op", "meter_set"},
                    {"tick", m.tick},
                    {"numerator", box_value(numerator_box_)},
                    {"denominator", box_value(denominator_box_)}};
            // The form has no inputs for these optional values, so they are carried over from the
            // stored meter to accompany the new signature.
            if (m.clocks_per_click) op["clocks_per_click"] = *m.clocks_per_click;
            if (m.thirty_seconds_per_quarter)
                op["thirty_seconds_per_quarter"] = *m.thirty_seconds_per_quarter;
            ops.push_back(op);
        }
        if (ok(length_box_) && box_value(length_box_) != d.length_ticks)
            ops.push_back({{"op", "length_set"}, {"length_ticks", box_value(length_box_)}});
        // Tempo, meter and length changes from one click are staged together as a single list.
        stage(2, ops);
    });
    connect(add_note_, &QPushButton::clicked, this, [this] {
        // With no input waiting in props_, the boxes hold settled values, which is why value() is
        // read directly below instead of through box_value.
        if (!can_edit() || !track_id_ || !props_.empty()) return;
        add_item("note_add", "note",
                 Json{{"id", new_object_id("n_")},
                      {"tick", tick_box_->value()},
                      {"duration", duration_box_->value()},
                      {"pitch", pitch_box_->value()},
                      {"velocity", velocity_box_->value()}});
    });
    connect(delete_note_, &QPushButton::clicked, this,
            [this] { delete_item("note_delete", "note_id"); });
    connect(add_track_, &QPushButton::clicked, this, [this] {
        // Repeats the limit that update_controls uses to disable the button, so the handler does
        // not depend on the button's state.
        if (!can_edit() || !props_.empty() || doc()->tracks.size() >= music::MAX_TRACKS) return;
        // The name counts from 1 and the channel from 0, wrapping after 16: with 16 tracks
        // present, the new one is numbered 17 and gets channel 0.
        const int count = int(doc()->tracks.size()) + 1;
        add_track(Json{
            {"id", new_object_id("t_")},
            {"name",
             talvenor::tr(QStringLiteral("트랙 {count}"), {{"count", count}}).text().toStdString()},
            {"channel", int(doc()->tracks.size()) % 16},
            {"program", 0},
            {"mute", false},
            {"solo", false},
            {"notes", Json::array()}});
    });
    connect_track_order();

    connect(actions_->apply(), &QPushButton::clicked, this, &MusicEditor::submit_draft);
    connect(actions_->discard(), &QPushButton::clicked, this, [this] { discard_draft(false); });
    connect(actions_->rebase(), &QPushButton::clicked, this, &MusicEditor::rebase_draft);

    connect_transport();
    show_ruler_mode();
    // Needed by eventFilter, which waits for the viewport's first visible resize to finish a
    // postponed centring.
    scroll_->viewport()->installEventFilter(this);
    unsubscribe_ = subscribe_language([this](const QString&) { on_language_changed(); }, this);
    _render();
    update_controls();
}

MusicEditor::~MusicEditor() {
    // shutdown() empties the function after calling it, so the subscription is not ended twice.
    if (unsubscribe_) unsubscribe_();
}

// ---- property inputs

int MusicEditor::box_value(const QSpinBox* box) const {
    // The box's own value lags behind raw text written back after a render.
    bool ok = false;
    // Parsed with the box's own locale, since that is how the text was formatted. Text that is not
    // a number falls back to the last accepted value.
    const int v = box->locale().toInt(box->cleanText(), &ok);
    return ok ? v : box->value();
}

// ---- the draft

std::vector<std::string> MusicEditor::track_ids() const {
    return doc() ? ids_of(doc()->tracks) : std::vector<std::string>();
}

void MusicEditor::cancel_gesture() {
    roll_->cancel_drag();
}

// Turns a finished drag or click on the roll into at most one operation. The finishing flag is
// raised before anything is appended, and the gesture is closed at the end even when nothing was
// added, so a conflict that arrived meanwhile is dealt with.
void MusicEditor::finish_gesture(const RollGesture& g) {
    draft_.set_finishing_gesture(true);
    if (track_id_) {
        if (g.kind == QLatin1String("add")) {
            const bool added = add_item("note_add", "note",
                                        Json{{"id", new_object_id("n_")},
                                             {"tick", g.result.tick},
                                             {"duration", g.result.duration},
                                             {"pitch", g.result.pitch},
                                             {"velocity", 96}});
            // Copied whether or not the add succeeded, so the roll highlights what the editor
            // regards as selected.
            roll_->selected_note_id = item_id_;
            if (added) sound_note(int(g.result.pitch));
        } else if (g.note) {
            // A note dropped where it started yields no changes and no operation. Moving it from
            // tick 480 to 960 at the same pitch sends only the tick.
            Json changes = Json::object();
            if (g.result.tick != g.note->tick) changes["tick"] = g.result.tick;
            if (g.result.duration != g.note->duration) changes["duration"] = g.result.duration;
            if (g.result.pitch != g.note->pitch) changes["pitch"] = g.result.pitch;
            // The order of these conditions matters: append runs only when something changed, and
            // the note sounds only when the operation was accepted and the pitch is a new one.
            if (!changes.empty() &&
                append(Json{{"op", "note_update"},
                            {"track_id", *track_id_},
                            {"note_id", g.note->id},
                            {"changes", changes}}) &&
                g.result.pitch != g.note->pitch)
                sound_note(int(g.result.pitch));
        }
    }
    // A conflict that arrived during a gesture which added nothing has no
    // draft to protect: take the latest document at once.
    if (draft_.finish_gesture()) adopt_latest();
    update_controls();
    Q_EMIT draft_changed();
}

void MusicEditor::rebase_draft() {
    // The callback examines the rebased result, not the current document. The accessor returns a
    // reference so that a track's notes are not copied for the check.
    finish_rebase(draft_.rebase([this](const MusicDocument& result) {
        return targets_exist(
            result.tracks, [](const MusicTrack& t) -> auto& { return t.notes; });
    }));
}

// ---- state

void MusicEditor::set_state(const StateRecord& record, const Json& edit_context, bool editable) {
    receive(record.music, edit_context, editable, record.music_snapshot_key);
    set_source(record.music_source);
}

// Takes in a new document in three steps: validate it, offer it to the draft, then render only if
// the draft adopted it. Otherwise the widgets keep showing what they had, but the controls are
// still refreshed because editability may have changed.
void MusicEditor::receive(std::shared_ptr<const MusicDocument> model, const Json& edit_context,
                          bool editable, const std::optional<QString>& snapshot_key) {
    // Must be read before draft_.receive, which can replace the working document this tests.
    const bool first = !draft_.working() && model;
    bool damaged = false;
    // The lambda takes the document by value, so validation works on a copy and never touches the
    // shared const model. The draft's latest document is passed along for comparison.
    const auto valid = revalidated(
        model, draft_.latest(),
        [](MusicDocument copy) {
            validate_music_document(copy);
            return copy;
        },
        damaged);
    const auto intake = draft_.receive(valid, edit_context, editable, snapshot_key);
    if (damaged) draft_.set_error(talvenor::tr(kDamaged));
    load_playback();
    if (intake == DraftState::Intake::Adopted) {
        _render();
        if (first && valid) {
            show_middle_c();
            // A page shows its editor only after handing it the state, so
            // the viewport may not have its real height yet.
            centre_pending_ = !scroll_->viewport()->isVisible();
        }
    }
    update_controls();
}

// ---- rendering

const MusicTrack* MusicEditor::selected_track() const {
    // The pointer leads into the current document and must not be kept across a change to the
    // draft. A selected id that is no longer present gives null, which _render relies on to repair
    // the selection.
    if (!doc() || !track_id_) return nullptr;
    for (const MusicTrack& t : doc()->tracks)
        if (t.id == *track_id_) return &t;
    return nullptr;
}

const MusicNote* MusicEditor::selected_note() const {
    const MusicTrack* t = selected_track();
    if (!t || !item_id_) return nullptr;
    for (const MusicNote& n : t->notes)
        if (n.id == *item_id_) return &n;
    return nullptr;
}

void MusicEditor::fill_note_fields(const MusicNote& n) {
    // The earlier value is restored instead of false, because _render calls this while its own
    // rendering_ section is still open.
    const bool was = rendering_;
    rendering_ = true;
    tick_box_->setValue(int(n.tick));
    duration_box_->setValue(int(n.duration));
    pitch_box_->setValue(int(n.pitch));
    velocity_box_->setValue(int(n.velocity));
    rendering_ = was;
}

// Repairs the selection first, since the rows and fields depend on it, then fills the widgets, and
// last hands the document and selection to the roll. Code that sets widget values belongs between
// the two rendering_ assignments.
void MusicEditor::_render() {
    const bool was = rendering_;
    rendering_ = true;
    const MusicDocument* d = doc();
    // The selected track can vanish with a new document or a discarded draft. Falling back to the
    // first track also drops the note selection.
    if (!selected_track()) {
        track_id_.reset();
        item_id_.reset();
        if (d && !d->tracks.empty()) track_id_ = d->tracks.front().id;
    }

    // Track rows, keyed by identifier so selection and focus survive.
    std::vector<KeyedRow> rows;
    if (d)
        for (const MusicTrack& t : d->tracks) {
            QString flags;
            if (t.mute) flags += QStringLiteral(" M");
            if (t.solo) flags += QStringLiteral(" S");
            rows.push_back(
                {QString::fromStdString(t.id),
                 talvenor::tr(QStringLiteral("{name} · Ch {channel} · {count}음표{flags}"),
                              {{"name", QString::fromStdString(t.name)},
                               {"channel", int(t.channel) + 1},
                               {"count", int(t.notes.size())},
                               {"flags", flags}})
                     .text(),
                 {}});
        }
    // Rows are refreshed before the current one is set, because the lookup goes through
    // track_rows_, which must already hold a newly added track.
    refresh_keyed_rows(track_list_, track_rows_, rows);
    track_list_->setCurrentItem(track_id_ ? track_rows_.value(QString::fromStdString(*track_id_))
                                          : nullptr);

    if (const MusicTrack* t = selected_track()) {
        const QString name = QString::fromStdString(t->name);
        // Setting equal text would still move the cursor to the end while the user is in the
        // field.
        if (track_name_->text() != name) track_name_->setText(name);
        channel_box_->setValue(int(t->channel) + 1);
        program_box_->setValue(int(t->program));
        mute_->setChecked(t->mute);
        solo_->setChecked(t->solo);
    }
    if (d) {
        // Limits go before values, since a spin box clamps to its current maximum. In a song of
        // 1920 ticks a note can start at 1919 at the latest but last up to 1920.
        tick_box_->setMaximum(int(d->length_ticks - 1));
        duration_box_->setMaximum(int(d->length_ticks));
        tempo_box_->setValue(int(d->tempos.front().us_per_quarter));
        // The value may be unchanged while the BPM box still shows what was
        // typed before it was stored.
        tempo_link_->show_stored();
        numerator_box_->setValue(int(d->meters.front().numerator));
        denominator_box_->setValue(int(d->meters.front().denominator));
        length_box_->setValue(int(d->length_ticks));
    } else {
        tick_box_->setMaximum(int(music::MAX_TICKS));
        duration_box_->setMaximum(int(music::MAX_TICKS));
    }
    if (const MusicNote* n = selected_note())
        fill_note_fields(*n);
    else
        item_id_.reset();
    // The assignments above may have overwritten text the user had typed but not applied. It is
    // put back last, while rendering_ is still set.
    _restore_property_buffer();
    rendering_ = was;

    roll_->set_document(draft_.working(), track_id_);
    roll_->selected_note_id = item_id_;
    ruler_->update();
    update_status();
}

void MusicEditor::update_status() {
    LocalizedText text;
    // The draft's own status takes precedence over the document summary, and the invitation to
    // create or import appears only when neither exists.
    if (const auto drafting = DraftActionRow::status(draft_, props_.size())) {
        text = *drafting;
    } else if (const MusicDocument* d = doc()) {
        int notes = 0;
        for (const MusicTrack& t : d->tracks) notes += int(t.notes.size());
        text = talvenor::tr(
            QStringLiteral("{tracks}트랙 · {notes}음표 · {ppq} PPQ · 사용자와 AI가 같은 "
                           "MIDI 문서를 편집합니다."),
            {{"tracks", int(d->tracks.size())},
             {"notes", notes},
             {"ppq", static_cast<long long>(d->ppq)}});
    } else {
        text = talvenor::tr(QStringLiteral("MIDI 문서를 만들거나 가져오세요."));
    }
    status_->setText(text.text());
}

// Combines two conditions: whether editing is allowed and whether typed input is waiting. Waiting
// input locks what would change the selection or the structure, but leaves the fields and apply
// buttons usable, as they are the way to finish it.
void MusicEditor::update_controls() {
    const bool e = can_edit();
    const bool buffered = !props_.empty();
    const bool hasNote = selected_note() != nullptr;
    roll_->editable = e && !buffered;
    roll_->selection_enabled = !buffered;
    // Independent of can_edit(), so the tracks of a read-only document can still be browsed.
    track_list_->setEnabled(!buffered);
    for (QWidget* w : std::initializer_list<QWidget*>{
             pencil_, select_, track_name_, channel_box_, program_box_, mute_, solo_, apply_track_,
             tick_box_, duration_box_, pitch_box_, velocity_box_, tempo_box_, bpm_box_,
             numerator_box_, denominator_box_, length_box_, apply_song_})
        w->setEnabled(e);
    earlier_->setEnabled(e && !buffered);
    later_->setEnabled(e && !buffered);
    add_note_->setEnabled(e && !buffered);
    add_track_->setEnabled(e && !buffered && doc() && doc()->tracks.size() < music::MAX_TRACKS);
    apply_note_->setEnabled(e && hasNote);
    delete_note_->setEnabled(e && hasNote && !buffered);
    actions_->update(draft_);
    update_status();
}

// ---- view controls

void MusicEditor::zoom_by(double factor) {
    // Goes through the box, which clamps to its range and whose change signal updates the roll and
    // ruler. Halves round to even by default: 10 times 1.25 gives 12.
    zoom_box_->setValue(int(std::nearbyint(zoom_box_->value() * factor)));
}

void MusicEditor::actual_size() {
    zoom_box_->setValue(64);
}

void MusicEditor::fit_canvas() {
    if (const MusicDocument* d = doc()) {
        const double quarters = double(d->length_ticks) / double(d->ppq);
        const int width = scroll_->viewport()->width();
        // Whole pixels per quarter note, rounded down so the song does not overrun the view. For
        // example, 15360 ticks at 480 per quarter are 32 quarters, and 840 pixels beside the keys
        // give 26. The clamp below can override this for very long or short songs.
        const double fit = std::trunc((width - PianoRoll::KEYS) / quarters);
        zoom_box_->setValue(int(std::clamp(fit, 8.0, 256.0)));
    }
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The band around pitch 60, with 120 pixels on either side, is scrolled into view only when
    // part of it lies outside, so a suitable position is left alone.
    const int top = PianoRoll::row_top(60) - 120;
    const int bottom = PianoRoll::row_top(60) + PianoRoll::ROW + 120;
    const int h = scroll_->viewport()->height();
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + h)
        bar->setValue(bottom - h);
}

bool MusicEditor::eventFilter(QObject* watched, QEvent* event) {
    // Runs once: the flag is cleared before scrolling, so later resizes do not undo the user's own
    // scrolling. The event is still passed on to the base class.
    if (centre_pending_ && watched == scroll_->viewport() && event->type() == QEvent::Resize &&
        scroll_->viewport()->isVisible()) {
        centre_pending_ = false;
        show_middle_c();
    }
    return DocumentEditor::eventFilter(watched, event);
}

void MusicEditor::show_middle_c() {
    // Puts the middle of the row at the middle of the viewport, so the result depends on the
    // viewport having its real height.
    scroll_->verticalScrollBar()->setValue(PianoRoll::row_top(60) + PianoRoll::ROW / 2 -
                                           scroll_->viewport()->height() / 2);
}

void MusicEditor::shutdown() {
    playback_->shutdown();
    // Clearing the function lets shutdown() be called again, and the destructor run later, without
    // ending the subscription twice.
    if (unsubscribe_) {
        unsubscribe_();
        unsubscribe_ = {};
    }
}

void MusicEditor::show_ruler_mode() {
    const bool bars = bars_box_->isChecked();
    // The hover handler reads this flag too, so the hint changes its counting together with the
    // ruler.
    roll_->count_bars = bars;
    bind_text(ruler_, bars ? QStringLiteral("마디:박 눈금") : QStringLiteral("4분음표 눈금"),
              kSetAccessibleName);
    bind_text(hint_,
              bars ? QStringLiteral("클릭: 음표 추가 · 음표 끌기: 이동 · 눈금: 마디.박")
                   : QStringLiteral("클릭: 음표 추가 · 음표 끌기: 이동 · 눈금: 4분음표 번호"));
    roll_->update();
    ruler_->update();
}

void MusicEditor::on_language_changed() {
    retranslate_keeping_inputs();
    show_playback(playback_->state(), qint64(playback_->position()), {});
    render_source();
    // The status line holds text that was already translated when it was set. This call rebuilds
    // it through update_status, so it comes after the language has changed.
    update_controls();
}

}  // namespace talvenor

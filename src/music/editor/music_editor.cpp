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
#include "music/music_operations.h"
#include "shell/button_rows.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

namespace {

const QString kDamaged = QStringLiteral("지원하지 않거나 손상된 MIDI 문서입니다.");

std::string new_identifier(const char* prefix) {
    QString hex = new_uuid4();
    hex.remove(QLatin1Char('-'));
    return std::string(prefix) + hex.left(16).toStdString();
}

Json reduce_context(const Json& edit_context) {
    if (!edit_context.is_object()) return Json();
    Json out = Json::object();
    for (const char* key : {"sid", "doc", "base_rev"}) {
        const Json* v = member(edit_context, key);
        if (!v) return Json();
        out[key] = *v;
    }
    return out;
}

bool same_model(const std::shared_ptr<const MusicDocument>& a,
                const std::shared_ptr<const MusicDocument>& b) {
    if (!a || !b) return !a && !b;
    return a == b || *a == *b;
}

}  // namespace

MusicEditor::MusicEditor(QWidget* parent) : DocumentEditor(parent) {
    build_layout();
    for (Field& f : fields_) connect_field(f);

    connect(pencil_, &QPushButton::clicked, this, [this] {
        roll_->tool = QStringLiteral("pencil");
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
        hint_->setText(
            talvenor::tr(QStringLiteral("틱 {tick} · {pitch} ({number}) · 눈금: 4분음표 번호"),
                         {{"tick", MessageArg(static_cast<long long>(tick))},
                          {"pitch", pitch_name(pitch)},
                          {"number", pitch}})
                .text());
    });
    connect(roll_, &PianoRoll::note_selected, this, [this](const QString& id) {
        if (!property_buffer_.empty()) return;
        if (id.isEmpty())
            note_id_.reset();
        else
            note_id_ = id.toStdString();
        if (const MusicNote* n = selected_note()) fill_note_fields(*n);
        update_controls();
    });
    connect(roll_, &PianoRoll::gesture_started, this, [this] {
        gesture_context_ = context_;
        Q_EMIT draft_changed();
    });
    connect(roll_, &PianoRoll::gesture, this, &MusicEditor::finish_gesture);
    connect(track_list_, &ButtonRows::currentItemChanged, this, [this](ButtonRow* current) {
        if (rendering_ || !current || !property_buffer_.empty()) return;
        const std::string id = current->data(0, Qt::UserRole).toString().toStdString();
        if (track_id_ && *track_id_ == id) return;
        track_id_ = id;
        note_id_.reset();
        _render();
        update_controls();
    });

    connect(apply_track_, &QPushButton::clicked, this, [this] {
        const MusicTrack* t = selected_track();
        if (!t) return;
        if (!can_edit()) return;
        Json changes = Json::object();
        const std::string name = track_name_->text().toStdString();
        if (name != t->name) changes["name"] = name;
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
        if (!model_ || !can_edit()) return;
        const MusicDocument& d = *model_;
        Json ops = Json::array();
        const auto ok = [](QSpinBox* b) { return b->hasAcceptableInput(); };
        if (ok(tempo_box_) && box_value(tempo_box_) != d.tempos.front().us_per_quarter)
            ops.push_back(
                {{"op", "tempo_set"}, {"tick", 0}, {"us_per_quarter", box_value(tempo_box_)}});
        const MusicMeter& m = d.meters.front();
        if (ok(numerator_box_) && ok(denominator_box_) &&
            (box_value(numerator_box_) != m.numerator ||
             box_value(denominator_box_) != m.denominator)) {
            Json op{{"op", "meter_set"},
                    {"tick", m.tick},
                    {"numerator", box_value(numerator_box_)},
                    {"denominator", box_value(denominator_box_)}};
            if (m.clocks_per_click) op["clocks_per_click"] = *m.clocks_per_click;
            if (m.thirty_seconds_per_quarter)
                op["thirty_seconds_per_quarter"] = *m.thirty_seconds_per_quarter;
            ops.push_back(op);
        }
        if (ok(length_box_) && box_value(length_box_) != d.length_ticks)
            ops.push_back({{"op", "length_set"}, {"length_ticks", box_value(length_box_)}});
        stage(2, ops);
    });
    connect(add_note_, &QPushButton::clicked, this, [this] {
        if (!can_edit() || !track_id_ || !property_buffer_.empty()) return;
        const std::optional<std::string> before = note_id_;
        const std::string id = new_identifier("n_");
        Json note{{"id", id},
                  {"tick", tick_box_->value()},
                  {"duration", duration_box_->value()},
                  {"pitch", pitch_box_->value()},
                  {"velocity", velocity_box_->value()}};
        note_id_ = id;
        if (!_append(Json{{"op", "note_add"}, {"track_id", *track_id_}, {"note", note}}))
            note_id_ = before;
    });
    connect(delete_note_, &QPushButton::clicked, this, [this] {
        const MusicNote* n = selected_note();
        if (!n || !can_edit() || !property_buffer_.empty()) return;
        _append(Json{{"op", "note_delete"}, {"track_id", *track_id_}, {"note_id", n->id}});
    });
    connect(add_track_, &QPushButton::clicked, this, [this] {
        if (!model_ || !can_edit() || !property_buffer_.empty() ||
            model_->tracks.size() >= music::MAX_TRACKS)
            return;
        const int count = int(model_->tracks.size()) + 1;
        const std::string id = new_identifier("t_");
        Json track{
            {"id", id},
            {"name",
             talvenor::tr(QStringLiteral("트랙 {count}"), {{"count", count}}).text().toStdString()},
            {"channel", int(model_->tracks.size()) % 16},
            {"program", 0},
            {"mute", false},
            {"solo", false},
            {"notes", Json::array()}};
        const auto beforeTrack = track_id_;
        const auto beforeNote = note_id_;
        track_id_ = id;
        note_id_.reset();
        if (!_append(Json{{"op", "track_add"}, {"track", track}})) {
            track_id_ = beforeTrack;
            note_id_ = beforeNote;
        }
    });
    const auto move_track = [this](int direction) {
        if (!model_ || !track_id_ || !can_edit() || !property_buffer_.empty()) return;
        std::vector<std::string> order;
        for (const MusicTrack& t : model_->tracks) order.push_back(t.id);
        const auto it = std::find(order.begin(), order.end(), *track_id_);
        if (it == order.end()) return;
        const auto pos = it - order.begin();
        const auto other = pos + direction;
        if (other < 0 || other >= std::ptrdiff_t(order.size())) return;
        std::swap(order[pos], order[other]);
        _append(Json{{"op", "track_reorder"}, {"order", order}});
    };
    connect(earlier_, &QPushButton::clicked, this, [move_track] { move_track(-1); });
    connect(later_, &QPushButton::clicked, this, [move_track] { move_track(1); });

    connect(apply_, &QPushButton::clicked, this, &MusicEditor::submit_draft);
    connect(discard_, &QPushButton::clicked, this, [this] { discard_draft(false); });
    connect(rebase_, &QPushButton::clicked, this, &MusicEditor::rebase_draft);

    scroll_->viewport()->installEventFilter(this);
    unsubscribe_ = subscribe_language([this](const QString&) { on_language_changed(); }, this);
    _render();
    update_controls();
}

MusicEditor::~MusicEditor() {
    if (unsubscribe_) unsubscribe_();
}

// ---- property inputs

MusicEditor::Field* MusicEditor::field(const QString& name) {
    for (Field& f : fields_)
        if (f.name == name) return &f;
    return nullptr;
}

const MusicEditor::Field* MusicEditor::field(const QString& name) const {
    return const_cast<MusicEditor*>(this)->field(name);
}

void MusicEditor::connect_field(Field& f) {
    const QString name = f.name;
    const auto capture_named = [this, name] {
        if (Field* fld = field(name)) capture(*fld);
    };
    switch (f.kind) {
        case FieldKind::Number:
            connect(f.number, &QSpinBox::valueChanged, this, capture_named);
            connect(f.number->findChild<QLineEdit*>(), &QLineEdit::textEdited, this, capture_named);
            break;
        case FieldKind::Text:
            connect(f.text, &QLineEdit::textEdited, this, capture_named);
            break;
        case FieldKind::Check:
            connect(f.check, &QCheckBox::toggled, this, capture_named);
            break;
    }
}

void MusicEditor::capture(const Field& f) {
    if (rendering_ || !can_edit()) return;
    if (f.group == 0 && !selected_note()) return;
    if (property_buffer_.empty()) {
        target_track_ = track_id_;
        target_note_ = note_id_;
    }
    BufferedInput entry;
    switch (f.kind) {
        case FieldKind::Number:
            entry.value = f.number->value();
            entry.text = f.number->findChild<QLineEdit*>()->text();
            break;
        case FieldKind::Text:
            entry.value = f.text->text();
            break;
        case FieldKind::Check:
            entry.value = f.check->isChecked();
            break;
    }
    property_buffer_[f.name] = entry;
    update_controls();
    Q_EMIT draft_changed();
}

void MusicEditor::_restore_property_buffer() {
    const bool was = rendering_;
    rendering_ = true;
    for (const auto& [name, entry] : property_buffer_) {
        Field* f = field(name);
        if (!f) continue;
        switch (f->kind) {
            case FieldKind::Number:
                f->number->setValue(entry.value.toInt());
                f->number->findChild<QLineEdit*>()->setText(entry.text);
                break;
            case FieldKind::Text:
                if (f->text->text() != entry.value.toString())
                    f->text->setText(entry.value.toString());
                break;
            case FieldKind::Check:
                f->check->setChecked(entry.value.toBool());
                break;
        }
    }
    rendering_ = was;
}

Json MusicEditor::draft_properties() const {
    Json out = Json::object();
    for (const auto& [name, entry] : property_buffer_) {
        Json e = Json::object();
        if (entry.value.typeId() == QMetaType::Bool)
            e["value"] = entry.value.toBool();
        else if (entry.value.typeId() == QMetaType::Int)
            e["value"] = entry.value.toInt();
        else
            e["value"] = entry.value.toString().toStdString();
        if (const Field* f = field(name); f && f->kind == FieldKind::Number)
            e["text"] = entry.text.toStdString();
        out[name.toStdString()] = e;
    }
    return out;
}

int MusicEditor::box_value(const QSpinBox* box) const {
    // The box's own value lags behind raw text written back after a render.
    bool ok = false;
    const int v = box->locale().toInt(box->cleanText(), &ok);
    return ok ? v : box->value();
}

void MusicEditor::stage(int group, const Json& operations) {
    if (!can_edit()) return;
    QStringList names;
    for (const Field& f : fields_) {
        if (f.group != group) continue;
        names << f.name;
        if (f.kind == FieldKind::Number && !f.number->hasAcceptableInput()) {
            set_error(talvenor::tr(QStringLiteral("속성 입력 값을 완성한 뒤 속성을 적용하세요.")));
            update_controls();
            return;
        }
    }
    if (!operations.empty()) {
        _append(operations, names);
        return;
    }
    for (const QString& n : names) property_buffer_.erase(n);
    update_controls();
    Q_EMIT draft_changed();
}

// ---- the draft

bool MusicEditor::can_edit() const {
    return model_ && editable_ && !busy_ && !pending_ && !uncertain_ && !conflicted_;
}

bool MusicEditor::has_draft() const {
    return !ops_.empty() || gesture_in_progress() || !property_buffer_.empty();
}

bool MusicEditor::can_submit() const {
    return can_edit() && !ops_.empty() && !gesture_in_progress() && !submit_blocked_ &&
           property_buffer_.empty();
}

bool MusicEditor::same_document() const {
    if (!context_.is_object() || !latest_context_.is_object() || !latest_model_) return false;
    return context_["sid"] == latest_context_["sid"] && context_["doc"] == latest_context_["doc"];
}

void MusicEditor::set_error(const LocalizedText& message) {
    error_ = message;
}

bool MusicEditor::_append(const Json& operations, const QStringList& clear_properties) {
    const bool finishing =
        finishing_gesture_ && gesture_context_ && model_ && !pending_ && !uncertain_;
    if (!can_edit() && !finishing) return false;
    Json list = operations.is_array() ? operations : Json::array({operations});
    if (ops_.size() + list.size() > music::MAX_OPERATIONS) {
        set_error(talvenor::tr(QStringLiteral(
            "초안은 한 번에 256개 동작까지 적용할 수 있습니다. 먼저 변경을 적용하세요.")));
        update_controls();
        return false;
    }
    std::shared_ptr<const MusicDocument> result;
    try {
        result = std::make_shared<const MusicDocument>(apply_preview(*model_, list));
    } catch (const std::exception&) {
        set_error(talvenor::tr(
            QStringLiteral("음표 범위·겹침·곡 설정을 확인하세요. 기존 초안은 보존했습니다.")));
        update_controls();
        return false;
    }
    model_ = std::move(result);
    for (const Json& op : list) ops_.push_back(op);
    for (const QString& n : clear_properties) property_buffer_.erase(n);
    error_.reset();
    _render();
    update_controls();
    Q_EMIT draft_changed();
    return true;
}

void MusicEditor::finish_gesture(const RollGesture& g) {
    finishing_gesture_ = true;
    if (track_id_) {
        if (g.kind == QLatin1String("add")) {
            const std::optional<std::string> before = note_id_;
            const std::string id = new_identifier("n_");
            Json note{{"id", id},
                      {"tick", g.result.tick},
                      {"duration", g.result.duration},
                      {"pitch", g.result.pitch},
                      {"velocity", 96}};
            note_id_ = id;
            roll_->selected_note_id = id;
            if (!_append(Json{{"op", "note_add"}, {"track_id", *track_id_}, {"note", note}})) {
                note_id_ = before;
                roll_->selected_note_id = before;
            }
        } else if (g.note) {
            Json changes = Json::object();
            if (g.result.tick != g.note->tick) changes["tick"] = g.result.tick;
            if (g.result.duration != g.note->duration) changes["duration"] = g.result.duration;
            if (g.result.pitch != g.note->pitch) changes["pitch"] = g.result.pitch;
            if (!changes.empty())
                _append(Json{{"op", "note_update"},
                             {"track_id", *track_id_},
                             {"note_id", g.note->id},
                             {"changes", changes}});
        }
    }
    finishing_gesture_ = false;
    gesture_context_.reset();
    // A conflict that arrived during a gesture which added nothing has no
    // draft to protect: take the latest document at once.
    if (ops_.empty() && conflicted_ && property_buffer_.empty()) adopt_latest();
    update_controls();
    Q_EMIT draft_changed();
}

void MusicEditor::adopt_latest() {
    ops_ = Json::array();
    gesture_context_.reset();
    roll_->cancel_drag();
    pending_payload_ = Json();
    pending_ = uncertain_ = conflicted_ = false;
    error_.reset();
    property_buffer_.clear();
    target_track_.reset();
    target_note_.reset();
    model_ = latest_model_;
    context_ = latest_context_;
    snapshot_key_ = latest_snapshot_key_;
    _render();
}

void MusicEditor::submit_draft() {
    if (!can_submit()) return;
    Json edit = context_;
    edit["request_id"] = new_uuid4().toStdString();
    Json payload{{"music_ops", ops_}, {"edit", edit}};
    pending_payload_ = payload;
    pending_ = true;
    update_controls();
    Q_EMIT edit_requested(payload);
}

void MusicEditor::complete_mutation(const QString& request_id) {
    if (!request_id.isEmpty()) {
        const Json* edit = member(pending_payload_, "edit");
        const Json* rid = edit ? member(*edit, "request_id") : nullptr;
        if (!rid || !rid->is_string() || to_qstring(*rid) != request_id) return;
    }
    adopt_latest();
    update_controls();
    Q_EMIT draft_changed();
}

void MusicEditor::mark_error(const LocalizedText& message, bool uncertain) {
    pending_ = uncertain;
    uncertain_ = uncertain;
    error_ = message;
    update_controls();
}

void MusicEditor::discard_draft(bool force) {
    if (!force && (pending_ || uncertain_ || busy_)) return;
    complete_mutation(QString());
}

void MusicEditor::rebase_draft() {
    if (ops_.empty() && property_buffer_.empty()) return;
    if (busy_ || pending_ || uncertain_ || !editable_ || !same_document()) return;
    std::shared_ptr<const MusicDocument> result;
    bool ok = true;
    try {
        if (!ops_.empty()) {
            result = std::make_shared<const MusicDocument>(apply_preview(*latest_model_, ops_));
        } else {
            MusicDocument copy = *latest_model_;
            validate_music_document(copy);
            result = std::make_shared<const MusicDocument>(std::move(copy));
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok) {
        bool trackField = false, noteField = false;
        for (const auto& [name, entry] : property_buffer_) {
            const Field* f = field(name);
            if (f && f->group == 1) trackField = true;
            if (f && f->group == 0) noteField = true;
        }
        const MusicTrack* track = nullptr;
        if (target_track_)
            for (const MusicTrack& t : result->tracks)
                if (t.id == *target_track_) track = &t;
        if ((trackField || noteField) && !track) ok = false;
        if (ok && noteField) {
            const bool found = target_note_ && std::any_of(track->notes.begin(), track->notes.end(),
                                                           [&](const MusicNote& n) {
                                                               return n.id == *target_note_;
                                                           });
            if (!found) ok = false;
        }
    }
    if (!ok) {
        set_error(talvenor::tr(QStringLiteral(
            "초안의 음표나 트랙을 최신 문서에 적용할 수 없습니다. 초안을 보존했습니다.")));
        update_controls();
        return;
    }
    model_ = std::move(result);
    context_ = latest_context_;
    snapshot_key_ = latest_snapshot_key_;
    conflicted_ = false;
    error_.reset();
    _render();
    update_controls();
    Q_EMIT draft_changed();
}

// ---- state

void MusicEditor::set_state(const StateRecord& record, const Json& edit_context, bool editable) {
    receive(record.music, edit_context, editable, record.music_snapshot_key);
    set_source(record.music_source);
}

void MusicEditor::receive(std::shared_ptr<const MusicDocument> model, const Json& edit_context,
                          bool editable, const std::optional<QString>& snapshot_key) {
    const bool first = !model_ && model;
    std::shared_ptr<const MusicDocument> valid;
    bool damaged = false;
    if (model) {
        if (latest_model_ && (model == latest_model_ || *model == *latest_model_)) {
            valid = latest_model_;
        } else {
            try {
                MusicDocument copy = *model;
                validate_music_document(copy);
                valid = std::make_shared<const MusicDocument>(std::move(copy));
            } catch (const std::exception&) {
                damaged = true;
            }
        }
    }
    if (damaged) error_ = talvenor::tr(kDamaged);
    const Json context = reduce_context(edit_context);
    const bool changed = !same_model(valid, latest_model_) || context != latest_context_ ||
                         snapshot_key != latest_snapshot_key_;
    latest_model_ = valid;
    latest_context_ = context;
    latest_snapshot_key_ = snapshot_key;
    editable_ = editable && context.is_object() && valid;
    if (has_draft()) {
        if (changed) conflicted_ = true;
    } else {
        model_ = latest_model_;
        context_ = latest_context_;
        snapshot_key_ = latest_snapshot_key_;
        conflicted_ = false;
        if (valid) error_.reset();
        if (changed) {
            _render();
            if (first && valid) {
                show_middle_c();
                // A page shows its editor only after handing it the state, so
                // the viewport may not have its real height yet.
                centre_pending_ = !scroll_->viewport()->isVisible();
            }
        }
    }
    update_controls();
}

void MusicEditor::set_busy(bool busy) {
    busy_ = busy;
    update_controls();
}

void MusicEditor::set_submit_blocked(bool blocked) {
    submit_blocked_ = blocked;
    update_controls();
}

// ---- rendering

const MusicTrack* MusicEditor::selected_track() const {
    if (!model_ || !track_id_) return nullptr;
    for (const MusicTrack& t : model_->tracks)
        if (t.id == *track_id_) return &t;
    return nullptr;
}

const MusicNote* MusicEditor::selected_note() const {
    const MusicTrack* t = selected_track();
    if (!t || !note_id_) return nullptr;
    for (const MusicNote& n : t->notes)
        if (n.id == *note_id_) return &n;
    return nullptr;
}

void MusicEditor::fill_note_fields(const MusicNote& n) {
    const bool was = rendering_;
    rendering_ = true;
    tick_box_->setValue(int(n.tick));
    duration_box_->setValue(int(n.duration));
    pitch_box_->setValue(int(n.pitch));
    velocity_box_->setValue(int(n.velocity));
    rendering_ = was;
}

void MusicEditor::_render() {
    const bool was = rendering_;
    rendering_ = true;
    if (!selected_track()) {
        track_id_.reset();
        note_id_.reset();
        if (model_ && !model_->tracks.empty()) track_id_ = model_->tracks.front().id;
    }

    // Track rows, keyed by identifier so selection and focus survive.
    QMap<QString, ButtonRow*> keep;
    if (model_)
        for (const MusicTrack& t : model_->tracks) {
            const QString id = QString::fromStdString(t.id);
            ButtonRow* row = track_rows_.value(id, nullptr);
            if (!row) {
                row = new ButtonRow;
                row->setData(0, Qt::UserRole, id);
            }
            QString flags;
            if (t.mute) flags += QStringLiteral(" M");
            if (t.solo) flags += QStringLiteral(" S");
            row->setText(talvenor::tr(QStringLiteral("{name} · Ch {channel} · {count}음표{flags}"),
                                      {{"name", QString::fromStdString(t.name)},
                                       {"channel", int(t.channel) + 1},
                                       {"count", int(t.notes.size())},
                                       {"flags", flags}})
                             .text());
            row->setToolTip(id);
            keep.insert(id, row);
        }
    for (auto it = track_rows_.begin(); it != track_rows_.end(); ++it)
        if (!keep.contains(it.key())) {
            track_list_->removeItem(it.value());
            it.value()->deleteLater();
        }
    track_rows_ = keep;
    if (model_)
        for (std::size_t i = 0; i < model_->tracks.size(); ++i) {
            ButtonRow* row = track_rows_.value(QString::fromStdString(model_->tracks[i].id));
            if (track_list_->row(row) != int(i)) {
                if (track_list_->row(row) >= 0) track_list_->removeItem(row);
                track_list_->insertItem(int(i), row);
            }
        }
    track_list_->setCurrentItem(track_id_ ? track_rows_.value(QString::fromStdString(*track_id_))
                                          : nullptr);

    if (const MusicTrack* t = selected_track()) {
        const QString name = QString::fromStdString(t->name);
        if (track_name_->text() != name) track_name_->setText(name);
        channel_box_->setValue(int(t->channel) + 1);
        program_box_->setValue(int(t->program));
        mute_->setChecked(t->mute);
        solo_->setChecked(t->solo);
    }
    if (model_) {
        const MusicDocument& d = *model_;
        tick_box_->setMaximum(int(d.length_ticks - 1));
        duration_box_->setMaximum(int(d.length_ticks));
        tempo_box_->setValue(int(d.tempos.front().us_per_quarter));
        numerator_box_->setValue(int(d.meters.front().numerator));
        denominator_box_->setValue(int(d.meters.front().denominator));
        length_box_->setValue(int(d.length_ticks));
    } else {
        tick_box_->setMaximum(int(music::MAX_TICKS));
        duration_box_->setMaximum(int(music::MAX_TICKS));
    }
    if (const MusicNote* n = selected_note())
        fill_note_fields(*n);
    else
        note_id_.reset();
    _restore_property_buffer();
    rendering_ = was;

    roll_->set_document(model_, track_id_);
    roll_->selected_note_id = note_id_;
    ruler_->update();
    update_status();
}

void MusicEditor::update_status() {
    const Json* rev = member(context_, "base_rev");
    const QString revision = rev && is_strict_integer(*rev)
                                 ? QString::number(rev->get<std::int64_t>())
                                 : QStringLiteral("?");
    LocalizedText text;
    if (pending_) {
        text = talvenor::tr(QStringLiteral(
            "공유 writer의 결과를 확인하고 있습니다. 같은 초안은 다시 보내지 않습니다."));
    } else if (!property_buffer_.empty()) {
        text = talvenor::tr(
            QStringLiteral("속성 입력 {count}개 · 기준 r{revision} · 속성 적용 또는 초안 "
                           "버리기 전에는 선택을 바꾸지 않습니다."),
            {{"count", int(property_buffer_.size())}, {"revision", revision}});
    } else if (!ops_.empty()) {
        text = talvenor::tr(QStringLiteral("미적용 동작 {count}개 · 기준 r{revision}"),
                            {{"count", int(ops_.size())}, {"revision", revision}});
    } else if (model_) {
        int notes = 0;
        for (const MusicTrack& t : model_->tracks) notes += int(t.notes.size());
        text = talvenor::tr(
            QStringLiteral("{tracks}트랙 · {notes}음표 · {ppq} PPQ · 사용자와 AI가 같은 "
                           "MIDI 문서를 편집합니다."),
            {{"tracks", int(model_->tracks.size())},
             {"notes", notes},
             {"ppq", static_cast<long long>(model_->ppq)}});
    } else {
        text = talvenor::tr(QStringLiteral("MIDI 문서를 만들거나 가져오세요."));
    }
    status_->setText(text.text());
}

void MusicEditor::update_controls() {
    const bool e = can_edit();
    const bool buffered = !property_buffer_.empty();
    const bool hasNote = selected_note() != nullptr;
    roll_->editable = e && !buffered;
    roll_->selection_enabled = !buffered;
    track_list_->setEnabled(!buffered);
    for (QWidget* w : std::initializer_list<QWidget*>{
             pencil_, select_, track_name_, channel_box_, program_box_, mute_, solo_, apply_track_,
             tick_box_, duration_box_, pitch_box_, velocity_box_, tempo_box_, numerator_box_,
             denominator_box_, length_box_, apply_song_})
        w->setEnabled(e);
    earlier_->setEnabled(e && !buffered);
    later_->setEnabled(e && !buffered);
    add_note_->setEnabled(e && !buffered);
    add_track_->setEnabled(e && !buffered && model_ && model_->tracks.size() < music::MAX_TRACKS);
    apply_note_->setEnabled(e && hasNote);
    delete_note_->setEnabled(e && hasNote && !buffered);
    apply_->setEnabled(can_submit());
    discard_->setEnabled((!ops_.empty() || buffered) && !pending_ && !uncertain_ && !busy_);
    rebase_->setVisible(conflicted_);
    rebase_->setEnabled(conflicted_ && same_document() && editable_ && !pending_ && !uncertain_ &&
                        !busy_);
    const bool showConflict = conflicted_ || error_.has_value();
    conflict_line_->setVisible(showConflict);
    if (error_)
        conflict_line_->setText(error_->render());
    else if (conflicted_)
        conflict_line_->setText(
            talvenor::tr(
                QStringLiteral("다른 변경이 도착했습니다. 초안은 원래 기준과 함께 보존됩니다."))
                .text());
    update_status();
}

// ---- view controls

void MusicEditor::zoom_by(double factor) {
    zoom_box_->setValue(int(std::nearbyint(zoom_box_->value() * factor)));
}

void MusicEditor::actual_size() {
    zoom_box_->setValue(64);
}

void MusicEditor::fit_canvas() {
    if (model_) {
        const double quarters = double(model_->length_ticks) / double(model_->ppq);
        const int width = scroll_->viewport()->width();
        const double fit = std::trunc((width - PianoRoll::KEYS) / quarters);
        zoom_box_->setValue(int(std::clamp(fit, 8.0, 256.0)));
    }
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int top = PianoRoll::row_top(60) - 120;
    const int bottom = PianoRoll::row_top(60) + PianoRoll::ROW + 120;
    const int h = scroll_->viewport()->height();
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + h)
        bar->setValue(bottom - h);
}

bool MusicEditor::eventFilter(QObject* watched, QEvent* event) {
    if (centre_pending_ && watched == scroll_->viewport() && event->type() == QEvent::Resize &&
        scroll_->viewport()->isVisible()) {
        centre_pending_ = false;
        show_middle_c();
    }
    return DocumentEditor::eventFilter(watched, event);
}

void MusicEditor::show_middle_c() {
    scroll_->verticalScrollBar()->setValue(PianoRoll::row_top(60) + PianoRoll::ROW / 2 -
                                           scroll_->viewport()->height() / 2);
}

void MusicEditor::shutdown() {
    if (unsubscribe_) {
        unsubscribe_();
        unsubscribe_ = {};
    }
}

void MusicEditor::on_language_changed() {
    const QString name = track_name_->text();
    const int cursor = track_name_->cursorPosition();
    const int selStart = track_name_->selectionStart();
    const int selLength = track_name_->selectionLength();
    struct Saved {
        QSpinBox* box;
        int value;
        QString text;
    };
    std::vector<Saved> saved;
    for (const Field& f : fields_)
        if (f.kind == FieldKind::Number)
            saved.push_back(
                {f.number, f.number->value(), f.number->findChild<QLineEdit*>()->text()});
    const bool mute = mute_->isChecked(), solo = solo_->isChecked();
    rendering_ = true;
    retranslate(this);
    _render();
    rendering_ = true;
    track_name_->setText(name);
    if (selLength > 0)
        track_name_->setSelection(selStart, selLength);
    else
        track_name_->setCursorPosition(cursor);
    for (const Saved& s : saved) {
        s.box->setValue(s.value);
        s.box->findChild<QLineEdit*>()->setText(s.text);
    }
    mute_->setChecked(mute);
    solo_->setChecked(solo);
    rendering_ = false;
    render_source();
    update_controls();
}

}  // namespace talvenor

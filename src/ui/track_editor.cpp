/*
 * Turns selections and button presses into JSON operations handed to append, and ties typed
 * properties to the object they were typed for. Adding selects the new id first and puts the old
 * selection back if append refuses. Deleting and reordering do nothing while props_ holds typed
 * values. The targets are fixed by the first captured input and forgotten in draft_ended.
 */
#include "ui/track_editor.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/uuid.h"
#include "shell/i18n_widgets.h"
#include "ui/track_panel.h"

namespace talvenor {

// Keeps the first 16 characters left after the hyphens are removed, so the prefix "t_" gives an
// 18-character id whose uniqueness rests on those 16.
std::string new_object_id(const char* prefix) {
    QString hex = new_uuid4();
    hex.remove(QLatin1Char('-'));
    return std::string(prefix) + hex.left(16).toStdString();
}

void TrackEditor::draft_ended() {
    cancel_gesture();
    target_track_.reset();
    target_item_.reset();
}

void TrackEditor::capture(const Field& field) {
    if (rendering_ || !can_edit()) return;
    if (field.group == kItemGroup && !item_selected()) return;
    // An empty buffer means this is the first input of the draft. The test must come before
    // props_.capture, which fills the buffer; later inputs keep these targets even if the
    // selection has moved.
    if (props_.empty()) {
        target_track_ = track_id_;
        target_item_ = item_id_;
    }
    props_.capture(field);
    update_draft_controls();
    Q_EMIT draft_changed();
}

void TrackEditor::add_track(const Json& track) {
    const auto beforeTrack = track_id_;
    const auto beforeItem = item_id_;
    track_id_ = track["id"].get<std::string>();
    // The selected item belonged to the previous track, so it cannot stay selected along with the
    // new one.
    item_id_.reset();
    if (!append(Json{{"op", "track_add"}, {"track", track}})) {
        track_id_ = beforeTrack;
        item_id_ = beforeItem;
    }
}

bool TrackEditor::add_item(const char* op, const char* member, const Json& item) {
    if (!track_id_) return false;
    const auto before = item_id_;
    // Selected before append, so that code run by append already finds the new item as the
    // selection.
    item_id_ = item["id"].get<std::string>();
    if (append(Json{{"op", op}, {"track_id", *track_id_}, {member, item}})) return true;
    item_id_ = before;
    return false;
}

// Waits until nothing is buffered, since a typed value may be aimed at the very item to be
// deleted.
void TrackEditor::delete_item(const char* op, const char* id_key) {
    if (!track_id_ || !item_id_ || !item_selected() || !can_edit() || !props_.empty()) return;
    append(Json{{"op", op}, {"track_id", *track_id_}, {id_key, *item_id_}});
}

void TrackEditor::move_track(int direction) {
    if (!track_id_ || !can_edit() || !props_.empty()) return;
    // The operation carries the full new order, not a step. When moved_order gives no result,
    // nothing is appended.
    if (const auto moved = moved_order(track_ids(), *track_id_, direction))
        append(Json{{"op", "track_reorder"}, {"order", *moved}});
}

void TrackEditor::connect_track_order() {
    connect(earlier_, &QPushButton::clicked, this, [this] { move_track(-1); });
    connect(later_, &QPushButton::clicked, this, [this] { move_track(1); });
}

void TrackEditor::add_track_section(QWidget* side, QVBoxLayout* layout, const QString& prefix,
                                    const QString& heading, const QString& apply_text,
                                    const char* apply_name,
                                    const std::function<void(QGridLayout*)>& fields) {
    TrackPanel tracks = add_track_list(side, layout, prefix, heading, props_, kTrackGroup);
    track_list_ = tracks.list;
    add_track_ = tracks.add;
    earlier_ = tracks.earlier;
    later_ = tracks.later;
    track_name_ = tracks.name;
    auto* box = new QWidget(side);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    fields(grid);
    layout->addWidget(box);
    // Fills in tracks.mute and tracks.solo, which are null until this call, so the two members are
    // copied after it.
    add_track_flags(tracks, side, layout, prefix, props_, kTrackGroup);
    mute_ = tracks.mute;
    solo_ = tracks.solo;
    apply_track_ = new QPushButton(side);
    apply_track_->setObjectName(QString::fromLatin1(apply_name));
    bind_text(apply_track_, apply_text);
    layout->addWidget(apply_track_);
}

}  // namespace talvenor

#include "ui/track_editor.h"

#include <QPushButton>

#include "base/uuid.h"

namespace talvenor {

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
    item_id_.reset();
    if (!append(Json{{"op", "track_add"}, {"track", track}})) {
        track_id_ = beforeTrack;
        item_id_ = beforeItem;
    }
}

bool TrackEditor::add_item(const char* op, const char* member, const Json& item) {
    if (!track_id_) return false;
    const auto before = item_id_;
    item_id_ = item["id"].get<std::string>();
    if (append(Json{{"op", op}, {"track_id", *track_id_}, {member, item}})) return true;
    item_id_ = before;
    return false;
}

void TrackEditor::delete_item(const char* op, const char* id_key) {
    if (!track_id_ || !item_id_ || !item_selected() || !can_edit() || !props_.empty()) return;
    append(Json{{"op", op}, {"track_id", *track_id_}, {id_key, *item_id_}});
}

void TrackEditor::move_track(int direction) {
    if (!track_id_ || !can_edit() || !props_.empty()) return;
    if (const auto moved = moved_order(track_ids(), *track_id_, direction))
        append(Json{{"op", "track_reorder"}, {"order", *moved}});
}

void TrackEditor::connect_track_order() {
    connect(earlier_, &QPushButton::clicked, this, [this] { move_track(-1); });
    connect(later_, &QPushButton::clicked, this, [this] { move_track(1); });
}

}  // namespace talvenor

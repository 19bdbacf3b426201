// What the music and audio editors share beyond the draft: a list of tracks
// holding items (notes, clips) that the person selects, adds, deletes and
// reorders, and the track and item that typed properties were captured
// against, so that Apply and rebase commit them to the object they were typed
// for even when the selection has moved on since.
#pragma once

#include <QMap>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/draft_editor.h"

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace talvenor {

class ButtonRow;
class ButtonRows;

// A fresh object id under `prefix` ("t_", "n_", "c_").
std::string new_object_id(const char* prefix);

// The document to take from a new state: the latest one when it is the same,
// else `model` validated again (validate takes a copy and throws when it
// refuses it), else nothing with `damaged` set.
template <class Doc, class Validate>
std::shared_ptr<const Doc> revalidated(const std::shared_ptr<const Doc>& model,
                                       const std::shared_ptr<const Doc>& latest, Validate validate,
                                       bool& damaged) {
    damaged = false;
    if (!model) return nullptr;
    if (latest && (model == latest || *model == *latest)) return latest;
    try {
        return std::make_shared<const Doc>(validate(*model));
    } catch (const std::exception&) {
        damaged = true;
        return nullptr;
    }
}

// The ids of `items` (anything with an `id`), in order.
template <class Items>
std::vector<std::string> ids_of(const Items& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

class TrackEditor : public DraftEditor {
    Q_OBJECT
  public:
    using DraftEditor::DraftEditor;

    std::optional<std::string> selected_track_id() const { return track_id_; }

  protected:
    using Field = PropertyBuffer::Field;
    // Property groups: the item's, the track's.
    static constexpr int kItemGroup = 0, kTrackGroup = 1;

    // The shown document's track ids, in order.
    virtual std::vector<std::string> track_ids() const = 0;
    virtual bool item_selected() const = 0;
    // Stops a pointer gesture in progress on the canvas.
    virtual void cancel_gesture() = 0;

    void draft_ended() override;
    // A typed property: the first one pins the targets the group commits to.
    void capture(const Field& field);
    // Appends `track_add` with `track` (an object with "id"), which becomes
    // the selected track; the selection is restored when it is refused.
    void add_track(const Json& track);
    // Appends `op` adding `item` (an object with "id") under `member` to the
    // selected track, selecting it; restored when refused. Whether it was added.
    bool add_item(const char* op, const char* member, const Json& item);
    // Appends `op` deleting the selected item, named by `id_key`.
    void delete_item(const char* op, const char* id_key);
    // Earlier (-1) or later (+1) for the selected track.
    void move_track(int direction);
    // Connects Earlier and Later to move_track.
    void connect_track_order();
    // The side panel's track section under `heading`: the list with Add,
    // Earlier and Later, the name, the kind's own fields (added to the grid
    // by `fields`), Mute and Solo, and the group's Apply button.
    void add_track_section(QWidget* side, QVBoxLayout* layout, const QString& prefix,
                           const QString& heading, const QString& apply_text,
                           const char* apply_name, const std::function<void(QGridLayout*)>& fields);

    // Whether the targets of the buffered inputs still exist among `tracks`,
    // whose items `items_of` lists: what a rebase must check before it moves
    // typed properties onto the latest document.
    template <class Tracks, class ItemsOf>
    bool targets_exist(const Tracks& tracks, ItemsOf items_of) const {
        const bool trackField = props_.holds_group(kTrackGroup);
        const bool itemField = props_.holds_group(kItemGroup);
        const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const auto& t) {
            return target_track_ && t.id == *target_track_;
        });
        if ((trackField || itemField) && track == tracks.end()) return false;
        if (!itemField) return true;
        const auto& items = items_of(*track);
        return target_item_ && std::any_of(items.begin(), items.end(),
                                           [&](const auto& i) { return i.id == *target_item_; });
    }

    std::optional<std::string> track_id_, item_id_;
    std::optional<std::string> target_track_, target_item_;
    QMap<QString, ButtonRow*> track_rows_;
    ButtonRows* track_list_ = nullptr;
    QPushButton* add_track_ = nullptr;
    QPushButton* earlier_ = nullptr;
    QPushButton* later_ = nullptr;
    QLineEdit* track_name_ = nullptr;
    QCheckBox* mute_ = nullptr;
    QCheckBox* solo_ = nullptr;
    QPushButton* apply_track_ = nullptr;
};

}  // namespace talvenor

// The track part of the music and audio editors' side panels: the track
// list with Add, Earlier and Later, the name field, and Mute and Solo. Both
// kinds name their widgets the same way under their own prefix.
#pragma once

#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace talvenor {

class ButtonRows;
class PropertyBuffer;

// A side panel beside the editor's canvas: a vertical scroll area that never
// scrolls sideways, holding `content` laid out by `layout`.
struct SidePanel {
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* layout = nullptr;
};
SidePanel add_side_panel(QWidget* parent, int minimum_width, int maximum_width);

struct TrackPanel {
    ButtonRows* list = nullptr;
    QPushButton* add = nullptr;
    QPushButton* earlier = nullptr;
    QPushButton* later = nullptr;
    QLineEdit* name = nullptr;
    QCheckBox* mute = nullptr;
    QCheckBox* solo = nullptr;
};

// The list, its buttons and the name field, under `heading`; the name joins
// the property group `group` of `props`.
TrackPanel add_track_list(QWidget* side, QVBoxLayout* layout, const QString& prefix,
                          const QString& heading, PropertyBuffer& props, int group);
// The Mute and Solo row, also joining the group.
void add_track_flags(TrackPanel& panel, QWidget* side, QVBoxLayout* layout, const QString& prefix,
                     PropertyBuffer& props, int group);

}  // namespace talvenor

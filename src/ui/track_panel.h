// The track part of the music and audio editors' side panels: the track
// list with Add, Earlier and Later, the name field, and Mute and Solo. Both
// kinds name their widgets the same way under their own prefix.
#pragma once

#include <QList>
#include <QString>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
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

// An editor's body: a splitter with the canvas column on the left (a ruler
// above a scroll area holding the canvas, which keeps its own size) and a
// side panel on the right.
struct EditorBody {
    QSplitter* splitter = nullptr;
    QScrollArea* scroll = nullptr;
    SidePanel side;
};
// `ruler` makes the ruler for the scroll area inside the column widget.
EditorBody add_editor_body(QWidget* owner, QWidget* canvas, const QString& scroll_name,
                           const std::function<QWidget*(QScrollArea*, QWidget*)>& ruler,
                           int side_minimum, int side_maximum);
// Ends the side panel and puts the body into `outer` with its first sizes.
void finish_editor_body(const EditorBody& body, QVBoxLayout* outer, const QList<int>& sizes);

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

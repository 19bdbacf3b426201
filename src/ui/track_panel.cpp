/*
 * Builds the widgets the editors share: a splitter with a canvas column and a side panel, and the
 * track controls placed in such a panel. The body takes two steps: add_editor_body creates it, the
 * caller fills body.side.layout, and finish_editor_body closes the panel and mounts it. The track
 * controls also come in two calls on one TrackPanel, which leaves room for the caller's own fields
 * between the name and the flags. The name and both flags are registered with the PropertyBuffer
 * as they are created.
 */
#include "ui/track_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "shell/button_rows.h"
#include "shell/flow_layout.h"
#include "shell/i18n_widgets.h"
#include "ui/property_buffer.h"

namespace talvenor {

SidePanel add_side_panel(QWidget* parent, int minimum_width, int maximum_width) {
    SidePanel p;
    p.scroll = new QScrollArea(parent);
    // The content follows the width of the viewport. With the horizontal bar off, a child whose
    // minimum width exceeds the panel is cut off, so rows in here should wrap or shrink.
    p.scroll->setWidgetResizable(true);
    p.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    p.scroll->setMinimumWidth(minimum_width);
    p.scroll->setMaximumWidth(maximum_width);
    // Created without a parent: it belongs to nobody until setWidget hands it to the scroll area,
    // which finish_editor_body does for an editor body.
    p.content = new QWidget;
    p.layout = new QVBoxLayout(p.content);
    p.layout->setContentsMargins(9, 0, 0, 0);
    return p;
}

EditorBody add_editor_body(QWidget* owner, QWidget* canvas, const QString& scroll_name,
                           const std::function<QWidget*(QScrollArea*, QWidget*)>& ruler,
                           int side_minimum, int side_maximum) {
    EditorBody body;
    body.splitter = new QSplitter(Qt::Horizontal, owner);
    auto* left = new QWidget(body.splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    body.scroll = new QScrollArea(left);
    body.scroll->setObjectName(scroll_name);
    body.scroll->setWidget(canvas);
    body.scroll->setWidgetResizable(false);
    // The ruler callback runs once the scroll area holds the canvas, so it can use both. The
    // column layout, not the order of creation, puts the ruler on top.
    leftLayout->addWidget(ruler(body.scroll, left));
    leftLayout->addWidget(body.scroll, 1);
    body.splitter->addWidget(left);
    body.side = add_side_panel(body.splitter, side_minimum, side_maximum);
    return body;
}

void finish_editor_body(const EditorBody& body, QVBoxLayout* outer, const QList<int>& sizes) {
    // The stretch packs the caller's widgets at the top, so anything added to the panel after this
    // call would land below the gap.
    body.side.layout->addStretch(1);
    body.side.scroll->setWidget(body.side.content);
    body.splitter->addWidget(body.side.scroll);
    // Index 0 is the canvas column and index 1 the side panel. When the window grows, the extra
    // width goes to the canvas. The sizes list follows the same order.
    body.splitter->setStretchFactor(0, 1);
    body.splitter->setStretchFactor(1, 0);
    body.splitter->setSizes(sizes);
    outer->addWidget(body.splitter, 1);
}

// Returns with mute and solo still null; add_track_flags sets them. A prefix "ab" gives object
// names such as "abTracks", "abAddTrack" and "ab_track_name".
TrackPanel add_track_list(QWidget* side, QVBoxLayout* layout, const QString& prefix,
                          const QString& heading, PropertyBuffer& props, int group) {
    TrackPanel p;
    layout->addWidget(wrapped_label(side, heading));
    p.list = new ButtonRows(side);
    p.list->setObjectName(prefix + QStringLiteral("Tracks"));
    p.list->setMinimumHeight(80);
    p.list->setMaximumHeight(160);
    layout->addWidget(p.list);
    // Three buttons share a narrow panel: they wrap rather than cut their text.
    auto* buttons = new FlowLayout;
    // The buttons appear in the row in the order of the calls to this helper.
    const auto make = [side, buttons](const QString& source, const QString& name) {
        auto* b = new QPushButton(side);
        b->setObjectName(name);
        bind_text(b, source);
        buttons->addWidget(b);
        return b;
    };
    p.add = make(QStringLiteral("트랙 추가"), prefix + QStringLiteral("AddTrack"));
    p.earlier = make(QStringLiteral("앞으로"), prefix + QStringLiteral("Earlier"));
    p.later = make(QStringLiteral("뒤로"), prefix + QStringLiteral("Later"));
    layout->addLayout(buttons);
    p.name = new QLineEdit(side);
    p.name->setObjectName(prefix + QStringLiteral("_track_name"));
    p.name->setMaxLength(160);
    bind_text(p.name, QStringLiteral("트랙 이름"), kSetAccessibleName);
    layout->addWidget(p.name);
    // The property name has no prefix, unlike the widget's object name, so code that looks up
    // fields uses "track_name" whatever the editor.
    props.add_text(QStringLiteral("track_name"), group, p.name);
    return p;
}

// Completes the panel returned by add_track_list, and registers both boxes in the group it is
// given; pass the same group as there if one Apply button is to commit them together.
void add_track_flags(TrackPanel& p, QWidget* side, QVBoxLayout* layout, const QString& prefix,
                     PropertyBuffer& props, int group) {
    auto* flags = new QHBoxLayout;
    p.mute = new QCheckBox(side);
    p.mute->setObjectName(prefix + QStringLiteral("_mute"));
    bind_text(p.mute, QStringLiteral("음소거"));
    p.solo = new QCheckBox(side);
    p.solo->setObjectName(prefix + QStringLiteral("_solo"));
    bind_text(p.solo, QStringLiteral("솔로"));
    flags->addWidget(p.mute);
    flags->addWidget(p.solo);
    flags->addStretch(1);
    layout->addLayout(flags);
    props.add_check(QStringLiteral("mute"), group, p.mute);
    props.add_check(QStringLiteral("solo"), group, p.solo);
}

}  // namespace talvenor

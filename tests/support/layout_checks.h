// What a person sees of a window: texts cut off where they are shown, and
// controls out of reach.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>
#include <algorithm>

#include "shell/button_rows.h"

namespace talvenor::test {

// The visible texts in `root` that do not fit where they are shown: labels
// that do not wrap, and buttons narrower than their text. Widgets scrolled
// out of sight are skipped (scrolling reaches them whole).
inline QStringList clipped_texts(QWidget* root) {
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->visibleRegion().isEmpty()) continue;
        QString text;
        int need = 0, room = 0;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap() || label->text().isEmpty() ||
                label->textFormat() == Qt::RichText ||
                qobject_cast<ButtonRow*>(label->parentWidget()))
                continue;
            text = label->text();
            for (const QString& line : text.split(QLatin1Char('\n')))
                need = std::max(need, label->fontMetrics().horizontalAdvance(line));
            room = label->contentsRect().width() - 2 * label->margin();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty() || qobject_cast<ButtonRow*>(button)) continue;
            text = button->text();
            need = button->sizeHint().width();
            room = button->width();
        } else {
            continue;
        }
        // A parent that cuts the widget off cuts its text too.
        room = std::min(room, w->visibleRegion().boundingRect().width());
        if (need > room)
            out << QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                       .arg(w->objectName(), text)
                       .arg(need)
                       .arg(room);
    }
    return out;
}
// Scrolls every scroll area around `w` to it, as a person would, and says
// what keeps it out of reach: hidden, disabled, or cut off by the window.
inline QString reach(QWidget* w) {
    if (!w) return QStringLiteral("missing");
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(p))
            if (scroll->widget() && scroll->widget()->isAncestorOf(w))
                scroll->ensureWidgetVisible(w, 0, 0);
    if (!w->isVisible()) return w->objectName() + QStringLiteral(" is hidden");
    if (!w->isEnabled()) return w->objectName() + QStringLiteral(" is disabled");
    const QRect shown = w->visibleRegion().boundingRect();
    if (shown.width() < std::min(w->width(), 16) || shown.height() < std::min(w->height(), 8))
        return QStringLiteral("%1 shows %2x%3 of %4x%5")
            .arg(w->objectName())
            .arg(shown.width())
            .arg(shown.height())
            .arg(w->width())
            .arg(w->height());
    return {};
}

}  // namespace talvenor::test

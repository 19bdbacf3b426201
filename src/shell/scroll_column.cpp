/*
 * Nests a scroll area and a content widget inside the owner and returns the innermost layout; Qt
 * parenting owns all of them, so the caller deletes nothing.
 */
#include "shell/scroll_column.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace talvenor {

QVBoxLayout* scrolling_column(QWidget* owner, const QString& name) {
    auto* page = new QVBoxLayout(owner);
    page->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(owner);
    scroll->setObjectName(name);
    // Content follows the viewport's width, which matters as there is no horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    page->addWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 8, 10, 8);
    return column;
}

}  // namespace talvenor

/*
 * Wraps items onto lines, measuring and placing them in the same pass, arrange. heightForWidth
 * runs it without moving anything and setGeometry runs it with the real rectangle, so the height
 * promised matches the lines placed. Items that report themselves empty, such as hidden widgets,
 * take no room and no spacing. The layout owns the items added to it until takeAt hands them back.
 */
#include "shell/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace talvenor {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    // The widest single item: anything narrower would cut it.
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Everything on one line.
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    return {width + std::max(shown - 1, 0) * spacing_ + m.left() + m.right(),
            height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), lineHeight = 0;
    QList<std::pair<QLayoutItem*, QRect>> line;  // placed once the line is known
    // right() is the last covered pixel, hence the ones: a 96-wide line in a 100-wide area at 0
    // ends at 95 and moves by 100 - 95 - 1 = 4.
    const auto finish = [&] {
        // Right-aligned lines move by the room left at their end.
        const int shift =
            right_ && !line.isEmpty() ? area.right() + 1 - line.back().second.right() - 1 : 0;
        if (place)
            for (const auto& [item, box] : line) item->setGeometry(box.translated(shift, 0));
        line.clear();
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // The first item of a line does not wrap, however wide; it is cut to the area instead.
        // With width 100 and spacing 6, items of 60 and 30 end at 96 and a following 20 starts a
        // new line.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            finish();
            x = area.x();
            y += lineHeight + spacing_;
            lineHeight = 0;
        }
        line.append({item, QRect(QPoint(x, y),
                                 QSize(std::min(hint.width(), area.width()), hint.height()))});
        x += hint.width() + spacing_;
        lineHeight = std::max(lineHeight, hint.height());
    }
    finish();
    // y began below the top margin, so only the bottom one is added.
    return y + lineHeight - rect.y() + contentsMargins().bottom();
}

}  // namespace talvenor

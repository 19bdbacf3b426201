/*
 * Makes two passes over a row list: the first drops rows whose key has vanished, the second finds
 * or creates the row for each wanted key and puts it in place.
 */
#include "ui/keyed_rows.h"

#include <QSet>

#include "shell/button_rows.h"

namespace talvenor {

void refresh_keyed_rows(ButtonRows* list, QMap<QString, ButtonRow*>& rows,
                        const std::vector<KeyedRow>& wanted) {
    QSet<QString> alive;
    for (const KeyedRow& w : wanted) alive.insert(w.key);
    for (auto it = rows.begin(); it != rows.end();) {
        if (alive.contains(it.key())) {
            ++it;
            continue;
        }
        list->removeItem(it.value());
        // erase returns the next iterator, so only the keeping branch advances by hand.
        it = rows.erase(it);
    }
    for (int position = 0; position < int(wanted.size()); ++position) {
        const KeyedRow& w = wanted[std::size_t(position)];
        // operator[] inserts a null pointer for an unknown key, which is how a new row is
        // recognised.
        ButtonRow*& row = rows[w.key];
        if (!row) {
            row = new ButtonRow;
            row->setData(0, Qt::UserRole, w.key);
        }
        if (row->text(0) != w.text) row->setText(0, w.text);
        const QString tip = w.tip.isEmpty() ? w.key : w.tip;
        if (row->toolTip(0) != tip) row->setToolTip(0, tip);
        // insertItem moves a row it already holds; it is never removed first.
        if (list->row(row) != position) list->insertItem(position, row);
    }
}

}  // namespace talvenor

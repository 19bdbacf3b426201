// One refresh for every list whose rows stand for identified things (tracks,
// frames, layers, sources): rows are reused by key, so focus and the current
// row survive any number of refreshes, and they move only by re-insertion.
// Removing a row deletes it later, so a row that merely moves must never be
// removed: anything still pointing at it would dangle one event-loop turn on.
#pragma once

#include <QMap>
#include <QString>
#include <vector>

namespace talvenor {

class ButtonRow;
class ButtonRows;

struct KeyedRow {
    QString key;
    QString text;
    QString tip;  // the key itself when empty
};

// Brings `list` to exactly `wanted`, in order; `rows` maps each key to its
// row and is updated. Rows whose key is gone are removed (and deleted later).
// The current row is left to the caller.
void refresh_keyed_rows(ButtonRows* list, QMap<QString, ButtonRow*>& rows,
                        const std::vector<KeyedRow>& wanted);

}  // namespace talvenor

/*
 * Takes a snapshot of input widgets and writes it back later, treating each one by its concrete
 * type. save replaces the previous snapshot, and restore leaves it in place, so it can run again.
 * Unsupported widgets are left out when saving, and widgets destroyed in between are passed over
 * when restoring. restore blocks no signals, so change handlers run unless the caller guards them.
 */
#include "ui/typed_input.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

namespace talvenor {

namespace {

// Searches the children because QAbstractSpinBox keeps its lineEdit() accessor protected.
QLineEdit* box_line(QWidget* w) {
    return qobject_cast<QAbstractSpinBox*>(w) ? w->findChild<QLineEdit*>() : nullptr;
}

}  // namespace

void TypedInputs::save(const std::vector<QWidget*>& widgets) {
    saved_.clear();
    for (QWidget* w : widgets) {
        Saved s;
        s.widget = w;
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            s.text = edit->text();
            s.cursor = edit->cursorPosition();
            if (edit->hasSelectedText()) {
                // With "bcd" selected in "abcdef", start is 1 and end is 4. A cursor at 1 gives
                // anchor 4, and restore calls setSelection(4, -3); a cursor at 4 gives anchor 1
                // and length 3.
                const int start = edit->selectionStart();
                const int end = start + edit->selectionLength();
                // The cursor sits at one end; the other end is the anchor.
                s.anchor = s.cursor == start ? end : start;
            }
        } else if (auto* box = qobject_cast<QSpinBox*>(w)) {
            s.value = box->value();
            s.text = box_line(w)->text();
        } else if (auto* box = qobject_cast<QDoubleSpinBox*>(w)) {
            s.value = box->value();
            s.text = box_line(w)->text();
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            s.value = check->isChecked();
        } else {
            continue;
        }
        saved_.push_back(s);
    }
}

void TypedInputs::restore() const {
    for (const Saved& s : saved_) {
        QWidget* w = s.widget.data();
        if (!w) continue;
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // setText clears the undo history and moves the cursor, so it is skipped when the text
            // is already right.
            if (edit->text() != s.text) edit->setText(s.text);
            if (s.anchor >= 0)
                // A negative length selects backwards, leaving the cursor at its start.
                edit->setSelection(s.anchor, s.cursor - s.anchor);
            else
                edit->setCursorPosition(s.cursor);
        } else if (auto* box = qobject_cast<QSpinBox*>(w)) {
            // The value goes first, because setValue rewrites the text. A box holding 40 whose
            // text had been emptied would otherwise show "40" again.
            box->setValue(s.value.toInt());
            box_line(w)->setText(s.text);
        } else if (auto* box = qobject_cast<QDoubleSpinBox*>(w)) {
            box->setValue(s.value.toDouble());
            box_line(w)->setText(s.text);
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            check->setChecked(s.value.toBool());
        }
    }
}

}  // namespace talvenor

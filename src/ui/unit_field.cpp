/*
 * Provides a decimal box that trims trailing zeros and accepts its special text as typed input,
 * and a link that shows one box's value in another box under a different unit. The link converts
 * in both directions through conversion_. It sets syncing_ around its own writes, so the signal
 * they raise does not come back as a new edit.
 */
#include "ui/unit_field.h"

#include <QLocale>
#include <QSpinBox>

namespace talvenor {

UnitBox::UnitBox(QWidget* parent) : QDoubleSpinBox(parent) {
    setKeyboardTracking(true);
}

QString UnitBox::textFromValue(double value) const {
    const QLocale l = locale();
    QString text = l.toString(value, 'f', decimals());
    if (!isGroupSeparatorShown()) text.remove(l.groupSeparator());
    const int point = text.indexOf(l.decimalPoint());
    // Without a decimal point the zeros are significant, so 100 stays "100". Otherwise, with three
    // decimals, "2.500" becomes "2.5", and "2.000" becomes "2.0" if minimum_decimals_ is 1 or "2"
    // if it is 0.
    if (point < 0) return text;
    int keep = text.size();
    while (keep > point + 1 + minimum_decimals_ && text.at(keep - 1) == QLatin1Char('0')) --keep;
    if (keep == point + 1) keep = point;
    return text.left(keep);
}

// With the special text "Off", typing "of" matches as a beginning but not as a whole, and "OFF"
// matches both ways. Empty input is ruled out because every text starts with the empty string.
bool UnitBox::names_special(const QString& text, bool whole) const {
    const auto bare = [this](QString t) {
        if (!suffix().isEmpty() && t.endsWith(suffix())) t.chop(suffix().size());
        return t.trimmed();
    };
    const QString special = bare(specialValueText());
    const QString typed = bare(text);
    if (special.isEmpty() || typed.isEmpty()) return false;
    return whole ? typed.compare(special, Qt::CaseInsensitive) == 0
                 : special.startsWith(typed, Qt::CaseInsensitive);
}

QValidator::State UnitBox::validate(QString& input, int& pos) const {
    if (names_special(input, true)) return QValidator::Acceptable;
    const QValidator::State number = QDoubleSpinBox::validate(input, pos);
    // Invalid would block the keystroke, so the beginning of the special text counts as unfinished
    // input instead.
    if (number == QValidator::Invalid && names_special(input, false))
        return QValidator::Intermediate;
    return number;
}

double UnitBox::valueFromText(const QString& text) const {
    // Qt shows the special text in place of the minimum, so typing it has to give the minimum
    // back.
    if (names_special(text, true)) return minimum();
    return QDoubleSpinBox::valueFromText(text);
}

UnitLink::UnitLink(QAbstractSpinBox* stored, QDoubleSpinBox* shown, UnitConversion conversion,
                   std::function<bool()> quiet)
    : QObject(shown),
      stored_(stored),
      shown_(shown),
      conversion_(std::move(conversion)),
      quiet_(std::move(quiet)) {
    const auto follow = [this] {
        if (!syncing_) show_stored();
    };
    if (auto* whole = qobject_cast<QSpinBox*>(stored))
        connect(whole, &QSpinBox::valueChanged, this, follow);
    else if (auto* decimal = qobject_cast<QDoubleSpinBox*>(stored))
        connect(decimal, &QDoubleSpinBox::valueChanged, this, follow);
    connect(shown, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        // Edits made while quiet_() is true stay in the shown box, and a value that conversion_
        // cannot convert leaves the stored one as it was.
        if (syncing_ || quiet_()) return;
        if (const auto s = conversion_.stored(value)) set_stored(*s);
    });
    show_stored();
}

// The stored box must be a QSpinBox or a QDoubleSpinBox, since the cast below is unchecked.
double UnitLink::stored_value() const {
    if (auto* whole = qobject_cast<QSpinBox*>(stored_)) return whole->value();
    return static_cast<QDoubleSpinBox*>(stored_)->value();
}

void UnitLink::set_stored(double value) {
    syncing_ = true;
    if (auto* whole = qobject_cast<QSpinBox*>(stored_))
        whole->setValue(int(value));
    else
        static_cast<QDoubleSpinBox*>(stored_)->setValue(value);
    syncing_ = false;
}

// The shown box rounds to its own decimals. Without syncing_ that rounded number would be
// converted back and could change the stored value.
void UnitLink::show_stored() {
    syncing_ = true;
    shown_->setValue(conversion_.shown(stored_value()));
    syncing_ = false;
}

}  // namespace talvenor

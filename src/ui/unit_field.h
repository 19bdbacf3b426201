// A second box beside a stored value's box that shows the same value in the
// unit people think in: seconds beside samples, dB beside a linear gain, BPM
// beside microseconds per quarter note. Typing in either updates the other;
// operations only ever read the stored value's box, so what a document holds
// stays in its own unit and an untouched value is never rewritten.
#pragma once

#include <QDoubleSpinBox>
#include <QObject>
#include <functional>
#include <optional>

class QAbstractSpinBox;

namespace talvenor {

// A decimal box that drops trailing zeros past `minimum_decimals` ("1.00",
// "0.125", "120" rather than "1.000000" or "120.00"), and shows its special
// text, when it has one, at its minimum; the special text can be typed.
class UnitBox : public QDoubleSpinBox {
    Q_OBJECT
  public:
    explicit UnitBox(QWidget* parent = nullptr);
    void set_minimum_decimals(int minimum) { minimum_decimals_ = minimum; }
    QString text_of(double value) const { return textFromValue(value); }

    // The special text ("-inf dB") can be typed, with or without the suffix.
    QValidator::State validate(QString& input, int& pos) const override;
    double valueFromText(const QString& text) const override;

  protected:
    QString textFromValue(double value) const override;

  private:
    // Whether text spells the special text (whole) or begins it.
    bool names_special(const QString& text, bool whole) const;

    int minimum_decimals_ = 0;
};

struct UnitConversion {
    std::function<double(double stored)> shown;
    // Nothing when the shown value has no stored counterpart.
    std::function<std::optional<double>(double shown)> stored;
};

class UnitLink : public QObject {
    Q_OBJECT
  public:
    // `quiet` is true while the owner writes values itself (rendering,
    // restoring typed input): the shown box then follows the stored one but
    // never writes back, so a restored raw text is not overwritten.
    UnitLink(QAbstractSpinBox* stored, QDoubleSpinBox* shown, UnitConversion conversion,
             std::function<bool()> quiet);
    // Shows the stored box's value again, for owners that set it with its
    // signals blocked.
    void show_stored();

  private:
    double stored_value() const;
    void set_stored(double value);

    QAbstractSpinBox* stored_;
    QDoubleSpinBox* shown_;
    UnitConversion conversion_;
    std::function<bool()> quiet_;
    bool syncing_ = false;
};

}  // namespace talvenor

// Typed but unapplied property values (a clip's gain, a note's duration) are
// part of an editor's draft: no refresh, language switch or selection change
// may lose them. The buffer keeps each field's value and, for number boxes,
// the raw text as typed, because a box puts its last valid value back the
// moment focus leaves it and only the raw text says the input was incomplete.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/json.h"
#include "shell/i18n.h"

class QAbstractSpinBox;
class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QObject;
class QPushButton;
class QSpinBox;

namespace talvenor {

// A field value as JSON: booleans, whole numbers, decimals or text.
Json variant_json(const QVariant& value);

class PropertyBuffer {
  public:
    enum class Kind { Int, Double, Text, Check };
    struct Field {
        QString name;
        int group = 0;  // the set of fields one Apply button commits
        Kind kind = Kind::Text;
        QSpinBox* number = nullptr;
        QDoubleSpinBox* decimal = nullptr;
        QLineEdit* text = nullptr;
        QCheckBox* check = nullptr;
        // Names the field in the message that says which values it takes.
        QString range_label;
        // The line edit that holds the typed text (a box's own, or the text field).
        QLineEdit* line() const;
        QAbstractSpinBox* box() const;
    };
    struct Entry {
        QVariant value;
        QString text;  // a number box's raw text, as typed
    };

    void add_int(const QString& name, int group, QSpinBox* box);
    void add_double(const QString& name, int group, QDoubleSpinBox* box);
    void add_text(const QString& name, int group, QLineEdit* edit);
    void add_check(const QString& name, int group, QCheckBox* check);

    const std::vector<Field>& fields() const { return fields_; }
    const Field* field(const QString& name) const;

    // Calls `on_input(field)` whenever the person changes a field.
    void connect_inputs(QObject* context, const std::function<void(const Field&)>& on_input) const;

    // The value as the person sees it: a box's raw text first, since its value
    // lags behind text written back after a render.
    static QVariant value_of(const Field& field);

    void capture(const Field& field);
    // Writes every buffered value back into its widget; callers guard their
    // own change handlers while this runs.
    void restore() const;
    // {name: {"value": …, "text": raw box text}} of the buffered inputs.
    Json to_json() const;

    bool empty() const { return entries_.empty(); }
    int size() const { return int(entries_.size()); }
    bool contains(const QString& name) const { return entries_.count(name) != 0; }
    void clear() { entries_.clear(); }
    bool holds_group(int group) const;
    QStringList names_in(int group) const;
    void erase_group(int group);

    // Whether every number box of the group holds complete input, judged on
    // the buffered raw text rather than on what the box shows now.
    bool complete(int group) const;
    // For the first number box of the group whose input is incomplete and
    // which has a range label: "{field}: enter a value from {minimum} to
    // {maximum}." Nothing when no such box is incomplete.
    std::optional<LocalizedText> range_message(int group) const;
    void set_range_label(const QString& name, const QString& label_source);

    // Remembers what each widget shows after a render, so a value the person
    // did not touch is never sent back as a change.
    void take_baseline();
    // Whether applying the field changes the document's `current` value.
    bool changed(const Field& field, const QVariant& current) const;

    // Apply buttons: reachable with Tab but never take focus on a click, so
    // the box being typed in keeps its raw text until the click is judged.
    static void keep_focus_on_click(std::initializer_list<QPushButton*> buttons);

  private:
    bool field_complete(const Field& field) const;

    std::vector<Field> fields_;
    std::map<QString, Entry> entries_;
    std::map<QString, QVariant> baseline_;
};

}  // namespace talvenor

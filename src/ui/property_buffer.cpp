/*
 * Tracks a set of form inputs by name and group, and keeps edits that have not been applied yet.
 * The add_ methods fill fields_, which connect_inputs then walks once, so inputs must be
 * registered before it is called. capture copies an input's state into entries_, from where
 * restore writes it back to the widgets and to_json exports it. Validation prefers the captured
 * text to the live one, while baseline_ separately records the values against which changed()
 * detects an edit.
 */
#include "ui/property_buffer.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QValidator>

#include "ui/unit_field.h"

namespace talvenor {

// Int is widened to 64 bits, and types without a case go through toString, so an invalid variant
// becomes an empty string.
Json variant_json(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
            return v.toLongLong();
        case QMetaType::Double:
            return v.toDouble();
        default:
            return v.toString().toStdString();
    }
}

QLineEdit* PropertyBuffer::Field::line() const {
    // The spin box's lineEdit() accessor is protected, so its editor is looked up as a child
    // widget. A check field ends up with null.
    if (number) return number->findChild<QLineEdit*>();
    if (decimal) return decimal->findChild<QLineEdit*>();
    return text;
}

QAbstractSpinBox* PropertyBuffer::Field::box() const {
    if (number) return number;
    return decimal;
}

void PropertyBuffer::add_int(const QString& name, int group, QSpinBox* box) {
    // The widget pointers not set here stay null, and line() and box() rely on that to tell the
    // kinds apart.
    Field f{name, group, Kind::Int};
    f.number = box;
    fields_.push_back(f);
}

void PropertyBuffer::add_double(const QString& name, int group, QDoubleSpinBox* box) {
    Field f{name, group, Kind::Double};
    f.decimal = box;
    fields_.push_back(f);
}

void PropertyBuffer::add_text(const QString& name, int group, QLineEdit* edit) {
    Field f{name, group, Kind::Text};
    f.text = edit;
    fields_.push_back(f);
}

void PropertyBuffer::add_check(const QString& name, int group, QCheckBox* check) {
    Field f{name, group, Kind::Check};
    f.check = check;
    fields_.push_back(f);
}

const PropertyBuffer::Field* PropertyBuffer::field(const QString& name) const {
    for (const Field& f : fields_)
        if (f.name == name) return &f;
    return nullptr;
}

void PropertyBuffer::connect_inputs(QObject* context,
                                    const std::function<void(const Field&)>& on_input) const {
    for (const Field& f : fields_) {
        const QString name = f.name;
        // Captures the name and looks the field up when the signal fires, so no pointer into
        // fields_ is held. The buffer itself must outlive these connections.
        const auto changed = [this, name, on_input] {
            if (const Field* fld = field(name)) on_input(*fld);
        };
        switch (f.kind) {
            case Kind::Int:
                QObject::connect(f.number, &QSpinBox::valueChanged, context, changed);
                // valueChanged covers stepping and setValue, while textEdited also reports typing
                // that is not yet a valid number. One keystroke can therefore call on_input twice.
                QObject::connect(f.line(), &QLineEdit::textEdited, context, changed);
                break;
            case Kind::Double:
                QObject::connect(f.decimal, &QDoubleSpinBox::valueChanged, context, changed);
                QObject::connect(f.line(), &QLineEdit::textEdited, context, changed);
                break;
            case Kind::Text:
                QObject::connect(f.text, &QLineEdit::textEdited, context, changed);
                break;
            case Kind::Check:
                QObject::connect(f.check, &QCheckBox::toggled, context, changed);
                break;
        }
    }
}

// Parses the displayed text first, so digits typed but not yet committed count: with a maximum of
// 100, a typed 250 is returned as 250. Text that does not parse, such as an empty editor, falls
// back to the box's last value.
QVariant PropertyBuffer::value_of(const Field& f) {
    bool ok = false;
    switch (f.kind) {
        case Kind::Int: {
            const int v = f.number->locale().toInt(f.number->cleanText(), &ok);
            return ok ? v : f.number->value();
        }
        case Kind::Double: {
            const double v = f.decimal->locale().toDouble(f.decimal->cleanText(), &ok);
            return ok ? v : f.decimal->value();
        }
        case Kind::Text:
            return f.text->text();
        case Kind::Check:
            return f.check->isChecked();
    }
    return {};
}

void PropertyBuffer::capture(const Field& f) {
    Entry entry;
    entry.value = value_of(f);
    // The raw editor text is kept beside the value so that half-typed or out-of-range input
    // survives a restore.
    if (f.kind == Kind::Int || f.kind == Kind::Double) entry.text = f.line()->text();
    entries_[f.name] = entry;
}

// For numbers the order matters, because setValue clamps and rewrites the editor: a captured 250
// in a box with maximum 100 first shows 100, then setText brings back "250". setValue and
// setChecked emit their signals when the state changes, so connected handlers can run in the
// middle of this loop.
void PropertyBuffer::restore() const {
    for (const auto& [name, entry] : entries_) {
        const Field* f = field(name);
        if (!f) continue;
        switch (f->kind) {
            case Kind::Int:
                f->number->setValue(entry.value.toInt());
                f->line()->setText(entry.text);
                break;
            case Kind::Double:
                f->decimal->setValue(entry.value.toDouble());
                f->line()->setText(entry.text);
                break;
            case Kind::Text:
                // setText moves the cursor to the end even when the text is the same, so equal
                // text is left alone.
                if (f->text->text() != entry.value.toString())
                    f->text->setText(entry.value.toString());
                break;
            case Kind::Check:
                f->check->setChecked(entry.value.toBool());
                break;
        }
    }
}

Json PropertyBuffer::to_json() const {
    Json out = Json::object();
    for (const auto& [name, entry] : entries_) {
        Json e{{"value", variant_json(entry.value)}};
        // An Int entry of 12 is written as {"value": 12, "text": "12"}; text and check entries
        // carry just the value.
        if (const Field* f = field(name); f && (f->kind == Kind::Int || f->kind == Kind::Double))
            e["text"] = entry.text.toStdString();
        out[name.toStdString()] = e;
    }
    return out;
}

bool PropertyBuffer::holds_group(int group) const {
    for (const auto& [name, entry] : entries_)
        if (const Field* f = field(name); f && f->group == group) return true;
    return false;
}

QStringList PropertyBuffer::names_in(int group) const {
    QStringList names;
    for (const Field& f : fields_)
        if (f.group == group) names << f.name;
    return names;
}

void PropertyBuffer::erase_group(int group) {
    // Walks the registered names rather than entries_, so nothing is erased from a map being
    // iterated; names without an entry are no-ops. The baseline is kept.
    for (const QString& n : names_in(group)) entries_.erase(n);
}

// Inputs without a spin box count as complete. Intermediate text does not: with a range of 10 to
// 100, "1" could still become valid but is reported as incomplete.
bool PropertyBuffer::field_complete(const Field& f) const {
    QAbstractSpinBox* box = f.box();
    if (!box) return true;
    QString text = f.line()->text();
    if (const auto it = entries_.find(f.name); it != entries_.end()) text = it->second.text;
    int pos = 0;
    return box->validate(text, pos) == QValidator::Acceptable;
}

bool PropertyBuffer::complete(int group) const {
    for (const Field& f : fields_)
        if (f.group == group && !field_complete(f)) return false;
    return true;
}

std::optional<LocalizedText> PropertyBuffer::range_message(int group) const {
    for (const Field& f : fields_) {
        // Reports the first incomplete field in registration order. Fields without a label are
        // skipped, so complete() can be false while no message is returned.
        if (f.group != group || f.range_label.isEmpty() || field_complete(f)) continue;
        QString low, high;
        if (f.number) {
            low = QString::number(f.number->minimum());
            high = QString::number(f.number->maximum());
        } else if (auto* unit = qobject_cast<const UnitBox*>(f.decimal)) {
            // A spin box shows its special text in place of the minimum, so the message names the
            // lower bound the same way.
            low = unit->specialValueText().isEmpty()
                      ? unit->text_of(unit->minimum()) + unit->suffix()
                      : unit->specialValueText();
            high = unit->text_of(unit->maximum()) + unit->suffix();
        } else {
            // decimal is non-null here: field_complete accepts every field without a spin box, and
            // number was ruled out above.
            low = f.decimal->locale().toString(f.decimal->minimum(), 'f', f.decimal->decimals());
            high = f.decimal->locale().toString(f.decimal->maximum(), 'f', f.decimal->decimals());
        }
        return talvenor::tr(
            QStringLiteral("{field}: {minimum}–{maximum} 사이의 값을 입력하세요."),
            {{"field", talvenor::tr(f.range_label)}, {"minimum", low}, {"maximum", high}});
    }
    return std::nullopt;
}

void PropertyBuffer::set_range_label(const QString& name, const QString& label_source) {
    // Keeps the untranslated source text, since range_message translates it each time a message is
    // built.
    for (Field& f : fields_)
        if (f.name == name) f.range_label = label_source;
}

void PropertyBuffer::take_baseline() {
    baseline_.clear();
    for (const Field& f : fields_) baseline_[f.name] = value_of(f);
}

// An untouched input does not count as changed when the outside value moves: with baseline 10,
// input 10 and current 12 the result is false. Once touched, or without a baseline, it is compared
// with current, and an invalid current gives false.
bool PropertyBuffer::changed(const Field& f, const QVariant& current) const {
    const QVariant value = value_of(f);
    const bool touched = contains(f.name) || [&] {
        const auto it = baseline_.find(f.name);
        return it == baseline_.end() || it->second != value;
    }();
    return touched && current.isValid() && value != current;
}

void PropertyBuffer::keep_focus_on_click(std::initializer_list<QPushButton*> buttons) {
    // Clicking such a button leaves focus in the input being edited, while Tab can still reach the
    // button.
    for (QPushButton* b : buttons) b->setFocusPolicy(Qt::TabFocus);
}

}  // namespace talvenor

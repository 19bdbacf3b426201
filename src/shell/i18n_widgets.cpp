/*
 * Keeps the source and values of each bound text in one process-wide table, so that the text can
 * be rendered again after a language switch. bind_text_object() fills the table and shows the text
 * at once; retranslate() walks an object tree and replays the entries it finds. Since tr() renders
 * in the current language, the switch has to come before retranslate().
 */
#include "shell/i18n_widgets.h"

#include <QHash>
#include <QLabel>
#include <QVariant>
#include <map>

namespace talvenor {

namespace {

struct Binding {
    QString source;
    MessageArgs args;
};

// Keyed weakly: a destroyed object's entry is removed by its destroyed() signal.
QHash<QObject*, std::map<QByteArray, Binding>>& table() {
    static QHash<QObject*, std::map<QByteArray, Binding>> t;
    return t;
}

// Setter name -> the Qt property it writes ("setText" -> "text").
QByteArray property_for(const QByteArray& setter) {
    // "setToolTip" gives "toolTip"; a name without the prefix, or a bare "set", comes back
    // unchanged.
    if (setter.startsWith("set") && setter.size() > 3) {
        QByteArray p = setter.mid(3);
        p[0] = static_cast<char>(QChar::toLower(static_cast<char16_t>(p[0])));
        return p;
    }
    return setter;
}

bool apply(QObject* object, const QByteArray& setter, const Binding& b) {
    const QString text = tr(b.source, b.args).text();
    return object->setProperty(property_for(setter).constData(), text);
}

}  // namespace

QObject* bind_text_object(QObject* object, const QString& source, const char* setter,
                          const MessageArgs& args) {
    if (!object) return object;
    const QByteArray name(setter ? setter : kSetText);
    auto& t = table();
    // Tested before t[object] creates the entry, so an object gets one destroyed() connection
    // however many setters it binds.
    if (!t.contains(object))
        QObject::connect(object, &QObject::destroyed, [object] { table().remove(object); });
    Binding b{source, args};
    t[object][name] = b;
    object->setProperty(QByteArray("_talvenor_i18n_" + name).constData(), source);
    apply(object, name, b);
    return object;
}

void retranslate(QObject* root) {
    if (!root) return;
    // findChildren() returns descendants only, so root is put in by hand.
    QList<QObject*> objects{root};
    objects += root->findChildren<QObject*>();
    for (QObject* o : objects) {
        auto it = table().find(o);
        if (it == table().end()) continue;
        const auto bindings = it.value();  // copy: a setter may rebind
        for (const auto& [setter, b] : bindings) apply(o, setter, b);
    }
}

int bound_object_count() {
    return static_cast<int>(table().size());
}

QLabel* wrapped_label(QWidget* parent, const QString& source) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // An unbound label has no table entry, so retranslate() leaves its text alone.
    if (!source.isEmpty()) bind_text(label, source);
    return label;
}

}  // namespace talvenor

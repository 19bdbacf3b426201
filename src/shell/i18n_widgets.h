// Binding widget texts to catalogue messages so that a language switch can
// refresh them in place, without recreating any widget.
#pragma once

#include <QObject>
#include <QString>

#include "shell/i18n.h"

class QLabel;
class QWidget;

namespace talvenor {

// Names of the text setters a binding may use.
inline const char* const kSetText = "setText";
inline const char* const kSetPlaceholderText = "setPlaceholderText";
inline const char* const kSetToolTip = "setToolTip";
inline const char* const kSetWindowTitle = "setWindowTitle";
inline const char* const kSetTitle = "setTitle";
inline const char* const kSetStatusTip = "setStatusTip";
inline const char* const kSetAccessibleName = "setAccessibleName";
inline const char* const kSetAccessibleDescription = "setAccessibleDescription";

// Records the binding, stores the source as the dynamic property
// "_talvenor_i18n_<setter>", sets the text through the setter and returns the object.
template <typename T>
T* bind_text(T* object, const QString& source, const char* setter = kSetText,
             const MessageArgs& args = {});

QObject* bind_text_object(QObject* object, const QString& source, const char* setter,
                          const MessageArgs& args);

// A word-wrapped plain-text label, bound to `source` unless that is empty
// (a label whose text the code sets).
QLabel* wrapped_label(QWidget* parent, const QString& source = {});

// Re-applies every binding of root and of every object below it.
void retranslate(QObject* root);

// Number of objects that carry bindings (diagnostics and tests).
int bound_object_count();

template <typename T>
T* bind_text(T* object, const QString& source, const char* setter, const MessageArgs& args) {
    bind_text_object(object, source, setter, args);
    return object;
}

}  // namespace talvenor

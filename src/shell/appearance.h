// The three colour themes: token maps, the Qt palette, the interface font and
// the application style sheet, applied to the whole application at once without
// recreating any widget.
#pragma once

#include <QFont>
#include <QMap>
#include <QPalette>
#include <QString>
#include <QVariant>

#include "shell/theme_ids.h"

class QObject;

namespace talvenor {

using ThemeTokens = QMap<QString, QString>;  // token name -> "#rrggbb"

// A copy of the theme's 27 tokens (normalising the identifier first).
ThemeTokens theme_tokens(const QVariant& theme);
// Token names in their defined order.
const QStringList& theme_token_names();
QPalette palette(const QVariant& theme);
QString stylesheet(const QVariant& theme);
QFont interface_font();
// The theme recorded on the application ("paper" without one).
QString current_theme();
// target: the application or a root widget. Returns the identifier applied.
// Throws std::runtime_error("Create QApplication before applying a native theme")
// without an application.
QString apply_theme(QObject* target, const QVariant& theme);

// Registers the arrow icon resources once (idempotent).
void register_appearance_resources();

}  // namespace talvenor

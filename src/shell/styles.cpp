#include <QFile>
#include <QRegularExpression>

#include "shell/appearance.h"

namespace talvenor {

QString stylesheet(const QVariant& theme) {
    // The rule text is a resource with [token] placeholders; order matters, as a
    // later rule wins over an earlier one of equal specificity.
    static const QString templ = [] {
        QFile f(QStringLiteral(":/talvenor/appearance/stylesheet.qss"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    ThemeTokens tokens = theme_tokens(theme);
    tokens[QStringLiteral("theme_id")] = normalize_theme(theme);
    static const QRegularExpression placeholder(QStringLiteral("\\[([a-z_]+)\\]"));
    QString out;
    out.reserve(templ.size() + 1024);
    qsizetype last = 0;
    for (auto it = placeholder.globalMatch(templ); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(templ).mid(last, m.capturedStart() - last);
        out += tokens.value(m.captured(1), m.captured(0));
        last = m.capturedEnd();
    }
    out += QStringView(templ).mid(last);
    return out;
}

}  // namespace talvenor

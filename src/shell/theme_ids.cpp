/*
 * Normalises a theme value by exact, case-sensitive lookup in one static list, so an identifier
 * added there is accepted without a second edit.
 */
#include "shell/theme_ids.h"

namespace talvenor {

const QStringList& theme_identifiers() {
    static const QStringList ids{QStringLiteral("paper"), QStringLiteral("graphite"),
                                 QStringLiteral("midnight")};
    return ids;
}

QString normalize_theme(const QVariant& value) {
    if (value.typeId() == QMetaType::QString && theme_identifiers().contains(value.toString()))
        return value.toString();
    return QStringLiteral("paper");
}

}  // namespace talvenor

/*
 * Makes random UUID text in lowercase without braces, and checks text for that form, with version
 * digit 4 and variant digit 8, 9, a or b.
 */
#include "base/uuid.h"

#include <QRegularExpression>
#include <QUuid>

namespace talvenor {

QString new_uuid4() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

bool is_uuid4_text(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return re.match(text).hasMatch();
}

}  // namespace talvenor

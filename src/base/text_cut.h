// Cutting display text to a number of characters (code points), never inside
// a surrogate pair: a QString's own left() counts UTF-16 units, which splits a
// character outside the Basic Multilingual Plane at the cut.
#pragma once

#include <QString>

namespace talvenor {

inline QString first_code_points(const QString& text, qsizetype count) {
    qsizetype units = 0;
    for (qsizetype seen = 0; units < text.size() && seen < count; ++seen)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size() &&
                  text.at(units + 1).isLowSurrogate())
                     ? 2
                     : 1;
    return text.left(units);
}

// The text itself when it has at most count characters, else its first count
// characters followed by "…".
inline QString elided_code_points(const QString& text, qsizetype count) {
    const QString head = first_code_points(text, count);
    return head.size() == text.size() ? text : head + QStringLiteral("…");
}

}  // namespace talvenor

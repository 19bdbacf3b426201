// Values for hostile-input rows of the contract tests. Nesting beyond what the
// parser accepts can still reach a contract as a value built in memory, so
// such rows build it directly instead of parsing it.
#pragma once

#include <QString>

#include "base/json.h"

namespace talvenor::testing {

// The text's value; "[[[...]]]" of any depth is built without the parser.
inline Json hostile_value(const QString& text) {
    const qsizetype depth = text.indexOf(QLatin1Char(']'));
    if (depth > 0 && text == QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'))) {
        Json v = Json::array();
        for (qsizetype i = 1; i < depth; ++i) {
            Json outer = Json::array();
            outer.push_back(std::move(v));
            v = std::move(outer);
        }
        return v;
    }
    return parse_json(text.toStdString());
}

}  // namespace talvenor::testing

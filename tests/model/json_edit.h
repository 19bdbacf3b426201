// Test helpers: edit a JSON fixture at a JSON pointer, so that tables of cases
// can name one change to a valid document per row.
#pragma once

#include <QString>

#include "base/json.h"

namespace talvenor::testing {

inline Json json_of(const QString& text) {
    return Json::parse(text.toStdString());
}

// Sets the value at `pointer` to the JSON `value`; the value "<delete>"
// removes the member or array entry instead.
inline void edit(Json& doc, const QString& pointer, const QString& value) {
    if (pointer.isEmpty()) return;
    Json::json_pointer p(pointer.toStdString());
    if (value == "<delete>") {
        Json& parent = doc[p.parent_pointer()];
        if (parent.is_array())
            parent.erase(static_cast<std::size_t>(std::stoul(p.back())));
        else
            parent.erase(p.back());
        return;
    }
    doc[p] = json_of(value);
}

// n copies of one UTF-8 text.
inline std::string repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

}  // namespace talvenor::testing

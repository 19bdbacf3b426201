// What the app and the writer both need to know about each editable document
// kind, in one table, so a new kind is one row and the two sides cannot
// disagree on which member carries its operations or how many a draft holds.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace talvenor {

struct KindTraits {
    std::string_view mode;        // the session's document mode
    std::string_view ops_key;     // the apply argument that carries the kind's operations
    std::string_view source_key;  // the revision artifact holding the kind's source document
    std::size_t max_operations;   // operations one apply (and one draft) may carry
    // Whether the person's edits of this kind carry the recording prompt they
    // linked them to.
    bool links_prompt;
};

const std::vector<KindTraits>& editable_kinds();
const KindTraits* kind_of_mode(std::string_view mode);
// The kind whose operations the apply arguments carry, if any.
const KindTraits* kind_of_arguments(const Json& arguments);

}  // namespace talvenor

// What the app and the writer both need to know about each editable document
// kind, in one table, so a new kind is one row and the two sides cannot
// disagree on which member carries its operations or how many a draft holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace talvenor {

// One way a document leaves the app as a file.
struct ExportFormat {
    std::string_view format;        // the name the writer's export tool takes
    std::string_view suffix;        // the file's suffix, the dot included
    std::string_view filter;        // the save dialog's filter, shown through tr()
    std::string_view default_name;  // the file name the save dialog proposes
    // Whether the writer makes the file; the app renders the others itself
    // (the writer holds no synthesizer to sound a tune with).
    bool by_writer;
};

// The kinds as a closed set, for the code that must differ by kind (which
// editor, which publisher): a switch over it is checked by the compiler where
// one over mode strings is not.
enum class KindId { pixel, music, audio };

struct KindTraits {
    std::string_view mode;        // the session's document mode
    std::string_view ops_key;     // the apply argument that carries the kind's operations
    std::string_view source_key;  // the revision artifact holding the kind's source document
    std::size_t max_operations;   // operations one apply (and one draft) may carry
    // Whether the person's edits of this kind carry the recording prompt they
    // linked them to.
    bool links_prompt;
    KindId id;
    // Export formats in the order the writer lists them.
    std::span<const ExportFormat> exports;
    // The largest export (and sidecar) the app reads back.
    std::int64_t export_limit;
    // Catalogue key of the history note on the person's edits.
    std::string_view edit_note;
    // Whether a recording follows documents of this kind.
    bool recordable;
};

const std::vector<KindTraits>& editable_kinds();
const KindTraits* kind_of_mode(std::string_view mode);
const KindTraits& kind_traits(KindId id);
// The kind whose operations the apply arguments carry, if any.
const KindTraits* kind_of_arguments(const Json& arguments);
// The export formats of any mode, vector documents included (the app takes
// theirs from the session's artifacts); empty for an unknown mode.
std::span<const ExportFormat> export_formats_of(std::string_view mode);
const ExportFormat* export_format_of(std::string_view mode, std::string_view format);

}  // namespace talvenor

// Preview of music operation records (the `music_ops` wire format): the input
// is validated, the operations applied in order to a copy, and the result
// validated again, so a refused list leaves no trace.
#pragma once

#include "model/op_schema.h"
#include "music/music_contract.h"

namespace talvenor {

// Returns the validated result in normal form, or throws MusicContractError
// for an invalid document, an empty or over-long list, any refused operation
// or an invalid result. Neither argument is changed.
MusicDocument apply_preview(const MusicDocument& document, const Json& operations);

// The shape of every music operation (fields, types, bounds), which the writer
// checks before applying and publishes as the tool's item schema.
const ops::OperationSet& music_operation_set();

}  // namespace talvenor

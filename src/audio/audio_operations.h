// Preview of audio operation records (the `audio_ops` wire format). Each
// operation runs only its own checks at its position in the batch; the whole
// result is validated once at the end, so a batch may pass through states the
// format refuses as long as it ends valid.
#pragma once

#include "audio/audio_contract.h"
#include "model/op_schema.h"

namespace talvenor {

// Validates `document`, applies 1 to 256 operation records in order to a
// copy, validates the result and returns it in canonical form; throws
// AudioContractError otherwise (also for the writer-only "asset_import").
// `document` is never changed.
AudioDocument apply_preview(const AudioDocument& document, const Json& operations);

// The shape of every audio operation (fields, types, bounds), which the writer
// checks before applying and publishes as the tool's item schema.
const ops::OperationSet& audio_operation_set();

}  // namespace talvenor

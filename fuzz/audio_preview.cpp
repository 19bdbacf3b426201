/*
 * Takes the input as [document, operations] and requires a successful preview to be canonical:
 * validating its serialised form must give an equal document.
 */
#include "audio/audio_operations.h"
#include "fuzz_support.h"

using namespace talvenor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once and only copied by preview_target, so no input affects the next.
    static const AudioDocument seed = new_audio_document();
    return fuzz::preview_target<AudioContractError>(
        data, size, seed, [](const Json& v) { return validate_audio_document(v); },
        [](const AudioDocument& out) {
            fuzz::require(validate_audio_document(to_json(out)) == out,
                          "result is valid and canonical");
        });
}

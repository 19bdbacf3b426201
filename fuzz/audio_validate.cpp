/*
 * Runs fuzzed JSON through the audio validator; an accepted document must survive serialisation
 * unchanged.
 */
#include "audio/audio_contract.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return talvenor::fuzz::validate_target<talvenor::AudioContractError>(
        data, size, [](const talvenor::Json& v) { return talvenor::validate_audio_document(v); });
}

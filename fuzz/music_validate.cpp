/*
 * Runs fuzzed JSON through the music validator; an accepted document must survive serialisation
 * unchanged.
 */
#include "fuzz_support.h"
#include "music/music_contract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return talvenor::fuzz::validate_target<talvenor::MusicContractError>(
        data, size, [](const talvenor::Json& v) { return talvenor::validate_music_document(v); });
}

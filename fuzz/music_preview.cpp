/*
 * Previews fuzzed operations on a music document, where the contract's refusals are acceptable
 * outcomes.
 */
#include "fuzz_support.h"
#include "music/music_operations.h"

using namespace talvenor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const MusicDocument seed = new_music_document();
    return fuzz::preview_target<MusicContractError>(
        data, size, seed, [](const Json& v) { return validate_music_document(v); },
        [](const MusicDocument& out) {
            // Validation normalises, so equality fails if the preview returns anything not already
            // in normal form.
            fuzz::require(validate_music_document(to_json(out)) == out,
                          "result is valid and in normal form");
        });
}

/*
 * Runs fuzzed JSON through the pixel validator; an accepted document must survive serialisation
 * unchanged.
 */
#include "fuzz_support.h"
#include "pixel/pixel_contract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return talvenor::fuzz::validate_target<talvenor::PixelContractError>(
        data, size, [](const talvenor::Json& v) { return talvenor::validate_pixel_document(v); });
}

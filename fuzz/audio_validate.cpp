#include "fuzz_support.h"
#include "audio/audio_contract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return talvenor::fuzz::validate_target<talvenor::AudioContractError>(
        data, size, [](const talvenor::Json& v) { return talvenor::validate_audio_document(v); });
}

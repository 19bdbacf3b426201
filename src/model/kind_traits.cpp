#include "model/kind_traits.h"

namespace talvenor {

const std::vector<KindTraits>& editable_kinds() {
    static const std::vector<KindTraits> kinds{
        {"pixel", "pixel_ops", "pixel", 256, true},
        {"music", "music_ops", "music", 256, false},
        {"audio", "audio_ops", "audio", 256, false},
    };
    return kinds;
}

const KindTraits* kind_of_mode(std::string_view mode) {
    for (const KindTraits& k : editable_kinds())
        if (k.mode == mode) return &k;
    return nullptr;
}

const KindTraits* kind_of_arguments(const Json& arguments) {
    if (!arguments.is_object()) return nullptr;
    for (const KindTraits& k : editable_kinds())
        if (arguments.contains(std::string(k.ops_key))) return &k;
    return nullptr;
}

}  // namespace talvenor

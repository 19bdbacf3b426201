// Wall-clock timestamps of recordings: ISO 8601 date and time ("Z" or a
// numeric offset required), at most 100 characters.
#pragma once

#include <string_view>

namespace talvenor {

bool is_recording_timestamp(std::string_view text);

}  // namespace talvenor

// Value rules shared by the recording manifest checks: bounded integers,
// identity strings, bounded texts, and the write-gate payload.
#pragma once

#include <cstdint>
#include <optional>

#include "base/json.h"
#include "recording/recording.h"

namespace talvenor::recording_rules {

// A strict JSON integer in lo … hi.
std::optional<std::int64_t> int_in(const Json* v, std::int64_t lo, std::int64_t hi);
// A string of 1 to 200 code points.
bool is_identity(const Json* v);
// A string without NUL of at most n UTF-16 code units.
bool is_bounded_text(const Json& v, std::size_t n);
bool is_one_of(const Json* v, std::initializer_list<const char*> values);
QString qtext(const Json& v);

// Validates a write-gate payload and fills the payload part of a marker;
// throws RecordingError with the payload's messages.
void read_control_payload(const Json& payload, ControlMarker& marker);

}  // namespace talvenor::recording_rules

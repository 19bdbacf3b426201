// The pixel source artifact as text, written straight from the typed
// document: the bytes are those of the document's JSON form written compactly,
// without building that JSON value, whose cells cost one node each.
#pragma once

#include <string>

#include "pixel/pixel_contract.h"

namespace talvenor::core {

std::string pixel_source_text(const PixelDocument& document);

}  // namespace talvenor::core

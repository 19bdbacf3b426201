// Rules every text a client sends must pass before the writer stores it:
// control characters would make the SVG artifacts ill-formed XML and have no
// place in a label, so only tab, line feed and carriage return are allowed.
#pragma once

#include <string_view>

namespace talvenor::core {

// True when utf8 holds a control character other than tab, line feed and
// carriage return (C0, DEL and C1).
bool has_forbidden_controls(std::string_view utf8);

}  // namespace talvenor::core

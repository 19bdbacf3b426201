// Rules every text a client sends must pass before the writer stores it:
// control characters and the characters Unicode reserves as noncharacters
// would make the SVG artifacts ill-formed XML (U+FFFE, U+FFFF) or have no
// place in a label, so only tab, line feed and carriage return are allowed
// below U+0020.
#pragma once

#include <string_view>

namespace talvenor::core {

// True when utf8 holds a control character other than tab, line feed and
// carriage return (C0, DEL and C1), or a noncharacter (U+FDD0 to U+FDEF and
// the last two code points of every plane, U+FFFE and U+FFFF among them).
bool has_forbidden_characters(std::string_view utf8);

}  // namespace talvenor::core

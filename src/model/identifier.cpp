/*
 * Tests text byte by byte against fixed ASCII ranges, so neither the locale nor a multi-byte
 * character can widen what is accepted.
 */
#include "model/identifier.h"

namespace talvenor {

namespace {
bool alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
}  // namespace

bool is_document_identifier(std::string_view id) {
    if (id.empty() || id.size() > 64 || !alnum(id[0])) return false;
    for (char c : id.substr(1))
        if (!alnum(c) && c != '_' && c != '.' && c != '-') return false;
    return true;
}

}  // namespace talvenor

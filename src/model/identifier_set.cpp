#include "model/identifier_set.h"

#include <functional>

namespace talvenor {

IdentifierSet::IdentifierSet(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    _slots.resize(capacity);
    _used.assign(capacity, 0);
}

std::size_t IdentifierSet::slot(std::string_view id) const {
    std::size_t mask = _slots.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(id)&mask;
    while (_used[i] && _slots[i] != id) i = (i + 1) & mask;
    return i;
}

bool IdentifierSet::contains(std::string_view id) const {
    return _used[slot(id)] != 0;
}

bool IdentifierSet::insert(std::string_view id) {
    if ((_size + 1) * 2 > _slots.size()) grow();
    std::size_t i = slot(id);
    if (_used[i]) return false;
    _used[i] = 1;
    _slots[i] = id;
    ++_size;
    return true;
}

void IdentifierSet::grow() {
    std::vector<std::string_view> old;
    old.reserve(_size);
    for (std::size_t i = 0; i < _slots.size(); ++i)
        if (_used[i]) old.push_back(_slots[i]);
    _slots.assign(_slots.size() * 2, {});
    _used.assign(_slots.size(), 0);
    _size = 0;
    for (auto id : old) insert(id);
}

}  // namespace talvenor

/*
 * Open-addressing hash set with linear probing over two parallel arrays; insert and contains both
 * go through slot, whose search ends because insert keeps at least half the slots free.
 */
#include "model/identifier_set.h"

#include <functional>

namespace talvenor {

IdentifierSet::IdentifierSet(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.resize(capacity);
    used_.assign(capacity, 0);
}

std::size_t IdentifierSet::slot(std::string_view id) const {
    // Acts as a modulo because the capacity is a power of two.
    std::size_t mask = slots_.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(id)&mask;
    while (used_[i] && slots_[i] != id) i = (i + 1) & mask;
    return i;
}

bool IdentifierSet::contains(std::string_view id) const {
    return used_[slot(id)] != 0;
}

bool IdentifierSet::insert(std::string_view id) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = slot(id);
    if (used_[i]) return false;
    used_[i] = 1;
    slots_[i] = id;
    ++size_;
    return true;
}

void IdentifierSet::grow() {
    std::vector<std::string_view> old;
    old.reserve(size_);
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (used_[i]) old.push_back(slots_[i]);
    slots_.assign(slots_.size() * 2, {});
    used_.assign(slots_.size(), 0);
    size_ = 0;
    // Slots depend on the mask, so every entry is placed anew.
    for (auto id : old) insert(id);
}

}  // namespace talvenor

// A set of identifiers that only grows, used to check the uniqueness of tens
// of thousands of note and event identifiers without a node per entry.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace talvenor {

class IdentifierSet {
  public:
    explicit IdentifierSet(std::size_t expected = 16);
    // Adds id; false when it was already present. The viewed text must outlive the set.
    bool insert(std::string_view id);
    bool contains(std::string_view id) const;

  private:
    std::size_t slot(std::string_view id) const;
    void grow();
    std::vector<std::string_view> slots_;
    std::vector<std::uint8_t> used_;
    std::size_t size_ = 0;
};

}  // namespace talvenor

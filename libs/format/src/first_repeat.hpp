#pragma once
// Finding the first element of a table that equals an earlier one, by sorting
// compact keys rather than hashing into buckets: the tables come from
// untrusted files, and crafted values cannot make a sort quadratic.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::format::detail {

// keys (a vector, of any allocator) holds one key per element, each with the
// element's position. less orders keys by value and then by position; same
// tells whether two keys hold equal values. Returns the smallest position
// whose value an earlier position already holds.
template <typename Keys, typename Less, typename Same>
std::optional<std::uint32_t> first_repeat(Keys keys, Less less, Same same) {
    std::ranges::sort(keys, less);
    // Equal values lie together in position order: each one after the first
    // of its run repeats an earlier element.
    std::optional<std::uint32_t> first;
    for (std::size_t k = 1; k < keys.size(); ++k)
        if (same(keys[k - 1], keys[k]) && (!first || keys[k].position < *first)) first = keys[k].position;
    return first;
}

}  // namespace quorvel::format::detail

#pragma once
// Finding the first element of a list that equals an earlier one, by sorting
// positions rather than hashing values: the tables this serves come from
// untrusted files, and crafted values cannot make a sort quadratic.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

namespace quorvel::format::detail {

// The smallest position p among those that include(p) accepts such that an
// earlier accepted position holds an equal element, or nullopt. less(a, b)
// orders elements by position; equal means neither is less.
template <typename Include, typename Less>
std::optional<std::uint32_t> first_repeat(std::size_t count, Include include, Less less) {
    std::vector<std::uint32_t> order;
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        if (include(i)) order.push_back(static_cast<std::uint32_t>(i));
    // Equal elements stay in position order, so each run's second member is
    // the first repeat of that run's value.
    std::ranges::stable_sort(order, less);
    std::optional<std::uint32_t> first;
    for (std::size_t k = 1; k < order.size(); ++k) {
        if (less(order[k - 1], order[k])) continue;
        if (!first || order[k] < *first) first = order[k];
    }
    return first;
}

}  // namespace quorvel::format::detail

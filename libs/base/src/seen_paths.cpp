#include "quorvel/base/seen_paths.hpp"

#include <functional>

namespace quorvel::base {

std::uint64_t SeenPaths::key(std::string_view path, Kind kind) {
    std::uint64_t k = std::hash<std::string_view>{}(path);
    if (kind == Kind::folder) k ^= 0x9e3779b97f4a7c15u;
    return k == 0 ? 1 : k;
}

bool SeenPaths::insert(std::string_view path, Kind kind) {
    // At most half full, so that a probe ends soon.
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::uint64_t k = key(path, kind);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = k & mask;; at = (at + 1) & mask) {
        if (slots_[at] == k) return false;
        if (slots_[at] == 0) {
            slots_[at] = k;
            ++count_;
            return true;
        }
    }
}

bool SeenPaths::contains(std::string_view path, Kind kind) const {
    if (slots_.empty()) return false;
    const std::uint64_t k = key(path, kind);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = k & mask;; at = (at + 1) & mask) {
        if (slots_[at] == k) return true;
        if (slots_[at] == 0) return false;
    }
}

void SeenPaths::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), 0);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t k : old) {
        if (k == 0) continue;
        std::size_t at = k & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = k;
    }
}

}  // namespace quorvel::base

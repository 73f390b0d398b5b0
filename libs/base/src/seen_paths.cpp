#include "quorvel/base/seen_paths.hpp"

#include <functional>

namespace quorvel::base {

namespace {

// A file's key is its path's hash, a folder's the same hash with these bits
// flipped; neither is ever 0, the mark of an empty slot.
constexpr std::uint64_t kFolderBits = 0x9e3779b97f4a7c15u;

std::uint64_t nonzero(std::uint64_t key) { return key == 0 ? 1 : key; }
std::uint64_t hash(std::string_view path) { return std::hash<std::string_view>{}(path); }

}  // namespace

bool SeenPaths::add_file(std::string_view path) {
    const std::uint64_t h = hash(path);
    const bool file_before = !insert(nonzero(h));
    return file_before || contains(nonzero(h ^ kFolderBits));
}

void SeenPaths::add_folder(std::string_view path) { (void)insert(nonzero(hash(path) ^ kFolderBits)); }

bool SeenPaths::has_file(std::string_view path) const { return contains(nonzero(hash(path))); }

// False when the key was there already.
bool SeenPaths::insert(std::uint64_t key) {
    // At most half full, so that a probe ends soon.
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = key & mask;; at = (at + 1) & mask) {
        if (slots_[at] == key) return false;
        if (slots_[at] == 0) {
            slots_[at] = key;
            ++count_;
            return true;
        }
    }
}

bool SeenPaths::contains(std::uint64_t key) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = key & mask;; at = (at + 1) & mask) {
        if (slots_[at] == key) return true;
        if (slots_[at] == 0) return false;
    }
}

void SeenPaths::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), 0);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t key : old) {
        if (key == 0) continue;
        std::size_t at = key & mask;
        while (slots_[at] != 0) at = (at + 1) & mask;
        slots_[at] = key;
    }
}

}  // namespace quorvel::base

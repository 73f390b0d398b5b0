#pragma once
// The paths a run of the tree writer has put something at, files and folders
// apart, kept as 64-bit hashes of their text in one open-addressed table that
// grows as paths come (8 bytes a path, nothing allocated a path). Two paths
// of one hash count as one: a path may be taken for seen when it was not,
// never the other way round, which costs its callers only a wait.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel::base {

class SeenPaths {
public:
    enum class Kind : std::uint8_t { file, folder };

    // Records the path; false when it was recorded before (as this kind).
    bool insert(std::string_view path, Kind kind);
    bool contains(std::string_view path, Kind kind) const;

private:
    static std::uint64_t key(std::string_view path, Kind kind);
    void grow();

    std::vector<std::uint64_t> slots_;  // 0 is an empty slot
    std::size_t count_ = 0;
};

}  // namespace quorvel::base

#pragma once
// The paths at which a run of the tree writer has put files and folders, kept
// as 64-bit hashes of their text in one open-addressed table that grows as
// paths come (about 16 bytes a path, nothing allocated a path). Two paths of
// one hash count as one: a path may be taken for seen when it was not, never
// the other way round, which costs the writer only a wait.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel::base {

class SeenPaths {
public:
    // Records a file at the path; true when a file or a folder was recorded
    // there before.
    bool add_file(std::string_view path);
    void add_folder(std::string_view path);
    bool has_file(std::string_view path) const;

private:
    bool insert(std::uint64_t key);
    bool contains(std::uint64_t key) const;
    void grow();

    std::vector<std::uint64_t> slots_;  // 0 is an empty slot
    std::size_t count_ = 0;
};

}  // namespace quorvel::base

#pragma once
// Removing folder trees: one plain try, and the retrying removal that the
// clean-up of temporary folders uses, for a folder that a program still
// holds or that is being written to.

#include <chrono>
#include <filesystem>
#include <functional>

#include "quorvel/base/io.hpp"

namespace quorvel::base {

// Removes the folder and everything in it. A symbolic link is removed itself,
// never followed. A path that does not exist fails ("No such file or
// directory"), and so does one that names anything else than a folder or a
// link ("Not a directory"): the caller asked for a folder to go.
IoResult<void> remove_dir_tree(const std::filesystem::path& path);

inline constexpr int kRemoveDirTries = 8;

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// remove_dir_tree up to kRemoveDirTries times. After failed try n (counted
// from 0) it sleeps (n + 1) x 120 ms, also after the last one, so a folder
// that never goes costs 4,320 ms. Success returns at once; otherwise the
// error of the last try. The sleeper is std::this_thread::sleep_for unless a
// test passes its own.
IoResult<void> remove_dir_with_retries(const std::filesystem::path& path, const Sleeper& sleep = {});

}  // namespace quorvel::base

#pragma once
// Files of the shared chunk store. A chunk file is named by the hash of its
// bytes, so one that is present is never rewritten: whatever lies at its name
// (a file, a folder, a link, even a dangling one) is left as it is.

#include <filesystem>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/io.hpp"

namespace quorvel::compiler::chunk_file {

// Whether anything lies at the path; links are not followed. A path that
// cannot be examined counts as free, so that creating it reports why.
bool present(const std::filesystem::path& path);

enum class Outcome { written, already_present };

// Creates the file with the bytes, unless something already lies at the path
// (met also when it appears after present() said no): then nothing is
// touched. A file that cannot be written whole is removed again, so that no
// truncated chunk is left under a name that claims its hash.
base::IoResult<Outcome> write_new(const std::filesystem::path& path, base::ByteView bytes);

}  // namespace quorvel::compiler::chunk_file

#pragma once
// Replacing a file that something depends on: the new bytes go to a
// temporary file in the same folder, which one rename then puts in place, so
// that a reader, a crash, a kill or a full disk leaves the old file or the
// whole new one, never a part.
//
// The temporary name is ".<name>.<16 hexadecimal digits>.tmp": a leading dot
// and a ".tmp" ending, so that no reader that looks for its files by their
// ending ("*.chunk", "*.json", "*.qvl") takes it for one, and 64 random bits,
// so that writers of the same name never share a temporary file. The writer
// holds an advisory lock (flock) on its temporary file until the rename, and
// the lock dies with its process: remove_abandoned_temporaries removes only
// unlocked ones, which no live writer will rename any more.

#include <filesystem>
#include <string_view>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/io.hpp"

namespace quorvel::base {

struct ReplaceOptions {
    FileAccess access = FileAccess::normal;
    // fsync the new file before the rename, for files whose loss to a power
    // failure would cost more than the wait: the installation state, cached
    // manifests, the key file. (A rename that a power failure undoes leaves
    // the old file, which is whole.)
    bool sync = false;
};

// One replacement in progress. Write the new content through file() (or to
// temporary_path() by any other means), then commit(); a replacement that is
// dropped without a successful commit removes its temporary file.
class FileReplacement {
public:
    // Creates the temporary file beside target, empty, with the options'
    // access rights. Fails with the system's error when the folder does not
    // take it.
    static IoResult<FileReplacement> begin(const std::filesystem::path& target, ReplaceOptions options = {});

    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&&) = delete;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    File& file() { return file_; }
    const std::filesystem::path& temporary_path() const { return temporary_; }

    // Syncs the file when the options ask, then renames it over the target.
    // On failure the temporary file is removed and the target is untouched.
    // Once only.
    IoResult<void> commit();

private:
    FileReplacement(std::filesystem::path target, std::filesystem::path temporary, File file, bool sync)
        : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)), sync_(sync) {}
    void abandon();

    std::filesystem::path target_;
    std::filesystem::path temporary_;  // empty once committed or abandoned
    File file_;
    bool sync_ = false;
};

// The bytes as the whole new content of path.
IoResult<void> write_file_atomic(const std::filesystem::path& path, ByteView bytes, ReplaceOptions options = {});

// A copy of the file from as the whole new content of to. Safe when both name
// the same file: the copy is read whole before it replaces anything.
IoResult<void> copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to,
                                ReplaceOptions options = {});

// Whether a file name is of the form of a replacement's temporary file.
bool is_replacement_temporary(std::string_view file_name);

// Removes, from the folder itself (not its sub-folders), every temporary file
// of a replacement whose writer is gone: a kill or a crash between begin and
// commit. Temporary files that a live writer still holds stay. Failures are
// ignored: what cannot go now goes at the next call.
void remove_abandoned_temporaries(const std::filesystem::path& folder);

}  // namespace quorvel::base

#pragma once
// A game's save files: the regular files of its saves folder, newest first,
// and their two JSON forms.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/json/writer.hpp"

namespace quorvel::runtime {

struct SaveFileEntry {
    std::string file_name;  // ill-formed UTF-8 shown as U+FFFD
    std::uint64_t bytes = 0;
    std::string modified_at;  // last write, RFC 3339 UTC

    friend bool operator==(const SaveFileEntry&, const SaveFileEntry&) = default;
};

// Every regular file of the folder (links followed, whatever its name), with
// the size and last-write time of one metadata query each, newest first. A
// folder that cannot be listed gives an empty list, unreadable entries are
// skipped; it never fails.
std::vector<SaveFileEntry> list_save_files(const std::filesystem::path& folder);

// Stable, by modified_at text descending, comparing bytes: since every text
// has one form, the newest first, ties in listing order.
void sort_saves_newest_first(std::vector<SaveFileEntry>& entries);

// The value form: an object whose keys come out sorted (bytes, file_name,
// modified_at), as in event payloads.
nlohmann::json save_file_entry_to_value(const SaveFileEntry& entry);

// The text form: one compact object, keys in field order.
void save_file_entry_to_json(const SaveFileEntry& entry, json::Writer& writer);
// A list as an array of those objects ([] when empty).
void save_files_to_json(const std::vector<SaveFileEntry>& entries, json::Writer& writer);

}  // namespace quorvel::runtime

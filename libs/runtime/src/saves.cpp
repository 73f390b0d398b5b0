/*
 * Lists the regular files of a saves folder, newest first, and turns such lists into JSON. There
 * are two JSON forms: a nlohmann value, and the output of json::write, which goes by the Schema
 * below.
 */
#include "quorvel/runtime/saves.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <tuple>

#include "quorvel/base/time.hpp"
#include "quorvel/base/utf8.hpp"
#include "quorvel/json/schema.hpp"

namespace quorvel::json {

template <>
struct Schema<runtime::SaveFileEntry> {
    using R = runtime::SaveFileEntry;
    static constexpr std::string_view name = "SaveFileEntry";
    // The same keys as in save_file_entry_to_value; a field added here has to be added there too,
    // or the two forms differ.
    static constexpr auto fields = std::tuple{
        field("file_name", &R::file_name),
        field("bytes", &R::bytes),
        field("modified_at", &R::modified_at),
    };
};

}  // namespace quorvel::json

namespace quorvel::runtime {

namespace fs = std::filesystem;

std::vector<SaveFileEntry> list_save_files(const fs::path& folder) {
    std::vector<SaveFileEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be read gives an empty list, not an error.
    if (ec) return entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file is listed with its target's
        // size and time. A file that vanished meanwhile is left out.
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        entries.push_back(
            {base::lossy_utf8(it->path().filename().native()), static_cast<std::uint64_t>(st.st_size),
             // From the seconds and nanoseconds themselves: a time
             // point of the system clock ends in 2262.
             base::format_rfc3339_utc(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec))});
    }
    sort_saves_newest_first(entries);
    return entries;
}

void sort_saves_newest_first(std::vector<SaveFileEntry>& entries) {
    // Compares the times as text; entries with equal times keep their order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SaveFileEntry& a, const SaveFileEntry& b) { return a.modified_at > b.modified_at; });
}

nlohmann::json save_file_entry_to_value(const SaveFileEntry& entry) {
    return nlohmann::json{{"file_name", entry.file_name}, {"bytes", entry.bytes}, {"modified_at", entry.modified_at}};
}

void save_file_entry_to_json(const SaveFileEntry& entry, json::Writer& writer) { json::write(writer, entry); }

void save_files_to_json(const std::vector<SaveFileEntry>& entries, json::Writer& writer) {
    json::write(writer, entries);
}

}  // namespace quorvel::runtime

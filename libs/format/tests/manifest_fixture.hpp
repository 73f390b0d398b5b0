/*
 * Supplies the JSON tests with two kinds of input: ReleaseManifest records filled with fixed
 * values, and JSON texts kept as ordered lists of keys and raw values. A test takes one of the
 * member lists, edits it with set, drop or add, and renders it with object() or array(). The
 * manifest list holds its entries as text that is already rendered, so a test that changes an
 * entry renders it first and then sets it.
 */
#pragma once
// Manifests made up for the JSON tests, and compact JSON texts built member by
// member so that a test can change, drop or add one member.

#include <string>
#include <utility>
#include <vector>

#include "quorvel/format/records.hpp"

namespace quorvel::format::fixture {

// Neighbouring entries differ because the id feeds several fields: id 3 gives game/script_3.rpyc,
// executable true since 3 is odd, original_size 13 and first_chunk_index 3.
inline ManifestFileEntry file_entry(std::uint32_t id) {
    return ManifestFileEntry{id,
                             "game/script_" + std::to_string(id) + ".rpyc",
                             "rpyc_script",
                             id % 2 == 1,
                             10u + id,
                             12,
                             id,
                             1,
                             "ab12" + std::to_string(id)};
}

inline ManifestChunkEntry chunk_entry(std::uint32_t index) {
    return ManifestChunkEntry{index, index, "c0" + std::to_string(index), "5e" + std::to_string(index), 4194304, 1234,
                              1,     1,     "n0" + std::to_string(index)};
}

// Both counts equal the lengths of the lists built below.
inline ReleaseManifest manifest(bool with_dek, std::uint32_t files, std::uint32_t chunks) {
    ReleaseManifest m;
    m.manifest_version = 1;
    m.game_id = "moonlit-garden";
    m.release_id = "r-2024-05";
    m.build_id = "build-77";
    // The hex escape ends at `t`, which is no hex digit; a letter from a to f there would be drawn
    // into it.
    m.game_name = "Moonlit \"Garden\" \xC3\xA9t\xC3\xA9";
    m.platform = "linux";
    m.architecture = "x86_64";
    m.entry_point = "MoonlitGarden.sh";
    m.package_root_hash_hex = "f00d";
    m.file_count = files;
    m.chunk_count = chunks;
    // The largest 64-bit value, which would not survive a trip through a double or a signed
    // integer.
    m.total_original_size = 18446744073709551615u;
    m.total_stored_size = 0;
    m.created_at = "2024-05-01T12:00:00+00:00";
    if (with_dek) m.wrapped_dek = WrappedDek{"kek-local-v1", "0a0b", "0c0d"};
    for (std::uint32_t i = 0; i < files; ++i) m.files.push_back(file_entry(i));
    for (std::uint32_t i = 0; i < chunks; ++i) m.chunks.push_back(chunk_entry(i));
    return m;
}

// A JSON object written member by member, compactly.
struct Members {
    // A vector keeps the order, which array() depends on, and lets a key stand twice. Values are
    // raw JSON, so a string brings its own quotes.
    std::vector<std::pair<std::string, std::string>> members;

    // Replaces the first member of that name where it stands, so its place in the array form is
    // kept; an unknown name goes to the end.
    Members& set(const std::string& key, const std::string& value) {
        for (auto& [k, v] : members)
            if (k == key) {
                v = value;
                return *this;
            }
        members.emplace_back(key, value);
        return *this;
    }
    // Removes all members of that name; a name that is not there changes nothing.
    Members& drop(const std::string& key) {
        std::erase_if(members, [&](const auto& m) { return m.first == key; });
        return *this;
    }
    // Appends without looking for the name, which is how duplicate members are made.
    Members& add(const std::string& key, const std::string& value) {
        members.emplace_back(key, value);
        return *this;
    }
    std::string object() const {
        std::string out = "{";
        // A size above 1 means that something already follows the opening brace.
        for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
        return out + "}";
    }
    // Leaves out the keys, so a value is known by its position alone.
    std::string array() const {
        std::string out = "[";
        for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + v;
        return out + "]";
    }
};

inline Members file_members() {
    return {{{"file_id", "3"},
             {"path", "\"game/a.rpyc\""},
             {"category", "\"rpyc_script\""},
             {"executable", "false"},
             {"original_size", "10"},
             {"compressed_size", "12"},
             {"first_chunk_index", "0"},
             {"chunk_count", "1"},
             {"content_hash_hex", "\"ab\""}}};
}

inline Members chunk_members() {
    return {{{"chunk_index", "0"},
             {"file_id", "3"},
             {"content_id", "\"c0\""},
             {"stored_hash_hex", "\"5e\""},
             {"uncompressed_size", "10"},
             {"stored_size", "12"},
             {"compression", "1"},
             {"encryption", "1"},
             {"nonce_hex", "\"n0\""}}};
}

inline Members dek_members() {
    return {{{"key_version", "\"kek-local-v1\""}, {"nonce_hex", "\"0a\""}, {"ciphertext_hex", "\"0c\""}}};
}

inline Members manifest_members() {
    return {{{"manifest_version", "1"},
             {"game_id", "\"g\""},
             {"release_id", "\"r\""},
             {"build_id", "\"b\""},
             {"game_name", "\"G\""},
             {"platform", "\"linux\""},
             {"architecture", "\"x86_64\""},
             {"entry_point", "\"run.sh\""},
             {"package_root_hash_hex", "\"f0\""},
             {"file_count", "1"},
             {"chunk_count", "1"},
             {"total_original_size", "10"},
             {"total_stored_size", "12"},
             {"created_at", "\"2024-05-01T12:00:00+00:00\""},
             {"wrapped_dek", dek_members().object()},
             {"files", "[" + file_members().object() + "]"},
             {"chunks", "[" + chunk_members().object() + "]"}}};
}

}  // namespace quorvel::format::fixture

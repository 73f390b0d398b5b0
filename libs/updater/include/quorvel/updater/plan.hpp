#pragma once
// The update plan: what applying a release can take from the installed
// release and what must come from the shared chunk store. A report only; the
// assembly decides chunk by chunk where each chunk is read from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/format/records.hpp"
#include "quorvel/json/writer.hpp"

namespace quorvel::updater {

struct UpdatePlan {
    std::string game_id;
    std::optional<std::string> from_release_id;
    std::string to_release_id;
    std::uint64_t total_target_chunks = 0;
    std::uint64_t reusable_chunk_count = 0;
    std::uint64_t missing_chunk_count = 0;
    std::uint64_t reusable_uncompressed_bytes = 0;
    std::uint64_t download_stored_bytes = 0;
    double savings_percent = 0;
    std::vector<std::string> missing_stored_hashes;  // distinct, in order of first appearance
    std::vector<std::string> reused_content_ids;     // every reusable entry, repeats kept

    friend bool operator==(const UpdatePlan&, const UpdatePlan&) = default;
};

// A target chunk entry is reusable when its content_id text occurs, byte for
// byte, among the previous manifest's chunk entries. Each missing entry
// counts; each distinct stored hash of the missing ones adds its stored size
// once (its first entry's). savings_percent is the reusable plain bytes over
// the target's total_original_size (1 when that is 0), times 100, at most 100.
UpdatePlan plan_update(const format::ReleaseManifest* previous, const format::ReleaseManifest& target);

// The compact object, keys in field order, from_release_id null when absent.
void update_plan_to_json(const UpdatePlan& plan, json::Writer& writer);

}  // namespace quorvel::updater

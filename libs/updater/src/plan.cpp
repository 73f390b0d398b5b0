/*
 * Compares a target manifest with the manifest of an earlier release, chunk by chunk, and works
 * out what can be reused and what must be fetched, from the manifests alone. Reuse is decided by
 * content id, while downloads are counted by stored hash. The schema at the top gives the plan its
 * JSON form.
 */
#include "quorvel/updater/plan.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "quorvel/json/schema.hpp"

namespace quorvel::json {

template <>
struct Schema<updater::UpdatePlan> {
    using R = updater::UpdatePlan;
    static constexpr std::string_view name = "UpdatePlan";
    static constexpr auto fields = std::tuple{
        field("game_id", &R::game_id),
        field("from_release_id", &R::from_release_id, WhenAbsent::null),
        field("to_release_id", &R::to_release_id),
        field("total_target_chunks", &R::total_target_chunks),
        field("reusable_chunk_count", &R::reusable_chunk_count),
        field("missing_chunk_count", &R::missing_chunk_count),
        field("reusable_uncompressed_bytes", &R::reusable_uncompressed_bytes),
        field("download_stored_bytes", &R::download_stored_bytes),
        field("savings_percent", &R::savings_percent),
        field("missing_stored_hashes", &R::missing_stored_hashes),
        field("reused_content_ids", &R::reused_content_ids),
    };
};

}  // namespace quorvel::json

namespace quorvel::updater {

UpdatePlan plan_update(const format::ReleaseManifest* previous, const format::ReleaseManifest& target) {
    // Holds views into the previous manifest's strings rather than copies, so that manifest must
    // stay alive and unchanged during the call.
    std::unordered_set<std::string_view> reusable;
    if (previous != nullptr)
        for (const auto& chunk : previous->chunks) reusable.insert(chunk.content_id);

    UpdatePlan plan;
    plan.game_id = target.game_id;
    if (previous != nullptr) plan.from_release_id = previous->release_id;
    plan.to_release_id = target.release_id;
    plan.total_target_chunks = target.chunks.size();

    std::unordered_set<std::string_view> listed_hashes;
    for (const auto& chunk : target.chunks) {
        if (reusable.contains(chunk.content_id)) {
            // Repeats count each time: two target entries with the same reusable id and 100 bytes
            // each give two list items, a count of 2 and 200 bytes.
            plan.reused_content_ids.push_back(chunk.content_id);
            ++plan.reusable_chunk_count;
            plan.reusable_uncompressed_bytes += chunk.uncompressed_size;
            continue;
        }
        ++plan.missing_chunk_count;
        // Two missing entries that share a 40-byte stored chunk count as 2 missing chunks, but
        // give one listed hash and 40 bytes to download.
        if (listed_hashes.insert(chunk.stored_hash_hex).second) {
            plan.missing_stored_hashes.push_back(chunk.stored_hash_hex);
            plan.download_stored_bytes += chunk.stored_size;
        }
    }

    // An empty target is divided by 1 instead of 0. With 300 reusable bytes of 400 the result is
    // 75; the cap holds it at 100 when the chunk sizes add up to more than the manifest's stated
    // total.
    const double total = target.total_original_size == 0 ? 1.0 : static_cast<double>(target.total_original_size);
    plan.savings_percent = std::min(100.0, static_cast<double>(plan.reusable_uncompressed_bytes) / total * 100.0);
    return plan;
}

void update_plan_to_json(const UpdatePlan& plan, json::Writer& writer) { json::write(writer, plan); }

}  // namespace quorvel::updater

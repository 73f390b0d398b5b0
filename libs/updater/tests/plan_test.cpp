/*
 * Checks how the step from one release manifest to another is planned, using manifests built in
 * memory and no game files. The builders fill in the fields the tests care about, plan_update
 * compares the previous manifest, or null, with the target, and the tests read counts, byte sums,
 * lists and the percentage from the plan. Where the exact JSON matters, the plan is also
 * serialized and its text compared or searched.
 */
#include <gtest/gtest.h>

#include "quorvel/json/writer.hpp"
#include "quorvel/updater/plan.hpp"

using namespace quorvel;
using namespace quorvel::updater;

namespace {

// The two hashes play different parts: content_id decides whether a chunk is reusable, stored_hash
// names what has to be downloaded.
format::ManifestChunkEntry chunk(std::string content_id, std::string stored_hash, std::uint32_t plain,
                                 std::uint32_t stored) {
    format::ManifestChunkEntry c;
    c.content_id = std::move(content_id);
    c.stored_hash_hex = std::move(stored_hash);
    c.uncompressed_size = plain;
    c.stored_size = stored;
    return c;
}

// The total is given by the caller and not summed from the chunks, so a test can choose the
// divisor of the savings percentage freely.
format::ReleaseManifest manifest(std::string release, std::vector<format::ManifestChunkEntry> chunks,
                                 std::uint64_t total = 1000) {
    format::ReleaseManifest m;
    m.game_id = "g";
    m.release_id = std::move(release);
    m.total_original_size = total;
    m.chunks = std::move(chunks);
    return m;
}

std::string compact(const UpdatePlan& plan) {
    std::string out;
    auto writer = json::Writer::compact(out);
    update_plan_to_json(plan, writer);
    return out;
}

}  // namespace

TEST(Plan, WithoutAPreviousReleaseEveryChunkIsMissing) {
    auto target = manifest("r2", {chunk("c1", "s1", 100, 60), chunk("c2", "s2", 100, 70)});
    auto plan = plan_update(nullptr, target);
    EXPECT_EQ(compact(plan), R"({"game_id":"g","from_release_id":null,"to_release_id":"r2","total_target_chunks":2,)"
                             R"("reusable_chunk_count":0,"missing_chunk_count":2,"reusable_uncompressed_bytes":0,)"
                             R"("download_stored_bytes":130,"savings_percent":0.0,"missing_stored_hashes":["s1","s2"],)"
                             R"("reused_content_ids":[]})");

    auto empty_previous = manifest("r1", {});
    // An empty previous release plans like none at all, except that from_release_id is set.
    auto from_empty = plan_update(&empty_previous, target);
    EXPECT_EQ(from_empty.from_release_id, "r1");
    EXPECT_EQ(from_empty.missing_chunk_count, 2u);
    EXPECT_EQ(from_empty.savings_percent, 0.0);
}

TEST(Plan, CountsReusableEntriesEachTimeAndMissingHashesOnce) {
    // Hashes and sizes differ from the target's on purpose: c1 is still reused, so content_id
    // alone decides, and the 200 reusable bytes are the target's 100 + 100, not the 1 recorded
    // here.
    auto previous = manifest("r1", {chunk("c1", "p1", 1, 1), chunk("c2", "p2", 1, 1)});
    auto target = manifest("r2",
                           {
                               chunk("c1", "x1", 100, 50),  // reusable
                               chunk("c1", "x1", 100, 50),  // reusable again: counted and listed twice
                               chunk("n1", "s1", 100, 40),  // missing
                               chunk("n2", "s1", 100, 99),  // missing, same stored hash: size counted once
                               chunk("C2", "s2", 100, 30),  // differs from c2 in case only: missing
                           },
                           800);
    auto plan = plan_update(&previous, target);
    EXPECT_EQ(plan.from_release_id, "r1");
    EXPECT_EQ(plan.total_target_chunks, 5u);
    EXPECT_EQ(plan.reusable_chunk_count, 2u);
    EXPECT_EQ(plan.missing_chunk_count, 3u);
    EXPECT_EQ(plan.reusable_uncompressed_bytes, 200u);
    // 40 for s1 and 30 for s2; the 99 of n2 is left out because n1 has already counted s1.
    EXPECT_EQ(plan.download_stored_bytes, 70u);
    EXPECT_EQ(plan.missing_stored_hashes, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(plan.reused_content_ids, (std::vector<std::string>{"c1", "c1"}));
    // 200 reusable bytes of 800 is 25 percent.
    EXPECT_EQ(plan.savings_percent, 25.0);
}

TEST(Plan, SavingsAreCappedAndAZeroTotalDividesByOne) {
    auto previous = manifest("r1", {chunk("c1", "p", 1, 1)});
    struct Case {
        std::uint64_t total;
        std::vector<format::ManifestChunkEntry> chunks;
        double percent;
        const char* text;
    } cases[] = {
        {0, {chunk("c1", "s", 5, 5)}, 100.0, "100.0"},  // 5 / 1 x 100, capped
        {0, {chunk("n", "s", 5, 5)}, 0.0, "0.0"},
        {10, {chunk("c1", "s", 50, 5)}, 100.0, "100.0"},  // more than the total
        // The division comes first: 1 / 3 x 100, not 100 / 3 (33.333333333333336).
        {3, {chunk("c1", "s", 1, 1)}, 1.0 / 3.0 * 100.0, "33.33333333333333"},
    };
    for (const auto& c : cases) {
        auto plan = plan_update(&previous, manifest("r2", c.chunks, c.total));
        EXPECT_EQ(plan.savings_percent, c.percent) << c.total;
        // The comma closes the number: without it 33.33333333333333 would also be found inside
        // 33.333333333333336.
        EXPECT_NE(compact(plan).find(std::string("\"savings_percent\":") + c.text + ","), std::string::npos)
            << compact(plan);
    }
}

TEST(Plan, ReapplyingTheInstalledReleaseReusesEverything) {
    // The total equals the chunk sizes, 10 + 10, so full reuse gives exactly 100 percent without
    // the cap.
    auto release = manifest("r1", {chunk("c1", "s1", 10, 10), chunk("c2", "s2", 10, 10)}, 20);
    auto plan = plan_update(&release, release);
    EXPECT_EQ(plan.from_release_id, plan.to_release_id);
    EXPECT_EQ(plan.reusable_chunk_count, 2u);
    EXPECT_EQ(plan.missing_chunk_count, 0u);
    EXPECT_EQ(plan.savings_percent, 100.0);
}

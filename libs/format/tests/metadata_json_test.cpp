/*
 * Checks the JSON form of a metadata record by comparing dumped text exactly, so key order,
 * spelling and number format all count. The first test fixes the minimal record, and the second
 * adds the optional parts to it.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quorvel/format/metadata_json.hpp"

using namespace quorvel::format;
using quorvel::format::testing::example_metadata;

TEST(MetadataJson, MinimalRecordHasFourteenSortedKeys) {
    auto value = container_metadata_to_json(example_metadata());
    EXPECT_EQ(value.size(), 14u);
    EXPECT_EQ(value.dump(2),
              R"({
  "architecture": "a",
  "build_id": "b",
  "chunk_size": 4194304,
  "compression": "zstd",
  "created_at": "t",
  "encryption": "none",
  "engine": {
    "name": "renpy",
    "version": "8"
  },
  "entry_point": "e",
  "format": "qvl",
  "format_version": "1.0",
  "game_id": "g",
  "game_name": "G",
  "platform": "p",
  "release_id": "r"
})");
}

TEST(MetadataJson, OptionalPartsAppearOnlyWhenPresent) {
    auto m = example_metadata();
    m.engine.python_version = "3.9.10";
    m.wrapped_dek = WrappedDek{"kek-local-v1", std::string(48, 'a'), std::string(96, 'b')};
    m.extra = {{"b", "2"}, {"a", "1"}};
    auto value = container_metadata_to_json(m);
    // Sixteen is the minimal 14 plus wrapped_dek and extra. The python_version set above lands
    // inside engine, so it does not raise the top-level count. The extra pairs are given as b, a
    // but dump as a, b.
    EXPECT_EQ(value.size(), 16u);
    EXPECT_EQ(value["engine"].dump(), R"({"name":"renpy","python_version":"3.9.10","version":"8"})");
    EXPECT_EQ(value["extra"].dump(), R"({"a":"1","b":"2"})");
    EXPECT_EQ(value["wrapped_dek"].dump(), R"({"ciphertext_hex":")" + std::string(96, 'b') +
                                               R"(","key_version":"kek-local-v1","nonce_hex":")" +
                                               std::string(48, 'a') + R"("})");
    EXPECT_TRUE(value["chunk_size"].is_number_unsigned());
}

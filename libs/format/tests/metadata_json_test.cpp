#include <gtest/gtest.h>

#include "quorvel/format/metadata_json.hpp"

using namespace quorvel::format;

namespace {

ContainerMetadata sample() {
    ContainerMetadata m;
    m.format = "qvl";
    m.format_version = "1.0";
    m.game_id = "g";
    m.release_id = "r";
    m.game_name = "G";
    m.engine = {"renpy", "8.3.0", std::nullopt};
    m.platform = "windows-x86_64";
    m.architecture = "x86_64";
    m.entry_point = "Game.exe";
    m.build_id = "b";
    m.compression = "none";
    m.encryption = "none";
    m.chunk_size = 4194304;
    m.created_at = "2026-12-17T00:00:00+00:00";
    return m;
}

}  // namespace

TEST(MetadataJson, MinimalRecordHasFourteenSortedKeys) {
    auto value = container_metadata_to_json(sample());
    EXPECT_EQ(value.size(), 14u);
    EXPECT_EQ(value.dump(2),
              R"({
  "architecture": "x86_64",
  "build_id": "b",
  "chunk_size": 4194304,
  "compression": "none",
  "created_at": "2026-12-17T00:00:00+00:00",
  "encryption": "none",
  "engine": {
    "name": "renpy",
    "version": "8.3.0"
  },
  "entry_point": "Game.exe",
  "format": "qvl",
  "format_version": "1.0",
  "game_id": "g",
  "game_name": "G",
  "platform": "windows-x86_64",
  "release_id": "r"
})");
}

TEST(MetadataJson, OptionalPartsAppearOnlyWhenPresent) {
    auto m = sample();
    m.engine.python_version = "3.9.10";
    m.wrapped_dek = WrappedDek{"kek-local-v1", std::string(48, 'a'), std::string(96, 'b')};
    m.extra = {{"b", "2"}, {"a", "1"}};
    auto value = container_metadata_to_json(m);
    EXPECT_EQ(value.size(), 16u);
    EXPECT_EQ(value["engine"].dump(), R"({"name":"renpy","python_version":"3.9.10","version":"8.3.0"})");
    EXPECT_EQ(value["extra"].dump(), R"({"a":"1","b":"2"})");
    EXPECT_EQ(value["wrapped_dek"].dump(),
              R"({"ciphertext_hex":")" + std::string(96, 'b') + R"(","key_version":"kek-local-v1","nonce_hex":")" +
                  std::string(48, 'a') + R"("})");
    EXPECT_TRUE(value["chunk_size"].is_number_unsigned());
}

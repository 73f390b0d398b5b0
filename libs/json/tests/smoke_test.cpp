/*
 * Runs one typed record and one generic value through reading and compact writing, as a quick
 * check that the headers work together.
 */
#include <gtest/gtest.h>

#include "quorvel/json/value.hpp"
#include "test_records.hpp"

using namespace quorvel::json;

TEST(Smoke, Compiles) {
    auto state = read_document<fixture::State>(std::string_view(
        R"({"id":"a","total":1,"count":2,"kind":3,"exit_code":-4,"crashed":true,"share":1.5,"tags":["x"]})"));
    ASSERT_TRUE(state) << state.error().display();
    EXPECT_EQ(
        to_compact_json(*state),
        R"({"id":"a","previous":null,"total":1,"count":2,"kind":3,"exit_code":-4,"crashed":true,"share":1.5,"tags":["x"]})");
    auto value = read_document<nlohmann::json>(std::string_view(R"({"b":1,"a":[true,null]})"));
    ASSERT_TRUE(value);
    // The generic object comes back with its keys sorted, because nlohmann::json stores them in an
    // ordered map.
    EXPECT_EQ(to_compact_json(*value), R"({"a":[true,null],"b":1})");
}

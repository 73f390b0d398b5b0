/*
 * Defines the records that the JSON tests read and write, and describes each to the library
 * through a Schema specialization. A specialization pairs each JSON key with a member pointer, and
 * its name appears in error messages. The order of the fields matters: it sets the order of output
 * and the positions in the array form.
 */
#pragma once
// Small records that exercise every kind of field the schemas support.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quorvel/json/document.hpp"

namespace quorvel::json::fixture {

// Four fields of one type, so a mix-up of positions shows only in the values.
struct Bundle {
    std::string first;
    std::string second;
    std::string third;
    std::string fourth;
    friend bool operator==(const Bundle&, const Bundle&) = default;
};

// Nests one record in another and has a single field.
struct Wrapper {
    Bundle bundle;
    friend bool operator==(const Wrapper&, const Wrapper&) = default;
};

// The tests initialize this by position, so a member that is moved or added here must be matched
// there.
struct State {
    std::string id;
    std::optional<std::string> previous;  // written as null when absent
    std::uint64_t total = 0;
    std::uint32_t count = 0;
    std::uint8_t kind = 0;
    std::int32_t exit_code = 0;
    bool crashed = false;
    double share = 0;
    std::optional<Bundle> extra;  // left out when absent
    std::vector<std::string> tags;
    friend bool operator==(const State&, const State&) = default;
};

}  // namespace quorvel::json::fixture

namespace quorvel::json {

template <>
struct Schema<fixture::Bundle> {
    static constexpr std::string_view name = "Bundle";
    // These positions are also what field_index returns, so first is 0 and fourth is 3.
    static constexpr auto fields = std::tuple{
        field("first", &fixture::Bundle::first),
        field("second", &fixture::Bundle::second),
        field("third", &fixture::Bundle::third),
        field("fourth", &fixture::Bundle::fourth),
    };
};

template <>
struct Schema<fixture::Wrapper> {
    static constexpr std::string_view name = "Wrapper";
    static constexpr auto fields = std::tuple{field("bundle", &fixture::Wrapper::bundle)};
};

template <>
struct Schema<fixture::State> {
    static constexpr std::string_view name = "State";
    // Read each row from left to right to get the output order. Only previous asks to be written
    // as null; extra has no such option and is therefore left out when absent.
    static constexpr auto fields = std::tuple{
        field("id", &fixture::State::id),           field("previous", &fixture::State::previous, WhenAbsent::null),
        field("total", &fixture::State::total),     field("count", &fixture::State::count),
        field("kind", &fixture::State::kind),       field("exit_code", &fixture::State::exit_code),
        field("crashed", &fixture::State::crashed), field("share", &fixture::State::share),
        field("extra", &fixture::State::extra),     field("tags", &fixture::State::tags),
    };
};

}  // namespace quorvel::json

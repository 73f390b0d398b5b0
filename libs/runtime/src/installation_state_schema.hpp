#pragma once
// The JSON description of InstallationState: its name in messages and its
// twelve fields in order, the absent optional fields written as null.

#include <string_view>
#include <tuple>

#include "quorvel/json/schema.hpp"
#include "quorvel/runtime/installation_state.hpp"

namespace quorvel::json {

template <>
struct Schema<runtime::InstallationState> {
    using R = runtime::InstallationState;
    static constexpr std::string_view name = "InstallationState";
    static constexpr auto fields = std::tuple{
        field("game_id", &R::game_id),
        field("game_name", &R::game_name),
        field("active_release_id", &R::active_release_id),
        field("previous_release_id", &R::previous_release_id, WhenAbsent::null),
        field("platform", &R::platform),
        field("entry_point", &R::entry_point),
        field("distribution_id", &R::distribution_id, WhenAbsent::null),
        field("package_root_hash_hex", &R::package_root_hash_hex),
        field("installed_at", &R::installed_at),
        field("updated_at", &R::updated_at),
        field("total_original_size", &R::total_original_size),
        field("file_count", &R::file_count),
    };
};

}  // namespace quorvel::json

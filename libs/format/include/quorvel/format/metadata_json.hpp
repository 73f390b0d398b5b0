#pragma once
// The container's public metadata as a JSON value, as the inspect command
// shows it. Objects keep their keys sorted; absent optional fields and an
// empty extra map leave their keys out.

#include <nlohmann/json.hpp>

#include "quorvel/format/records.hpp"

namespace quorvel::format {

nlohmann::json container_metadata_to_json(const ContainerMetadata& metadata);
nlohmann::json engine_info_to_json(const EngineInfo& engine);

}  // namespace quorvel::format

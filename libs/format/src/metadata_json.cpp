/*
 * Builds JSON objects from the container metadata and its engine part, copying the fields as they
 * are without validating them.
 */
#include "quorvel/format/metadata_json.hpp"

#include "quorvel/format/manifest_json.hpp"

namespace quorvel::format {

nlohmann::json engine_info_to_json(const EngineInfo& engine) {
    nlohmann::json out = nlohmann::json::object();
    out["name"] = engine.name;
    out["version"] = engine.version;
    // Without a value the key is left out, not written as null.
    if (engine.python_version) out["python_version"] = *engine.python_version;
    return out;
}

nlohmann::json container_metadata_to_json(const ContainerMetadata& metadata) {
    nlohmann::json out = nlohmann::json::object();
    // nlohmann::json sorts object keys by name, so the order of these lines does not show in the
    // output.
    out["format"] = metadata.format;
    out["format_version"] = metadata.format_version;
    out["game_id"] = metadata.game_id;
    out["release_id"] = metadata.release_id;
    out["game_name"] = metadata.game_name;
    out["engine"] = engine_info_to_json(metadata.engine);
    out["platform"] = metadata.platform;
    out["architecture"] = metadata.architecture;
    out["entry_point"] = metadata.entry_point;
    out["build_id"] = metadata.build_id;
    out["compression"] = metadata.compression;
    out["encryption"] = metadata.encryption;
    out["chunk_size"] = metadata.chunk_size;
    out["created_at"] = metadata.created_at;
    if (metadata.wrapped_dek) out["wrapped_dek"] = wrapped_dek_to_json_value(*metadata.wrapped_dek);
    // As in the CBOR form, an empty extra gives no key at all.
    if (!metadata.extra.empty()) out["extra"] = metadata.extra;
    return out;
}

}  // namespace quorvel::format

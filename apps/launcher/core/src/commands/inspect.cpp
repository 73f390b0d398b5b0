// quorvel_inspect_qvl: a container's facts and whether its signature holds,
// without reading a chunk or unwrapping a key.

#include "../answers.hpp"
#include "commands.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/metadata_json.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/launcher/arguments.hpp"

namespace quorvel::launcher::commands {

namespace {

// Signed by the trusted platform key, or else by any key whose signature
// holds; an unsigned container is not valid.
bool signature_holds(const format::ContainerReader& reader, const base::Ed25519PublicKey& trusted_key) {
    return verify_container_authentication(reader, trusted_key).has_value() ||
           verify_container_authentication(reader, std::nullopt).has_value();
}

nlohmann::json inspect_result(const format::ContainerReader& reader, bool signature_valid) {
    nlohmann::json out = nlohmann::json::object();
    out["chunk_count"] = static_cast<std::uint64_t>(reader.chunks.size());
    out["file_count"] = static_cast<std::uint64_t>(reader.index.entries.size());
    out["file_len"] = reader.file_len;
    out["metadata"] = format::container_metadata_to_json(reader.metadata);
    out["package_root_hash_hex"] = format::digest_to_hex(reader.root_hash);
    out["signature_valid"] = signature_valid;
    return out;
}

}  // namespace

IpcResponse inspect_qvl(LauncherState& state, const IpcRequest& request) {
    auto path = CommandArguments(request).text("qvlPath");
    if (!path) return failure_answer(std::move(path.error()));

    nlohmann::json result;
    {
        auto context = state.context().lock();
        if (!context) return failure_answer(std::move(context.error()));
        auto reader = format::open_container(std::filesystem::path(*path));
        if (!reader) return failure_answer(reader.error().message());
        result = inspect_result(*reader, signature_holds(*reader, (*context)->verifying_key));
    }
    return value_answer(result);
}

}  // namespace quorvel::launcher::commands

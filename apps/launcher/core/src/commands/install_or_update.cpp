// quorvel_install_or_update_from_manifest.

#include "quorvel/launcher/install_or_update.hpp"

#include "../answers.hpp"
#include "commands.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/envelope_json.hpp"
#include "quorvel/format/manifest.hpp"
#include "quorvel/launcher/arguments.hpp"
#include "quorvel/launcher/data_root.hpp"
#include "quorvel/runtime/session_dirs.hpp"
#include "quorvel/updater/apply.hpp"

namespace quorvel::launcher {

// Turns manifest text from the page into an installed or updated game. The job obtains a signed
// block from the text, unwraps the data key if the manifest carries one, and has the updater apply
// the release with the shared chunk folder as its source. The command fills the job's input under
// the context lock, runs the job after releasing it, and writes the resulting state and plan as
// one JSON object.
std::expected<InstallOrUpdateResult, std::string> install_or_update_job(const InstallOrUpdateInput& input) {
    // A signed block is taken as it is; only when the text is none, it is
    // read as an unsigned envelope, whose error is the one reported.
    std::optional<format::AuthenticationBlock> block;
    if (auto signed_block = format::parse_authentication_block_json(input.manifest_json)) {
        block = std::move(*signed_block);
    } else {
        auto envelope = format::parse_worker_envelope_json(input.manifest_json);
        if (!envelope) return std::unexpected(envelope.error().display());
        // An unsigned manifest is signed here with the launcher's own key, so both branches leave
        // the block filled and the code below need not tell them apart.
        block = format::sign_release_manifest(std::move(envelope->manifest), input.signing_key);
    }

    const auto& manifest = block->manifest;
    std::optional<base::Key32> data_key;
    if (manifest.wrapped_dek) {
        // The game and release ids passed along come from the same manifest as the wrapped key,
        // not from a separate argument of the page.
        auto unwrapped = format::unwrap_dek(input.kek, *manifest.wrapped_dek, manifest.game_id, manifest.release_id);
        if (!unwrapped) return std::unexpected(unwrapped.error().message());
        data_key = *unwrapped;
    }

    updater::ApplyOptions options;
    // The options point into data_key, so it has to outlive the apply call. A manifest without a
    // wrapped key leaves it empty and the updater gets a null pointer.
    options.data_key = data_key ? &*data_key : nullptr;
    auto applied =
        updater::apply_release_manifest(input.runtime_root, *block, shared_chunk_dir(input.data_root), options);
    if (!applied) return std::unexpected(updater::format_updater_error(applied.error()));

    // This runs only once the release has been applied; a failed update returns earlier and leaves
    // the runtime alone. It must also come before the next line, which moves the state away.
    runtime::remove_installation_runtime(input.runtime_root, applied->state.game_id);
    return InstallOrUpdateResult{std::move(applied->state), std::move(applied->plan)};
}

void install_or_update_result_to_json(const InstallOrUpdateResult& result, json::Writer& writer) {
    writer.begin_object();
    writer.key("state");
    runtime::installation_state_to_json(result.state, writer);
    writer.key("plan");
    updater::update_plan_to_json(result.plan, writer);
    writer.end_object();
}

namespace commands {

IpcResponse install_or_update_from_manifest(LauncherState& state, IpcRequest& request) {
    auto manifest_json = CommandArguments(request).text("manifestJson");
    if (!manifest_json) return failure_answer(std::move(manifest_json.error()));

    auto input = [&]() -> std::expected<InstallOrUpdateInput, std::string> {
        auto context = state.context().lock();
        if (!context) return std::unexpected(std::move(context.error()));
        return InstallOrUpdateInput{
            .manifest_json = std::move(*manifest_json),
            .data_root = (*context)->data_root,
            .signing_key = (*context)->signing_key,
            .runtime_root = (*context)->runtime_root,
            .kek = (*context)->kek,
        };
    }();
    if (!input) return failure_answer(std::move(input.error()));

    auto result = install_or_update_job(*input);
    if (!result) return failure_answer(std::move(result.error()));
    std::string out;
    json::Writer writer = json::Writer::compact(out);
    install_or_update_result_to_json(*result, writer);
    return IpcResponse::json(std::move(out));
}

}  // namespace commands

}  // namespace quorvel::launcher

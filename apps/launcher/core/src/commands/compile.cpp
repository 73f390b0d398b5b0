// quorvel_compile_renpy_dir: package a build folder and publish the release.

#include "quorvel/launcher/compile.hpp"

#include <system_error>

#include "../answers.hpp"
#include "commands.hpp"
#include "quorvel/base/atomic_file.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/compiler/compile.hpp"
#include "quorvel/compiler/path_text.hpp"
#include "quorvel/compiler/publish.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/launcher/arguments.hpp"
#include "quorvel/launcher/data_root.hpp"
#include "quorvel/runtime/layout.hpp"

namespace quorvel::launcher {

namespace fs = std::filesystem;

// Packages a build folder into a signed, encrypted container, publishes it as a release and
// answers with the release's facts and its manifest. compile_renpy_dir checks the arguments and
// fills the job's input under the context lock; compile_job then works from that input alone. The
// steps depend on their order: the container gets its final name before publishing is handed that
// path, and the manifest is read from the path that publishing returns.
fs::path compiled_container_path(const fs::path& data_root, std::string_view game_id, std::string_view release_id) {
    return compiled_packages_dir(data_root) /
           (runtime::path_safe_id(game_id) + "_" + runtime::path_safe_id(release_id) + ".qvl");
}

std::expected<CompileResult, std::string> compile_job(const CompileJobInput& input) {
    std::error_code error;
    // The folder has to exist before the replacement begins, because the temporary file is placed
    // beside the final container. A folder that is already there is no error.
    fs::create_directories(compiled_packages_dir(input.data_root), error);
    if (error) return std::unexpected(base::IoError::from_error_code(error).message());

    const fs::path container = compiled_container_path(input.data_root, input.game_id, input.release_id);
    // The container of an earlier compile of the same release stays whole
    // until the new one is complete: it is written under a temporary name
    // beside it, renamed into place once compiled, and removed otherwise.
    auto replacement = base::FileReplacement::begin(container);
    if (!replacement) return std::unexpected(replacement.error().message());
    // What the packager is not given it detects or derives: build id,
    // platform, entry point and time.
    compiler::CompileOptions options;
    options.input_dir = fs::path(input.input_dir);
    // The packager is given the temporary path, never the final one, so a compile that fails
    // halfway has not touched the container of an earlier run.
    options.output_path = replacement->temporary_path();
    options.game_id = input.game_id;
    options.release_id = input.release_id;
    options.game_name = input.game_name;
    options.key_wrap = format::KeyWrap{input.kek, input.key_version};
    // Only the key's address is stored, so the input must stay alive until the compile returns;
    // the caller's object behind the reference does.
    options.signing_key = &input.signing_key;
    options.chunk_size = kCompileChunkSize;
    options.compression_level = kCompileCompressionLevel;
    options.compress = true;
    options.unencrypted = false;  // and no data key: a fresh one for every compile
    auto compiled = compiler::compile_build_dir(options);
    if (!compiled) return std::unexpected(compiler::format_compiler_error(compiled.error()));
    if (auto committed = replacement->commit(); !committed) return std::unexpected(committed.error().message());
    // The commit has already happened, so a failure from here on is reported to the page while the
    // new container stays under its final name.
    auto published = compiler::publish_release(container, publishing_root(input.data_root));
    if (!published) return std::unexpected(compiler::format_compiler_error(published.error()));

    auto manifest_bytes = base::read_file(published->manifest_path);
    if (!manifest_bytes) return std::unexpected(manifest_bytes.error().message());
    // The published file is parsed again so that the answer carries the envelope as it stands on
    // disk, as a JSON value and not as quoted text.
    auto envelope = json::read_document<nlohmann::json>(*manifest_bytes);
    if (!envelope) return std::unexpected(envelope.error().display());

    // This is a reference into the compile result, which has to live until the answer's record is
    // filled from it.
    const auto& summary = compiled->write_summary;
    return CompileResult{
        .qvl_path = compiler::path_display(container),
        .manifest_path = compiler::path_display(published->manifest_path),
        .package_root_hash_hex = format::digest_to_hex(summary.root_hash),
        .container_bytes = summary.container_bytes,
        .original_bytes = summary.manifest.total_original_size,
        .file_count = summary.manifest.file_count,
        .chunk_count = summary.manifest.chunk_count,
        .entry_point = summary.manifest.entry_point,
        .renpy_version = compiled->detection.renpy_version,
        .platform = compiled->detection.primary_platform,
        .signed_manifest_envelope = std::move(*envelope),
    };
}

namespace commands {

IpcResponse compile_renpy_dir(LauncherState& state, IpcRequest& request) {
    const CommandArguments arguments(request);
    auto input_dir = arguments.text("inputDir");
    if (!input_dir) return failure_answer(std::move(input_dir.error()));
    auto game_id = arguments.text("gameId");
    if (!game_id) return failure_answer(std::move(game_id.error()));
    auto release_id = arguments.text("releaseId");
    if (!release_id) return failure_answer(std::move(release_id.error()));
    auto game_name = arguments.optional_text("gameName");
    if (!game_name) return failure_answer(std::move(game_name.error()));

    // The lambda's return releases the lock, so a long compile does not hold up commands that wait
    // for the context. It also moves the argument values into the input, so they must not be read
    // again below.
    auto input = [&]() -> std::expected<CompileJobInput, std::string> {
        auto context = state.context().lock();
        if (!context) return std::unexpected(std::move(context.error()));
        return CompileJobInput{
            .input_dir = std::move(*input_dir),
            .game_id = std::move(*game_id),
            .release_id = std::move(*release_id),
            .game_name = std::move(*game_name),
            .data_root = (*context)->data_root,
            .signing_key = (*context)->signing_key,
            .kek = (*context)->kek,
            .key_version = (*context)->key_version,
        };
    }();
    // A failed context lock ends the command here, before a folder is created or a file written.
    if (!input) return failure_answer(std::move(input.error()));

    auto result = compile_job(*input);
    if (!result) return failure_answer(std::move(result.error()));
    return record_answer(*result);
}

}  // namespace commands

}  // namespace quorvel::launcher

/*
 * Runs one session of an installed game from start to end. launch_session reads the installation
 * state, claims the game, checks the cached manifest, assembles the release into a new session
 * folder, runs the entry program there and waits for it to end. The claim comes before the
 * clean-up and the new folder, and the folder goes when the function returns, while saves and log
 * are kept in the game's user data. The resulting SessionReport can be written as log text or as
 * JSON.
 */
#include "quorvel/runtime/session.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "quorvel/base/io.hpp"
#include "quorvel/base/process.hpp"
#include "quorvel/base/time.hpp"
#include "quorvel/base/utf8.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/format/paths.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/json/path.hpp"
#include "quorvel/runtime/assemble.hpp"
#include "quorvel/runtime/chunk_store.hpp"
#include "quorvel/runtime/claim.hpp"
#include "quorvel/runtime/entry_program.hpp"
#include "quorvel/runtime/file_checks.hpp"
#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/runtime/layout.hpp"
#include "quorvel/runtime/release_chunks.hpp"
#include "quorvel/runtime/session_dirs.hpp"
#include "quorvel/runtime/session_script.hpp"

namespace quorvel::runtime {

namespace fs = std::filesystem;

namespace {

// For messages and the log only: bytes that are not UTF-8 are replaced, so the text may no longer
// name the file.
std::string path_text(const fs::path& path) { return base::lossy_utf8(path.native()); }

// For owner, group and others, on a regular file; anything else, or a failure,
// is left for the start of the program to report.
void add_execute_bits(const fs::path& path) {
    struct stat st {};
    // Bits that are set stay set: 0644 becomes 0755, and 0600 becomes 0711.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(path.c_str(), (st.st_mode & 07777) | 0111);
}

// The chunks of the release, opened with the data key.
class SessionChunks final : public ChunkProvider {
public:
    SessionChunks(const format::ReleaseManifest& manifest, const StoredChunkSource& stored, const base::Key32* data_key)
        : manifest_(manifest), stored_(stored), data_key_(data_key) {}

    AssemblyResult<base::DecodedChunk> open(std::size_t position, const format::ManifestChunkEntry& entry,
                                            std::span<std::uint8_t> slot, base::Buffer& scratch) const override {
        return open_stored_chunk(stored_, manifest_, position, entry, data_key_, slot, scratch);
    }

private:
    // References, not copies: the manifest and the chunk source have to outlive this object, as
    // the locals of launch_session do.
    const format::ReleaseManifest& manifest_;
    const StoredChunkSource& stored_;
    const base::Key32* data_key_;
};

}  // namespace

RuntimeError missing_cached_manifest() {
    return runtime_error::Integrity{"cached release manifest is missing; reinstall the game from Library"};
}

RuntimeResult<SessionReport> launch_session(const fs::path& given_runtime_root, std::string_view requested_game_id,
                                            const fs::path& chunk_store, const base::Key32* data_key,
                                            const std::vector<std::string>& arguments, GameRunningNotifier notifier,
                                            const SessionOptions& options) {
    // Every path of the session is absolute: the game starts in its session
    // folder, where a relative path would name something else.
    std::error_code ec;
    const fs::path absolute_root = fs::absolute(given_runtime_root, ec);
    // If the path cannot be made absolute, the session goes on with the path as given.
    const fs::path& runtime_root = ec ? given_runtime_root : absolute_root;
    auto state = read_installation_state(runtime_root, requested_game_id);
    if (!state) return std::unexpected(state.error());
    // Held until the session has returned, and by the game for as long as it
    // runs; a second launch of the game is refused before it touches anything.
    const auto claim = Claim::take(game_session_lock_path(runtime_root, requested_game_id));
    if (!claim && claim.error().busy())
        return runtime_failure(runtime_error::AlreadyRunning{std::string(requested_game_id)});
    // Any claim failure other than busy ends here, with the system's error passed on.
    if (!claim) return runtime_failure(runtime_error::LockFailed{std::string(requested_game_id), *claim.error().error});
    const std::string& game_id = state->game_id;
    const std::string& release_id = state->active_release_id;

    const fs::path manifest_path = cached_manifest_path(runtime_root, game_id, release_id);
    // Checked apart from the read below, so that a missing manifest gives the advice to reinstall
    // and not a bare read error.
    if (!is_existing_file(manifest_path)) return std::unexpected(missing_cached_manifest());
    auto manifest_bytes = base::read_regular_file(manifest_path);
    if (!manifest_bytes) return io_failure(manifest_bytes.error());
    auto manifest = format::release_manifest_from_json_bytes(*manifest_bytes);
    if (!manifest) return json_failure(manifest.error());
    // Settled before any session folder is made, so a release without a program to start fails
    // without assembling anything.
    const auto program = entry_program(*manifest, state->entry_point);
    if (!program)
        return runtime_failure(runtime_error::Launch{
            state->entry_point, "the release has no Linux launcher (.sh) to start this Windows program"});

    // Folders of crashed sessions go here. One whose game still runs keeps its lock through the
    // inherited descriptor, so it stays.
    remove_stale_sessions(runtime_root);
    // From here on every return removes the session folder through the guard. The claim was
    // declared earlier and so is released later: no second launch of the game can claim it while
    // the folder is being removed.
    auto session = SessionDirGuard::create(runtime_root);
    if (!session) return std::unexpected(session.error());
    const fs::path& folder = session->path();

    const StoredChunkSource stored(chunk_store, cached_container_path(runtime_root, game_id, release_id));
    const SessionChunks chunks(*manifest, stored, data_key);
    // Chunks are opened during this call, and its errors are put in the terms of an installed game
    // by installed_release_failure.
    if (auto made = assemble_release(*manifest, folder, chunks, {.workers = options.workers}); !made)
        return std::unexpected(installed_release_failure(std::move(made.error())));

    // 4 random bytes give 8 hex digits. The script is written only where session_script_path names
    // a place for it, and then a failed write ends the session before the game starts.
    const std::string suffix = random_hex(4);
    if (auto script = session_script_path(folder, suffix))
        if (auto written = base::write_file(*script, base::as_bytes(build_session_script())); !written)
            return io_failure(written.error());

    // The program's name comes from the release data, so it is turned into a path by
    // safe_extract_path, which can refuse it, and not simply appended to the folder.
    auto executable = format::safe_extract_path(folder, *program);
    if (!executable) return format_failure(executable.error());
    if (!has_metadata(*executable))
        return runtime_failure(runtime_error::Launch{path_text(*executable), "entry point executable does not exist"});
    // The Linux launcher that stands in for a Windows entry point may not be
    // flagged executable in the release.
    if (*program != state->entry_point) add_execute_bits(*executable);

    auto user_data = ensure_user_data_dirs(runtime_root, game_id);
    if (!user_data) return std::unexpected(user_data.error());
    // Saves and log are kept apart from the session folder, which is removed at the end.
    const fs::path saves = *user_data / "saves";
    // The release id becomes part of a file name here, hence path_safe_id.
    const fs::path log_path = *user_data / "logs" /
                              fmt::format("session_{}_{}.log", path_safe_id(release_id),
                                          base::format_compact_utc(std::chrono::system_clock::now()));

    base::ProcessCommand command;
    command.program = *executable;
    command.arguments = arguments;
    command.working_directory = folder;
    // Both save variables name the same folder. The path goes in as its native bytes, not through
    // path_text, so a name that is not UTF-8 still reaches the game unchanged.
    command.environment = {
        {"RENPY_SAVE_DIRECTORY", saves.native()}, {"QUORVEL_SAVE_DIR", saves.native()},
        {"QUORVEL_MANAGED_RUNTIME", "1"},         {"QUORVEL_GAME_ID", game_id},
        {"QUORVEL_RELEASE_ID", release_id},
    };
    // The game holds its session folder and its claim for as long as it
    // runs, also should this launcher end first: another launcher then keeps
    // the folder and refuses a second session of the game.
    for (const int held : {claim->lock_descriptor(), session->lock_descriptor()})
        if (held >= 0) command.inherited_descriptors.push_back(held);
    // The page hears that the game runs as soon as its process exists.
    auto output = base::run_process(command, [&] {
        // The exchange empties notifier before the call, so it runs at most once.
        if (notifier) std::exchange(notifier, nullptr)();
    });
    // Only a failure to run the program is an error here. A game that ran and ended badly still
    // gives a report, with crashed set.
    if (!output) return runtime_failure(runtime_error::Launch{path_text(*executable), output.error().message()});

    // exit_code may be empty, and an empty one also differs from 0: code 0 gives crashed false,
    // while code 1 and no code at all both give true.
    SessionReport report{
        .game_id = game_id,
        .release_id = release_id,
        .executable_path = *executable,
        .save_directory = saves,
        .log_file_path = log_path,
        .exit_code = output->exit_code,
        .crashed = output->exit_code != 0,
        .stdout = base::lossy_utf8(base::as_text(output->standard_output)),
        .stderr = base::lossy_utf8(base::as_text(output->standard_error)),
    };
    // The log is best effort: a session whose log cannot be written still
    // reports.
    (void)base::write_file(log_path, base::as_bytes(session_log_text(report)));
    // The guard removes the session folder on the way out, so executable_path tells what was run,
    // not a file the caller can count on finding.
    return report;
}

std::string session_log_text(const SessionReport& report) {
    // The exit code is written as "Some(3)" for code 3 and as "None" where there is none.
    return fmt::format(
        "=== Quorvel Hardened Ephemeral Session Log ===\n"
        "game_id: {}\n"
        "release_id: {}\n"
        "save_dir: {}\n"
        "exit_code: {}\n"
        "crashed: {}\n"
        "\n"
        "--- STDOUT ---\n"
        "{}\n"
        "--- STDERR ---\n"
        "{}\n",
        report.game_id, report.release_id, path_text(report.save_directory),
        report.exit_code ? fmt::format("Some({})", *report.exit_code) : "None", report.crashed, report.stdout,
        report.stderr);
}

json::Status session_report_to_json(const SessionReport& report, json::Writer& writer) {
    // All three paths are checked before the first write, so a path that is not UTF-8 gives an
    // error with nothing written yet. This is also why the results of write_path below can be
    // ignored.
    for (const auto* path : {&report.executable_path, &report.save_directory, &report.log_file_path})
        if (!base::is_valid_utf8(std::string_view(path->native())))
            return std::unexpected(json::JsonError(json::json_error::PathNotUtf8{base::lossy_utf8(path->native())}));
    writer.begin_object();
    writer.key("game_id");
    writer.string(report.game_id);
    writer.key("release_id");
    writer.string(report.release_id);
    writer.key("executable_path");
    (void)json::write_path(writer, report.executable_path);
    writer.key("save_directory");
    (void)json::write_path(writer, report.save_directory);
    writer.key("log_file_path");
    (void)json::write_path(writer, report.log_file_path);
    writer.key("exit_code");
    // A missing exit code is written as null, so the key is there in either case.
    if (report.exit_code) {
        writer.signed_integer(*report.exit_code);
    } else {
        writer.null();
    }
    writer.key("crashed");
    writer.boolean(report.crashed);
    writer.key("stdout");
    writer.string(report.stdout);
    writer.key("stderr");
    writer.string(report.stderr);
    writer.end_object();
    return {};
}

}  // namespace quorvel::runtime

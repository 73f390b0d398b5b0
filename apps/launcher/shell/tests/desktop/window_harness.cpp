/*
 * Runs the shell's window inside a test process and imitates the desktop around it. A run gives
 * the application the fixture page and a fake dispatcher, and gathers results in one State on the
 * stack, which the dispatcher and two main loop timers reach until the run is over. Separately,
 * one helper owns a child process and the pipe that carries its output, and another redirects the
 * XDG folders so that a recording script becomes the default handler of chosen address schemes.
 */
#include "window_harness.hpp"

#include <gtk/gtk.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "fixture_page.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"

namespace quorvel::shell::testing {
namespace {

using launcher::IpcResponse;

// Lives on the stack of run_fixture_window; the timers hold a bare pointer to it, so they have to
// be gone before that function returns.
struct State {
    WindowRun run;
    GtkDesktop* desktop = nullptr;
    std::optional<AppHandle> app;
    std::function<void()> on_tick;
    std::function<nlohmann::json(const nlohmann::json&)> on_test_call;
};

// A body that does not parse becomes JSON null instead of an error.
nlohmann::json body_json(const launcher::IpcRequest& request) {
    auto value = json::read_document<nlohmann::json>(base::as_text(request.body));
    return value ? *value : nlohmann::json();
}

// The fake commands: each answers the way one kind of real command does.
bool dispatch(State& state, launcher::IpcRequest request, launcher::Reply reply) {
    // Recorded before the command is looked up, so unknown commands show up in the run as well.
    state.run.commands.push_back(request.command);
    const std::string& c = request.command;
    if (c == "echo") {
        reply(IpcResponse::json(std::string(base::as_text(request.body))));
    } else if (c == "echo_bytes") {
        // The answer is the body followed by the text of the x-chunk-hash header, if there is one,
        // which lets the page check that both arrived.
        base::Bytes answer = request.body;
        if (auto hash = request.headers.find("x-chunk-hash"); hash != request.headers.end())
            base::append(answer, base::as_bytes(hash->second));
        // Answered from another thread, as a job does.
        std::thread([reply, answer = std::move(answer)] { reply(IpcResponse::raw(answer)); }).join();
    } else if (c == "fail") {
        reply(IpcResponse::failure("the command failed: 'quoted' \xe2\x80\xa6"));
    } else if (c == "emit_from_thread") {
        nlohmann::json args = body_json(request);
        launcher::EmitEvent emit = state.desktop->emitter();
        // The join means that the emitter has been called before the command's own reply is given.
        std::thread([emit, args] { emit(args["name"].get<std::string>(), args["payload"].dump()); }).join();
        reply(IpcResponse::json("null"));
    } else if (c == "resize_window") {
        nlohmann::json args = body_json(request);
        state.app->window("main")->set_size(args["width"].get<int>(), args["height"].get<int>());
        reply(IpcResponse::json("null"));
    } else if (c == "pick") {
        state.desktop->pick_folder(
            "Select Exported Ren'Py Game Folder", [reply](std::optional<std::filesystem::path> folder) {
                reply(IpcResponse::json(folder ? nlohmann::json(folder->string()).dump() : "null"));
            });
    } else if (c == "drop_reply") {
        // Takes the call and lets its reply go without answering.
    } else if (c == "reply_twice") {
        // The join fixes the order: the reply "1" from the other thread is always given before
        // "2".
        std::thread([reply] { reply(IpcResponse::json("1")); }).join();
        reply(IpcResponse::json("2"));
    } else if (c == "test_call") {
        reply(IpcResponse::json(state.on_test_call ? state.on_test_call(body_json(request)).dump() : "null"));
    } else if (c == "test_report") {
        state.run.report = body_json(request);
        reply(IpcResponse::json("null"));
    } else {
        // False tells the caller that no command of this name exists; the reply has not been used.
        return false;
    }
    return true;
}

}  // namespace

WindowRun run_fixture_window(const HarnessOptions& options) {
    // GTK without portals, accessibility bus or dconf, and no shader cache in
    // the test's folders; unless the caller says otherwise.
    setenv("GTK_USE_PORTAL", "0", 0);
    setenv("NO_AT_BRIDGE", "1", 0);
    setenv("GSETTINGS_BACKEND", "memory", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);

    State state;
    GtkDesktop desktop;
    state.desktop = &desktop;
    state.on_tick = options.on_tick;
    state.on_test_call = options.on_test_call;

    AppContext context = build_app_context(fixture_page_assets());
    // The scenario travels in the query of the start address, where the page can read it.
    context.config.windows.front().url = "index.html?scenario=" + options.scenario;

    guint timer = 0, ticker = 0;
    auto result = run_application(
        std::move(context),
        [&state](launcher::IpcRequest request, launcher::Reply reply) {
            return dispatch(state, std::move(request), std::move(reply));
        },
        desktop,
        [&](AppHandle& app) {
            // Kept because the resize command and the timeout both need the handle to find the
            // window "main".
            state.app = app;
            timer = g_timeout_add_seconds(
                30,
                [](gpointer data) -> gboolean {
                    auto* s = static_cast<State*>(data);
                    // Set before the close, so that the run is marked even though it then ends the
                    // same way as a normal one.
                    s->run.timed_out = true;
                    if (auto main = s->app->window("main")) main->close();
                    return G_SOURCE_REMOVE;
                },
                &state);
            ticker = g_timeout_add(
                50,
                [](gpointer data) -> gboolean {
                    auto* s = static_cast<State*>(data);
                    if (s->on_tick) s->on_tick();
                    return G_SOURCE_CONTINUE;
                },
                &state);
        },
        RunOptions{.automation = false, .keep_running = options.keep_running});
    if (!result) {
        // A failed start is put in the report, so a test that prints the report shows the reason.
        state.run.report = {{"run_failed", result.error()}};
        return state.run;
    }
    // After a timeout the first timer has already removed itself by returning G_SOURCE_REMOVE, and
    // its id must not be removed again. The ticker always continues, so it is removed in both
    // cases.
    if (!state.run.timed_out) g_source_remove(timer);
    g_source_remove(ticker);
    // Let answers and closures still queued on the loop run.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return state.run;
}

StubWindowManager::StubWindowManager() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child has no use for the read end; its standard output is now the write end.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(QUORVEL_STUB_WINDOW_MANAGER), nullptr};
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read in stop() would never see the end of the
    // output once the child has exited.
    close(out[1]);
    out_ = out[0];
    if (!spawned) return;
    pid_ = pid;
    char ready[7] = {};
    // Six bytes are read into seven, so the text stays terminated. Anything but the ready line
    // stops the child, which leaves pid_ at -1 and ready() false.
    if (read(out_, ready, 6) != 6 || std::string_view(ready) != "ready\n") stop();
}

StubWindowManager::~StubWindowManager() { stop(); }

// Ends the child first and then reads the pipe until its end. A second call, as from the
// destructor after an explicit stop, finds both members at -1 and answers an empty list.
std::vector<std::string> StubWindowManager::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string text;
    if (out_ >= 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        close(out_);
        out_ = -1;
    }
    std::vector<std::string> lines;
    // Only text closed by a newline counts as a line: "a\nb\nc" gives "a" and "b".
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

FakeBrowser::FakeBrowser(const std::filesystem::path& home, const std::vector<std::string>& schemes)
    : records_(home / "browser-starts") {
    namespace fs = std::filesystem;
    const fs::path config = home / "config", applications = home / "applications", system = home / "system-data";
    for (const fs::path& folder : {applications, config, config / "system", system, records_})
        fs::create_directories(folder);

    // The system's data folders without their applications, so that no
    // installed browser is a handler (GSettings schemas, MIME types and icons
    // stay): every entry of the first folder that has it, linked.
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    // An unset or empty variable means these two folders by the XDG base directory specification.
    std::string dirs = data_dirs != nullptr && data_dirs[0] != '\0' ? data_dirs : "/usr/local/share:/usr/share";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = std::min(dirs.find(':', start), dirs.size());
        std::error_code error;
        // With the error code, a listed folder that does not exist yields no entries instead of an
        // exception.
        for (const fs::directory_entry& entry : fs::directory_iterator(dirs.substr(start, end - start), error)) {
            const fs::path link = system / entry.path().filename();
            // The first folder that has a name wins, which keeps the search order of
            // XDG_DATA_DIRS. symlink_status looks at the link itself, so a link whose target is
            // gone still counts as taken.
            if (entry.path().filename() != "applications" && !fs::exists(fs::symlink_status(link)))
                fs::create_symlink(entry.path(), link, error);
        }
        start = end + 1;
    }
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_DATA_DIRS", system.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (config / "system").c_str(), 1);
    // The first GLib query has to come after the variables above. If GLib had already cached other
    // folders, the comparison fails and the handler would not be found.
    usable_ = fs::path(g_get_user_data_dir()) == home && fs::path(g_get_user_config_dir()) == config;

    // One file per start: the number of arguments, then each on its own line.
    const fs::path program = home / "record-browser-start";
    // The script writes to a temporary name and renames it to ".done" at the end, so starts() does
    // not read a half-written record.
    std::ofstream(program) << "#!/bin/sh\n"
                              "f=$(mktemp \""
                           << records_.string()
                           << "/start-XXXXXX\")\n"
                              "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$f\"\n"
                              "mv \"$f\" \"$f.done\"\n";
    fs::permissions(program, fs::perms::owner_all);
    std::string types, defaults = "[Default Applications]\n";
    // For "http" this adds "x-scheme-handler/http;" to the entry's types and a line to the
    // defaults that names the desktop file written below.
    for (const std::string& scheme : schemes) {
        types += "x-scheme-handler/" + scheme + ";";
        defaults += "x-scheme-handler/" + scheme + "=quorvel-test-browser.desktop\n";
    }
    std::ofstream(applications / "quorvel-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nNoDisplay=true\nExec=" << program.string()
        << " %u\nMimeType=" << types << "\n";
    std::ofstream(config / "mimeapps.list") << defaults;
}

std::vector<std::vector<std::string>> FakeBrowser::starts(std::size_t count) const {
    namespace fs = std::filesystem;
    // The deadline ends the waiting without an error, so the result may hold fewer starts than
    // asked for. With a count of 0 the first look at the folder is enough.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::vector<fs::directory_entry> done;
    for (;;) {
        // Each round lists the folder afresh; without the clear, earlier records would be counted
        // twice.
        done.clear();
        for (const fs::directory_entry& entry : fs::directory_iterator(records_))
            if (entry.path().extension() == ".done") done.push_back(entry);
        if (done.size() >= count || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The names from mktemp are random, so the order comes from the time of the last write.
    std::ranges::sort(done, {}, [](const fs::directory_entry& e) { return e.last_write_time(); });
    std::vector<std::vector<std::string>> starts;
    for (const fs::directory_entry& entry : done) {
        std::ifstream in(entry.path());
        std::size_t n = 0;
        in >> n;
        // Skips the newline after the number, which getline would otherwise take as an empty first
        // argument. A record "2\na\nb\n" gives n = 2 and the arguments "a" and "b".
        in.ignore(1);
        std::vector<std::string> args(n);
        for (std::string& arg : args) std::getline(in, arg);
        starts.push_back(std::move(args));
    }
    return starts;
}

}  // namespace quorvel::shell::testing

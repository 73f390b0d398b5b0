#include "window_harness.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>

#include "fixture_page.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"

namespace quorvel::shell::testing {
namespace {

using launcher::IpcResponse;

struct State {
    WindowRun run;
    GtkDesktop* desktop = nullptr;
    std::optional<AppHandle> app;
    std::function<void()> on_tick;
};

nlohmann::json body_json(const launcher::IpcRequest& request) {
    auto value = json::read_document<nlohmann::json>(base::as_text(request.body));
    return value ? *value : nlohmann::json();
}

// The fake commands: each answers the way one kind of real command does.
bool dispatch(State& state, launcher::IpcRequest request, launcher::Reply reply) {
    state.run.commands.push_back(request.command);
    const std::string& c = request.command;
    if (c == "echo") {
        reply(IpcResponse::json(std::string(base::as_text(request.body))));
    } else if (c == "echo_bytes") {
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
        std::thread([reply] { reply(IpcResponse::json("1")); }).join();
        reply(IpcResponse::json("2"));
    } else if (c == "test_report") {
        state.run.report = body_json(request);
        reply(IpcResponse::json("null"));
    } else {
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

    AppContext context = build_app_context(fixture_page_assets());
    context.config.windows.front().url = "index.html?scenario=" + options.scenario;

    guint timer = 0, ticker = 0;
    auto result = run_application(
        std::move(context),
        [&state](launcher::IpcRequest request, launcher::Reply reply) {
            return dispatch(state, std::move(request), std::move(reply));
        },
        desktop,
        [&](AppHandle& app) {
            state.app = app;
            timer = g_timeout_add_seconds(
                30,
                [](gpointer data) -> gboolean {
                    auto* s = static_cast<State*>(data);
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
        options.keep_running);
    if (!result) {
        state.run.report = {{"run_failed", result.error()}};
        return state.run;
    }
    if (!state.run.timed_out) g_source_remove(timer);
    g_source_remove(ticker);
    // Let answers and closures still queued on the loop run.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return state.run;
}

}  // namespace quorvel::shell::testing

// Shows the launcher's page in the real window with stand-in commands: the
// runtime overview answers an empty library and every other launcher command
// fails with a text saying that this is a preview. For trying the page and
// the window layer without the launcher's commands.
//
//   shell_preview            (built only on request: needs the built page)

#include <cstdio>

#include <nlohmann/json.hpp>

#include "quorvel/shell/application.hpp"
#include "quorvel/shell/launcher_page.hpp"

int main() {
    using namespace quorvel;
    auto context = shell::build_app_context_on_own_thread(shell::launcher_page_assets());
    if (!context) {
        std::fprintf(stderr, "creating the application context failed: %s\n", context.error().detail.c_str());
        return 101;
    }
    shell::GtkDesktop desktop;
    auto dispatch = [&desktop](launcher::IpcRequest request, launcher::Reply reply) {
        if (request.command == "quorvel_runtime_overview") {
            reply(launcher::IpcResponse::json(R"({"installed_games":[],"native_desktop":true,"runtime_root":""})"));
        } else if (request.command == "quorvel_list_game_saves") {
            reply(launcher::IpcResponse::json("[]"));
        } else if (request.command == "quorvel_pick_folder") {
            desktop.pick_folder("Select Exported Ren'Py Game Folder", [reply](auto folder) {
                nlohmann::json path = folder ? nlohmann::json(folder->string()) : nlohmann::json();
                reply(launcher::IpcResponse::json(path.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
            });
        } else if (request.command.starts_with("quorvel_")) {
            reply(launcher::IpcResponse::failure("not available in the preview"));
        } else {
            return false;
        }
        return true;
    };
    auto ran = shell::run_application(std::move(*context), dispatch, desktop, [](shell::AppHandle& app) {
        if (auto main = app.window("main")) {
            main->show();
            main->unminimize();
            main->set_focus();
        }
    });
    if (!ran) {
        std::fprintf(stderr, "the application failed to run: %s\n", ran.error().c_str());
        return 1;
    }
    return 0;
}

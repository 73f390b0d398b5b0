// quorvel-launcher: the program's start. First sets how the allocator gives
// memory back and raises the soft limit on open descriptors to the hard one;
// then settles the data root, the local platform keys and the runtime root
// (clearing what an earlier run left), builds the launcher's state, has the
// application context built on a thread with an 8 MiB stack, and hands the
// main thread to the window layer until the window is closed, which ends the
// process once no game is playing.
//
// One command-line switch, for the end-to-end tests only: --automation lets a
// WebDriver client (WebKitWebDriver, started with the same
// WEBKIT_INSPECTOR_SERVER address) drive the window. Without it, which is how
// users start the program, the window cannot be automated. Other arguments
// are ignored.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvel/base/allocator.hpp"
#include "quorvel/base/descriptor_limit.hpp"
#include "quorvel/base/fatal.hpp"
#include "quorvel/launcher/data_root.hpp"
#include "quorvel/launcher/dispatcher.hpp"
#include "quorvel/launcher/startup.hpp"
#include "quorvel/shell/app_config.hpp"
#include "quorvel/shell/application.hpp"
#include "quorvel/shell/desktop.hpp"
#include "quorvel/shell/launcher_page.hpp"

namespace quorvel {

namespace {

// The exit status of a start that cannot go on, as of a program that stops.
constexpr int kStopped = 101;

// Run once while the application is built: the window "main" is shown,
// un-minimised and focused. A missing window is no failure.
void setup_main_window(shell::AppHandle& app) {
    if (auto window = app.window("main")) {
        window->show();
        window->unminimize();
        window->set_focus();
    }
}

[[noreturn]] void stop(const char* message, const std::string& detail = {}) {
    if (detail.empty()) {
        std::fprintf(stderr, "%s\n", message);
    } else {
        std::fprintf(stderr, "%s: %s\n", message, detail.c_str());
    }
    std::fflush(nullptr);
    std::_Exit(kStopped);
}

}  // namespace

shell::RunOptions read_arguments(std::span<char* const> arguments) {
    shell::RunOptions options;
    for (std::string_view argument : arguments)
        if (argument == "--automation") options.automation = true;
    return options;
}

int launcher_main(shell::RunOptions options) {
    std::optional<launcher::ManagedPlatformContext> context;
    try {
        context = launcher::prepare_platform_context(launcher::choose_data_root(launcher::read_startup_environment()));
    } catch (const base::FatalError& failure) {
        // Only the secure random source can fail here, while new keys are made.
        std::fprintf(stderr, "Error: %s\n", failure.what());
        return EXIT_FAILURE;
    }

    shell::GtkDesktop desktop;
    launcher::LauncherState state(std::move(*context), desktop);

    auto app_context = shell::build_app_context_on_own_thread(shell::launcher_page_assets());
    if (!app_context) {
        if (app_context.error().kind == shell::ContextBuildFailure::Kind::thread_not_created)
            stop("unable to create thread with 8MiB stack", app_context.error().detail);
        stop("the generated application context failed during its creation", app_context.error().detail);
    }

    // Closing the window while a game plays hides it: the game would die of
    // its broken output pipes, and lose unsaved progress, if the program
    // ended under it.
    options.keep_running = [&state] { return state.play_sessions().any(); };
    auto ran = shell::run_application(std::move(*app_context), launcher::command_dispatcher(state), desktop,
                                      setup_main_window, std::move(options));
    if (!ran) stop("error while running the application", ran.error());

    // The window is gone. A session that started as it closed still ends
    // first (its log written, its folder removed); the run then ends here,
    // without waiting for a transfer still under way.
    state.play_sessions().wait_until_none();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

}  // namespace quorvel

int main(int argc, char** argv) {
    quorvel::base::release_large_blocks_promptly();
    (void)quorvel::base::raise_descriptor_limit();
    return quorvel::launcher_main(
        quorvel::read_arguments({argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)}));
}

// The commands served by the desktop: opening a web address in the user's
// browser and the native folder picker.

#include <fmt/format.h>

#include "../answers.hpp"
#include "../text.hpp"
#include "commands.hpp"
#include "quorvel/compiler/path_text.hpp"
#include "quorvel/launcher/arguments.hpp"

namespace quorvel::launcher::commands {

// Passes two wishes of the page on to the desktop services. Opening an address is answered by the
// return value, while choosing a folder is answered later through the reply.
IpcResponse open_external_url(LauncherState& state, const IpcRequest& request) {
    auto url = CommandArguments(request).text("url");
    if (!url) return failure_answer(std::move(url.error()));

    const std::string trimmed(text::trim_white_space(*url));
    if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://"))
        return failure_answer("Only http:// and https:// URLs can be opened externally.");
    auto opened = state.desktop().open_url(trimmed);
    if (!opened) return failure_answer(fmt::format("Failed to open browser: {}", opened.error()));
    return null_answer();
}

void pick_folder(LauncherState& state, const IpcRequest&, Reply reply) {
    // The callback owns the reply, so it stays usable after this function has returned.
    state.desktop().pick_folder("Select Exported Ren'Py Game Folder",
                                [reply = std::move(reply)](std::optional<std::filesystem::path> chosen) {
                                    // A dialog closed without a choice answers null, not a
                                    // failure.
                                    if (!chosen) return reply(null_answer());
                                    reply(text_answer(compiler::path_display(*chosen)));
                                });
}

}  // namespace quorvel::launcher::commands

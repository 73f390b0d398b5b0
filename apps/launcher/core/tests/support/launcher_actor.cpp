// A second launcher for tests, as a process of its own: it starts on a data
// root the way the program does (start-up, clean-up and all) and then, when
// asked, runs one command through the dispatcher and writes its answer.
//
//   launcher_actor <data root> start-up
//   launcher_actor <data root> <command> <file holding the JSON arguments>
//
// The answer goes to standard output as "json <text>" or "error <text>";
// events for the page are dropped. Exit status 0 once answered, 2 for wrong
// arguments.

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

#include "quorvel/base/io.hpp"
#include "quorvel/launcher/dispatcher.hpp"
#include "quorvel/launcher/startup.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::launcher;

class NoDesktop final : public DesktopServices {
public:
    void pick_folder(std::string, std::function<void(std::optional<std::filesystem::path>)> answer) override {
        answer(std::nullopt);
    }
    std::expected<void, std::string> open_url(const std::string&) override {
        return std::unexpected(std::string("no desktop"));
    }
    void emit_event(std::string, std::string) override {}
};

int run(const std::filesystem::path& data_root, std::string_view command, const std::filesystem::path& arguments) {
    NoDesktop desktop;
    LauncherState state(prepare_platform_context(data_root), desktop);
    if (command == "start-up") return 0;

    auto body = base::read_text_file(arguments);
    if (!body) {
        std::fprintf(stderr, "arguments: %s\n", body.error().message().c_str());
        return 2;
    }
    IpcRequest request;
    request.command = std::string(command);
    request.window_label = "main";
    request.local_origin = true;
    request.content_type = "application/json";
    request.body.assign(body->begin(), body->end());

    std::promise<IpcResponse> answered;
    if (!dispatch_command(state, std::move(request),
                          [&answered](IpcResponse response) { answered.set_value(std::move(response)); })) {
        std::fprintf(stderr, "not a command: %.*s\n", static_cast<int>(command.size()), command.data());
        return 2;
    }
    const IpcResponse response = answered.get_future().get();
    const bool failed = response.kind == IpcResponse::Kind::error;
    std::printf("%s %s", failed ? "error" : "json", failed ? response.error.c_str() : response.json_text.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::string_view(argv[2]) != "start-up" && argc != 4)) {
        std::fprintf(stderr, "usage: launcher_actor <data root> start-up | <command> <arguments file>\n");
        return 2;
    }
    return run(argv[1], argv[2], argc == 4 ? argv[3] : "");
}

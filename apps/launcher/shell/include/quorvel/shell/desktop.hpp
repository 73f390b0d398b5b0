#pragma once
// The desktop services that the launcher's commands use, on GTK: the native
// folder chooser, the default-browser launcher and events to the page. Made
// before the application runs (the commands hold it), and connected to the
// window while run_application runs. No GTK in this header.

#include <memory>
#include <string_view>

#include "quorvel/launcher/ipc.hpp"

namespace quorvel::shell {

struct DesktopLink;  // shared with the running application, main thread only

class GtkDesktop final : public launcher::DesktopServices {
public:
    GtkDesktop();
    ~GtkDesktop() override;
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    // The chooser is modal over the window "main" while it runs; without a
    // display it answers nothing.
    void pick_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> answer) override;
    // Through GIO's default handler for the address's scheme, with the address
    // as one argument; never through a shell.
    std::expected<void, std::string> open_url(const std::string& url) override;
    // Delivered to the listeners of every window's page; events emitted before
    // a page has loaded wait for it.
    void emit_event(std::string name, std::string payload_json) override;

    launcher::EmitEvent emitter();
    const std::shared_ptr<DesktopLink>& link() const { return link_; }

private:
    std::shared_ptr<DesktopLink> link_;
};

// True for an address that may be handed to the browser: one that begins
// with "http://" or "https://" (lower-case scheme, nothing before it).
bool is_web_address(std::string_view url);

}  // namespace quorvel::shell

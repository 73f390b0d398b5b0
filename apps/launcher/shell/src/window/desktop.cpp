// The desktop services on GTK and GIO.

#include "quorvel/shell/desktop.hpp"

#include <gio/gio.h>

#include "main_loop.hpp"
#include "shell_app.hpp"

namespace quorvel::shell {
namespace {

// Limits the events kept while there is no app yet to the same number that an EventHub queues.
constexpr std::size_t kMaxEarlyEvents = EventHub::kMaxQueued;

using FolderAnswer = std::function<void(std::optional<std::filesystem::path>)>;

// Without a display no dialog can be made, so the answer comes at once and empty. Otherwise the
// function returns immediately and the answer follows from the response handler.
void show_folder_chooser(const std::shared_ptr<DesktopLink>& link, const std::string& title, FolderAnswer answer) {
    if (gdk_display_get_default() == nullptr) return answer(std::nullopt);
    ShellWindow* main = link->app ? link->app->main_window() : nullptr;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), main ? main->window : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The answer is moved to the heap and belongs to the signal connection, whose destroy notify
    // deletes it when the connection ends. It is therefore freed even if the dialog goes away
    // without a response.
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            // Stays empty on cancel or when the dialog is closed, so the caller sees those the
            // same way as a folder without a local path.
            std::optional<std::filesystem::path> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                // Nothing for a folder that is not on the local file system.
                if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    chosen = std::filesystem::path(name);
                    g_free(name);
                }
            }
            // Taken out first: the answer may run a nested loop, and the
            // dialog goes away with its last reference below.
            FolderAnswer answer = std::move(*static_cast<FolderAnswer*>(data));
            g_object_unref(dialog);
            answer(std::move(chosen));
        }),
        new FolderAnswer(std::move(answer)), [](gpointer data, GClosure*) { delete static_cast<FolderAnswer*>(data); },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The link is read inside the posted closure, so whether the app exists is decided when the event
// is handled, not when it is sent. The closure is mutable so that the strings can be moved into
// the queue.
void post_event(const std::shared_ptr<DesktopLink>& link, std::string name, std::string payload) {
    post_to_main([link, name = std::move(name), payload = std::move(payload)]() mutable {
        if (link->app != nullptr) return link->app->emit(name, payload);
        // A full queue loses its oldest event before the new one is added, so its length never
        // passes the limit.
        if (link->early_events.size() == kMaxEarlyEvents) link->early_events.pop_front();
        link->early_events.emplace_back(std::move(name), std::move(payload));
    });
}

}  // namespace

// The link is shared because posted closures and emitters keep copies of it and may outlive this
// object; for that reason they capture link_ and not this.
GtkDesktop::GtkDesktop() : link_(std::make_shared<DesktopLink>()) {}
GtkDesktop::~GtkDesktop() = default;

void GtkDesktop::pick_folder(std::string title, FolderAnswer answer) {
    post_to_main([link = link_, title = std::move(title), answer = std::move(answer)]() mutable {
        show_folder_chooser(link, title, std::move(answer));
    });
}

std::expected<void, std::string> open_in_browser(const std::string& url) {
    // The scheme is checked first because GIO picks the handler by scheme and would also open
    // other kinds of address.
    if (!is_web_address(url)) return std::unexpected("only http:// and https:// addresses can be opened");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // The message is copied before the error that owns it is freed.
        std::string text = error != nullptr ? error->message : "no handler for web addresses";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(std::move(text));
    }
    return {};
}

std::expected<void, std::string> GtkDesktop::open_url(const std::string& url) { return open_in_browser(url); }

void GtkDesktop::emit_event(std::string name, std::string payload_json) {
    post_event(link_, std::move(name), std::move(payload_json));
}

launcher::EmitEvent GtkDesktop::emitter() {
    return [link = link_](std::string name, std::string payload_json) {
        post_event(link, std::move(name), std::move(payload_json));
    };
}

}  // namespace quorvel::shell

// The window layer's own commands: window operations and event subscription.
// Other granted keys answer "Command {} not found".

#include <fmt/format.h>

#include "quorvel/shell/ipc_protocol.hpp"
#include "shell_app.hpp"

namespace quorvel::shell {
namespace {

using launcher::IpcResponse;

const IpcResponse kNull = IpcResponse::json("null");

IpcResponse boolean(bool value) { return IpcResponse::json(value ? "true" : "false"); }

// Maximizing is a request to the window manager, so the state read here is the last one reported
// and may lag behind a call made just before.
void toggle_maximize(GtkWindow* window) {
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
}

// A move drag from the press that started it; the page's call arrives after
// the press, while the button is still down.
void start_dragging(ShellWindow& target) {
    // GTK needs the button, root position and time of the press to take over the drag, which is
    // why the stored press is preferred over the present state of the pointer.
    ButtonPress press;
    if (target.last_press) {
        press = *target.last_press;
    } else if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(target.window)))) {
        // Without a stored press only the position can be filled in; button and time keep the
        // defaults of ButtonPress.
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &press.root_x, &press.root_y);
    }
    gtk_window_begin_move_drag(target.window, static_cast<gint>(press.button), press.root_x, press.root_y, press.time);
}

// A plain function pointer is enough because the handlers capture nothing, and it lets the table
// be constexpr. The target window is already resolved when run is called.
struct WindowCommand {
    std::string_view name;
    IpcResponse (*run)(ShellWindow& target);
};

constexpr WindowCommand kWindowCommands[] = {
    {"minimize",
     [](ShellWindow& w) {
         gtk_window_iconify(w.window);
         return kNull;
     }},
    {"maximize",
     [](ShellWindow& w) {
         gtk_window_maximize(w.window);
         return kNull;
     }},
    {"unmaximize",
     [](ShellWindow& w) {
         gtk_window_unmaximize(w.window);
         return kNull;
     }},
    {"toggle_maximize",
     [](ShellWindow& w) {
         toggle_maximize(w.window);
         return kNull;
     }},
    {"internal_toggle_maximize",
     [](ShellWindow& w) {
         // A window that cannot be resized is left alone, but the page still gets null, so it
         // cannot tell the two cases apart.
         if (gtk_window_get_resizable(w.window)) toggle_maximize(w.window);
         return kNull;
     }},
    {"is_maximized", [](ShellWindow& w) { return boolean(gtk_window_is_maximized(w.window)); }},
    {"start_dragging",
     [](ShellWindow& w) {
         start_dragging(w);
         return kNull;
     }},
    {"close",
     [](ShellWindow& w) {
         // After the answer has gone: closing takes the web view with it.
         g_idle_add(
             [](gpointer window) -> gboolean {
                 // The idle source holds its own reference to the window, taken when it was
                 // queued, so the pointer is valid even if the window was destroyed in between.
                 // The reference is given back here, and the source runs once.
                 gtk_window_close(GTK_WINDOW(window));
                 g_object_unref(window);
                 return G_SOURCE_REMOVE;
             },
             g_object_ref(w.window));
         return kNull;
     }},
};

// The command name is matched before the arguments are read, so an unknown command answers "not
// found" even with a bad label. Each path replies exactly once.
void run_window_command(ShellApp& app, ShellWindow& caller, const launcher::IpcRequest& request,
                        std::string_view command, const launcher::Reply& reply) {
    for (const WindowCommand& entry : kWindowCommands) {
        if (entry.name != command) continue;
        auto label = window_label_arg(request);
        if (!label) return reply(IpcResponse::failure(label.error()));
        // The label has two layers: an error for a malformed argument, and an empty value when
        // none was given, which means the calling window. A null target can thus only come from a
        // given label, so the message below may read it.
        ShellWindow* target = label->has_value() ? app.window(**label) : &caller;
        if (target == nullptr) return reply(IpcResponse::failure(fmt::format("window '{}' not found", **label)));
        return reply(entry.run(*target));
    }
    reply(IpcResponse::failure(not_found_text(request.command)));
}

// Listeners belong to the calling window's own event hub. The number that "listen" answers with is
// the one the page passes back to "unlisten", together with the event name.
void run_event_command(ShellWindow& caller, const launcher::IpcRequest& request, std::string_view command,
                       const launcher::Reply& reply) {
    if (command == "listen") {
        auto args = listen_args(request);
        if (!args) return reply(IpcResponse::failure(args.error()));
        std::uint32_t id = caller.events.listen(std::move(args->event), args->handler);
        return reply(IpcResponse::json(std::to_string(id)));
    }
    if (command == "unlisten") {
        auto args = unlisten_args(request);
        if (!args) return reply(IpcResponse::failure(args.error()));
        caller.events.unlisten(args->event, args->event_id);  // an unknown listener is already gone
        return reply(kNull);
    }
    reply(IpcResponse::failure(not_found_text(request.command)));
}

}  // namespace

// Sorts the request by plugin name. Commands of plugins other than these two end in the last line,
// which quotes the full command as the page sent it.
void run_builtin_command(ShellApp& app, ShellWindow& caller, const launcher::IpcRequest& request,
                         const launcher::Reply& reply) {
    auto name = split_builtin_name(request.command);
    if (name && name->plugin == "window") return run_window_command(app, caller, request, name->command, reply);
    if (name && name->plugin == "event") return run_event_command(caller, request, name->command, reply);
    reply(IpcResponse::failure(not_found_text(request.command)));
}

}  // namespace quorvel::shell

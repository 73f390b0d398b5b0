// A window without decorations has no border to grab: a press within a few
// pixels of its edge starts the window manager's resize from that edge, and
// the pointer shows the resize cursor there. The page never sees those
// presses and motions.

#include "shell_app.hpp"

namespace quorvel::shell {
namespace {

constexpr double kBorder = 6;

std::optional<GdkWindowEdge> edge_at(const ShellWindow& w, double x, double y) {
    if (gtk_window_get_decorated(w.window) || !gtk_window_get_resizable(w.window) || gtk_window_is_maximized(w.window))
        return std::nullopt;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
        return std::nullopt;
    double width = gtk_widget_get_allocated_width(GTK_WIDGET(w.view));
    double height = gtk_widget_get_allocated_height(GTK_WIDGET(w.view));
    bool left = x < kBorder, right = x >= width - kBorder, top = y < kBorder, bottom = y >= height - kBorder;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto edge = edge_at(*static_cast<ShellWindow*>(data), event->x, event->y);
    if (!edge) return FALSE;
    // Inside, the web view sets its own cursors again on the next motion.
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(event->window), cursor_name(*edge));
    gdk_window_set_cursor(event->window, cursor);
    if (cursor) g_object_unref(cursor);
    return TRUE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    w->last_press =
        ButtonPress{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
    auto edge = event->button == GDK_BUTTON_PRIMARY ? edge_at(*w, event->x, event->y) : std::nullopt;
    if (!edge) return FALSE;  // the page gets the press
    gtk_window_begin_resize_drag(w->window, *edge, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                                 static_cast<gint>(event->y_root), event->time);
    return TRUE;
}

}  // namespace

void connect_frame_handlers(ShellWindow& window) {
    gtk_widget_add_events(GTK_WIDGET(window.view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window.view, "motion-notify-event", G_CALLBACK(on_motion), &window);
    g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_press), &window);
}

}  // namespace quorvel::shell

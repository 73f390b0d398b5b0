// Just enough of a window manager for the window tests under Xvfb, which has
// none. It announces itself the way EWMH window managers do, so that GTK asks
// it for what it supports instead of doing it itself:
// - maximising: it takes the _NET_WM_STATE requests that clients send to the
//   root window, records the maximised state on the window and fills the
//   screen with it (or gives back its old place);
// - moving: on a _NET_WM_MOVERESIZE move request it takes the pointer over,
//   as real window managers do, moves the window with it and lets go at the
//   next button release. Every move request is reported on standard output
//   ("move <x_root> <y_root>"), so that tests can count them.
// It maps and places nothing else.
//
//   stub_window_manager      (runs until killed; DISPLAY names the server)

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace {

struct Geometry {
    int x, y;
    unsigned width, height;
};

// A window move under way: where the pointer and the window were at its start.
struct Move {
    Window window = 0;
    int pointer_x = 0, pointer_y = 0;
    int window_x = 0, window_y = 0;
};

constexpr long kMoveDirection = 8;  // _NET_WM_MOVERESIZE_MOVE

Geometry geometry_of(Display* display, Window window) {
    Window root;
    Geometry g{};
    unsigned border, depth;
    XGetGeometry(display, window, &root, &g.x, &g.y, &g.width, &g.height, &border, &depth);
    return g;
}

// The window manager's own check window, named on the root window and on
// itself, and the list of what it supports.
void announce(Display* display, Window root, const std::vector<Atom>& supported) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Window self = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    for (Window w : {root, self})
        XChangeProperty(display, w, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&self), 1);
    XChangeProperty(display, self, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("stub"), 4);
    XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported.data()), static_cast<int>(supported.size()));
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "stub_window_manager: cannot open the display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom vert = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horz = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    const Atom moveresize = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    announce(display, root,
             {XInternAtom(display, "_NET_SUPPORTED", False), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
              state, vert, horz, moveresize});
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    std::map<Window, std::set<Atom>> states;
    std::map<Window, Geometry> restore;
    // A window move under way, while window != 0 (not std::optional: GCC's
    // -O2 flow analysis takes its fields for uninitialised).
    Move move;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (move.window != 0 && event.type == MotionNotify) {
            XMoveWindow(display, move.window, move.window_x + event.xmotion.x_root - move.pointer_x,
                        move.window_y + event.xmotion.y_root - move.pointer_y);
            XFlush(display);
            continue;
        }
        if (move.window != 0 && event.type == ButtonRelease) {
            XUngrabPointer(display, event.xbutton.time);
            XFlush(display);
            move = Move{};
            continue;
        }
        if (event.type != ClientMessage) continue;
        Window window = event.xclient.window;

        if (event.xclient.message_type == moveresize) {
            if (event.xclient.data.l[2] != kMoveDirection || move.window != 0) continue;
            const int x = static_cast<int>(event.xclient.data.l[0]), y = static_cast<int>(event.xclient.data.l[1]);
            std::printf("move %d %d\n", x, y);
            std::fflush(stdout);
            // The client has let the pointer go; from here on its presses,
            // motions and releases come here until the button is released.
            if (XGrabPointer(display, root, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync,
                             None, None, CurrentTime) != GrabSuccess)
                continue;
            Geometry g = geometry_of(display, window);
            move = Move{window, x, y, g.x, g.y};
            continue;
        }
        if (event.xclient.message_type != state) continue;
        std::set<Atom>& on = states[window];
        for (int i = 1; i <= 2; ++i) {
            auto atom = static_cast<Atom>(event.xclient.data.l[i]);
            if (atom == 0) continue;
            long action = event.xclient.data.l[0];  // 0 remove, 1 add, 2 toggle
            if (action == 1 || (action == 2 && !on.contains(atom)))
                on.insert(atom);
            else
                on.erase(atom);
        }
        bool maximized = on.contains(vert) && on.contains(horz);
        if (maximized && !restore.contains(window)) {
            restore[window] = geometry_of(display, window);
            XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(DisplayWidth(display, 0)),
                              static_cast<unsigned>(DisplayHeight(display, 0)));
        } else if (!maximized && restore.contains(window)) {
            Geometry g = restore[window];
            restore.erase(window);
            XMoveResizeWindow(display, window, g.x, g.y, g.width, g.height);
        }
        std::vector<Atom> atoms(on.begin(), on.end());
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        XFlush(display);
    }
}

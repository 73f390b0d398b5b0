// Just enough of a window manager for the maximise tests under Xvfb, which
// has none: it takes the _NET_WM_STATE requests that clients send to the root
// window, records the maximised state on the window and fills the screen with
// it (or gives back its old place). It maps and places nothing else.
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
    XSelectInput(display, root, SubstructureNotifyMask);
    std::printf("ready\n");
    std::fflush(stdout);

    std::map<Window, std::set<Atom>> states;
    std::map<Window, Geometry> restore;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != state) continue;
        Window window = event.xclient.window;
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
            Window ignored_root;
            Geometry g{};
            unsigned border, depth;
            XGetGeometry(display, window, &ignored_root, &g.x, &g.y, &g.width, &g.height, &border, &depth);
            restore[window] = g;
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

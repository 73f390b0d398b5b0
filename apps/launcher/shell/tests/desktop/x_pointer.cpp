#include "x_pointer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace quorvel::shell::testing {
namespace {

Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

}  // namespace

void pointer_to(int x, int y) {
    XTestFakeMotionEvent(x_display(), -1, x, y, CurrentTime);
    XFlush(x_display());
}

void primary_button(bool down) {
    XTestFakeButtonEvent(x_display(), 1, down ? True : False, CurrentTime);
    XFlush(x_display());
}

}  // namespace quorvel::shell::testing

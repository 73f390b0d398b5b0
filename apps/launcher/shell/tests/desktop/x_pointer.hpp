#pragma once
// The X server's own pointer, driven through XTest on the display that GTK
// has open (Xlib's macros stay in x_pointer.cpp, away from the tests).

namespace quorvel::shell::testing {

// Moves the pointer to a point of the screen.
void pointer_to(int x, int y);
// Presses or releases the primary button where the pointer is.
void primary_button(bool down);

}  // namespace quorvel::shell::testing

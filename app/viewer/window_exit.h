// The viewer's window at the program's end.
#pragma once

// After allegro_init: from the moment the program starts ending (its exit handlers run),
// the window no longer switches the program to the background or back when it loses or
// gains the focus. Allegro's Windows port closes its graphics holding its graphics lock
// and waits, with the lock held, for the window thread to restyle the window; the window
// thread, told meanwhile that the window lost or got the focus (the focus moves to
// whatever is under the pointer once the window changes), takes that same lock for the
// switch, and neither goes on. A program on its way out has nothing to switch.
// Nothing on other systems.
void end_without_switching_out();

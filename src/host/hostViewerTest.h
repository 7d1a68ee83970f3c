// The viewer: the virtual screen shown in one X window, fed with the real
// pointer and keyboard.  The window system starts it when HOST_VIEWER=1 and
// DISPLAY is set; it only reads the screen and injects input
// (hostWindowTest.h), so that nothing else changes with it.  Closing its X
// window (or losing the X server) ends the viewer alone.
//
// Keys go in by this fixed table of X keysyms (the unshifted symbol of
// the key); any other key that types a character gives that character
// alone (WM_CHAR), as an input method would.
//
// | keysym                         | virtual key          |
// |--------------------------------|----------------------|
// | a to z, 0 to 9                 | 'A' to 'Z', '0'-'9'  |
// | space, Return, KP_Enter        | VK_SPACE, VK_RETURN  |
// | BackSpace, Tab, Escape         | VK_BACK, VK_TAB, VK_ESCAPE |
// | Shift_L/R, Control_L/R, Alt_L/R | VK_SHIFT, VK_CONTROL, VK_MENU |
// | Left, Up, Right, Down          | VK_LEFT ... VK_DOWN  |
// | Prior, Next, Home, End         | VK_PRIOR, VK_NEXT, VK_HOME, VK_END |
// | Insert, Delete, Help, Num_Lock | VK_INSERT, VK_DELETE, VK_HELP, VK_NUMLOCK |
// | F1 to F24                      | VK_F1 to VK_F24      |
//
// X buttons 1, 2 and 3 are the left, middle and right buttons; 4 and 5
// turn the wheel by +120 and -120.
#pragma once

// Starts the viewer on DISPLAY in a thread of its own; answers false when
// there is no display variable, one runs already, or the build has no X11.
bool hostViewerStart();
// Returns once the viewer has shown every change of the screen made before
// the call; answers false when no viewer runs (or it ended meanwhile).
bool hostViewerSync();
// The viewer's X window, or 0 before it is made and after it ends.
unsigned long hostViewerWindow();

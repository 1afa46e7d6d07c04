#pragma once
// The keyboard as the X server gives it, for the window helpers: whether
// the program's windows are on an X display and a window manager runs
// there, which window the server gives the keyboard to, and the giving of
// it at the server's present time. Off X every answer is "no" or 0 and
// every request does nothing.
#include <QtGui/qwindowdefs.h>

#include <functional>

class QObject;

namespace xkeyboard {

bool onXDisplay();
// On an X display where no window manager runs: none names its own window
// on the root window (_NET_SUPPORTING_WM_CHECK).
bool bareDisplay();

// The window the server gives the keyboard to now; 0 for none or the root.
WId keyboardWindow();

// Gives the window the keyboard at the server's present time.
void giveKeyboard(WId window);
// Gives the window that has the keyboard it again, by way of the root
// window, so that the program it belongs to hears of it once more.
void giveKeyboardAgain(WId window);

// On a bare display, where the keyboard went to the screen's root window
// (nothing else gives it on there): the window in front on the screen that
// a person types into, other than `gone`; 0 where the keyboard is
// elsewhere, a window manager runs, or no window takes it.
WId windowInFrontOfLostKeyboard(WId gone);

// Calls `moved` with each window the server says the keyboard came into
// (true) or left (false), for as long as `owner` lives.
void followKeyboardMoves(QObject *owner, std::function<void(bool cameIn, WId window)> moved);

} // namespace xkeyboard

// Built where there is no xcb: no X display to ask.
#include "ui/xserver/XKeyboard.h"
#include "ui/xserver/XWindowMarks.h"

namespace xkeyboard {

bool onXDisplay() { return false; }
bool bareDisplay() { return false; }
WId keyboardWindow() { return 0; }
void giveKeyboard(WId) {}
void giveKeyboardAgain(WId) {}
WId windowInFrontOfLostKeyboard(WId) { return 0; }
void followKeyboardMoves(QObject *, std::function<void(bool, WId)>) {}

} // namespace xkeyboard

namespace xwindowmarks {

void markAsSuiteWindow(QWidget *, QPoint) {}
QList<QPoint> suiteWindowPlaces() { return {}; }

} // namespace xwindowmarks

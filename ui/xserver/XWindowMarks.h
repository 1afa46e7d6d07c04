#pragma once
// The suite's programs mark the windows they place with the place they
// asked for, so that each program finds the others' on the X display: two
// programs each with one window centred would otherwise open one exactly
// over the other. The place asked, not the one found: a window manager
// frames a window round it, some inside and some outside it. Off X nothing
// is marked and no place is found.
#include <QList>
#include <QPoint>

class QWidget;

namespace xwindowmarks {

void markAsSuiteWindow(QWidget *window, QPoint asked);
// The places the shown windows of the suite's programs on the display were
// asked at (this program's among them).
QList<QPoint> suiteWindowPlaces();

} // namespace xwindowmarks

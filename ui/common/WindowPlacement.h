#pragma once
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// How far a new window sits down and right of a window already standing
// where it would go.
inline constexpr int kWindowCascade = 24;

// Where a new window of this outer (framed) size goes in a screen's free
// area: centred, or, where another window of the program already stands
// there (`taken`: their top left corners), cascaded down and right until a
// free place; a cascade that would leave the area goes on from its top left
// corner.
QPoint newWindowPosition(const QSize &framed, const QRect &available, const QList<QPoint> &taken);

// Places a window not yet placed (never moved, by its program or by an
// earlier showing) that way among the windows open now of the program and,
// on an X display, of the suite's other programs (each marks the windows it
// places). Without a window manager nothing else would: every window would
// open at the screen's corner, over the others.
void placeNewWindow(QWidget *window);

#pragma once
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// The size a window starts at on a screen whose free area (without panels
// and docks) is `available`: its own where that leaves room for its frame,
// else as much as fits with the frame; never below its minimum, unless the
// area has no room for that either.
QSize startSizeOnScreen(const QSize &own, const QSize &minimum, const QRect &available, const QMargins &frame);
// Where a window of that outer (framed) rectangle goes so that it lies in
// the area: moved in only as far as it sticks out.
QPoint framedPositionOnScreen(const QRect &framed, const QRect &available);

// Shows a program's window in front, with the keyboard. The first time at
// its start size where its screen has room, otherwise fitted to the screen's
// available area, frame included (fitted again once the window manager has
// framed it), and placed centred or cascaded (WindowPlacement.h); a window
// shown before keeps its place and size.
void showOnScreen(QWidget *window);

#pragma once
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// The size a window starts at on a screen whose free area (without panels
// and docks) is `available`: its own where that leaves room for its frame,
// else as much as fits with the frame, never below its minimum.
QSize startSizeOnScreen(const QSize &own, const QSize &minimum, const QRect &available, const QMargins &frame);
// Where a window of that outer (framed) rectangle goes so that it lies in
// the area: moved in only as far as it sticks out.
QPoint framedPositionOnScreen(const QRect &framed, const QRect &available);

// Shows a program's window at its start size where its screen has room,
// otherwise fitted to the screen's available area, frame included; fits it
// again once the window manager has framed it. A window already shown is
// only shown.
void showOnScreen(QWidget *window);

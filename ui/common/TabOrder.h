#pragma once
class QWidget;

// Orders Tab through the widget's controls as they are laid out: the
// children of each container row by row, left to right, each container's
// own controls together before the next sibling's. Call once the widget is
// laid out (shown).
void orderTabsByLayout(QWidget *root);

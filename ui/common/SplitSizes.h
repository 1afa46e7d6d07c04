#pragma once
#include <QList>

class QSplitter;

// Gives the splitter's panels their sizes, hiding each panel sized 0 and
// showing the others: a collapsed panel is then neither laid out at a negative
// size nor reached with Tab, and its minimum no longer holds the window.
void setSplitSizes(QSplitter *splitter, const QList<int> &sizes);

#pragma once
class QAbstractItemView;

// A table takes the keys as every other control does: Tab and Shift+Tab go
// on to the next or the previous control of the window (Qt's tables keep
// them for moving from cell to cell, so no control after a table could be
// reached from the keyboard); the arrow keys, Home and End move between its
// cells. An open cell editor still hands Tab on to the next cell.
void setUpTableKeyboard(QAbstractItemView *table);

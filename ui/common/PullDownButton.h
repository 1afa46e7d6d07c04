#pragma once
#include <QToolButton>


// A button that opens its menu at a press, with the menu's arrow in a column
// of its own right of the label. A plain tool button draws that arrow in its
// corner, over the end of a text label.
class PullDownButton : public QToolButton {
public:
    explicit PullDownButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int arrowColumnWidth() const;
};

// Keeps a menu open after the click that opened it: the release of that
// click, where it was pressed, does not reach `menuOrItem` (a menu, or a
// widget item of one, which takes its own mouse events). A menu taller than
// the room around its button opens over the button, and that release would
// choose whatever item appeared under the pointer. A release after the
// pointer moved (press, drag, release) or after a press on it still counts.
void ignoreOpeningClickRelease(QWidget *menuOrItem);

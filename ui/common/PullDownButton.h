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


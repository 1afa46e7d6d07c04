#pragma once
#include <QDialog>
#include <QPointer>

// A dialog that, window-modal on a parent window, reads as that window's
// sheet: no title bar of its own, a drawn frame, centred under the window's
// title area (below its toolbar), with the window behind dimmed, its shadow
// cast there, and the window inert while it is open. Without a parent window
// it is an ordinary dialog with the window manager's frame. Closed, a
// dialog over a window gives the keyboard back to that window.
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SheetDialog(QWidget *parent = nullptr);
    ~SheetDialog() override;

    void setVisible(bool visible) override;
    // Whether it shows as a sheet (window-modal with a parent window).
    bool isSheet() const;
    // The dimmed layer over the parent window while the sheet is open.
    QWidget *dimmer() const { return m_dimmer; }
    // Where the sheet goes within a parent window of this geometry (global)
    // whose title area ends `titleBottom` pixels below its top.
    static QPoint sheetPosition(const QRect &window, int titleBottom, const QSize &sheet);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeOverParent();
    void removeDimmer();

    QPointer<QWidget> m_dimmer;
    // The size the sheet's owner gave it (invalid: none, it fits its
    // content), and the size it was last placed at.
    QSize m_givenSize;
    QSize m_placedSize;
};

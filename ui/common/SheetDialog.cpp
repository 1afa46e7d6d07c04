#include "SheetDialog.h"
#include "WindowKeyboard.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>

namespace {

// The layer over the parent window while a sheet is open: it dims the
// window, catches its clicks and draws the sheet's shadow.
class SheetDimmer : public QWidget {
public:
    SheetDimmer(QWidget *window, SheetDialog *sheet) : QWidget(window), m_sheet(sheet)
    {
        setObjectName(QStringLiteral("sheetDimmer"));
        setGeometry(window->rect());
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 70));
        if (!m_sheet)
            return;
        const QRect sheet(mapFromGlobal(m_sheet->geometry().topLeft()), m_sheet->size());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // A soft shadow: rings that fade outwards, deeper below the sheet.
        for (int ring = 12; ring >= 1; --ring) {
            QPainterPath path;
            path.addRoundedRect(QRectF(sheet.adjusted(-ring, -ring / 3, ring, ring + 4)), ring, ring);
            painter.setBrush(QColor(0, 0, 0, 10));
            painter.drawPath(path);
        }
    }
    void mousePressEvent(QMouseEvent *) override {}
    void mouseReleaseEvent(QMouseEvent *) override {}
    void mouseDoubleClickEvent(QMouseEvent *) override {}
    void wheelEvent(QWheelEvent *) override {}

private:
    QPointer<SheetDialog> m_sheet;
};

int titleAreaBottom(const QWidget *window)
{
    if (const auto *main = qobject_cast<const QMainWindow *>(window))
        if (const QWidget *central = main->centralWidget())
            return central->geometry().top();
    return 0;
}

// The dialog's size at most `room` wide, high enough for its wrapped texts
// at that width: the first guess of the size (its width before the limits)
// does not give them the height they need.
void fitWrappedTexts(QDialog *dialog, int room)
{
    dialog->adjustSize();
    const int width =
        std::max(dialog->minimumWidth(), std::min({dialog->width(), dialog->maximumWidth(), room}));
    int height = dialog->height();
    if (dialog->layout() && dialog->layout()->hasHeightForWidth())
        height = std::max(height, dialog->layout()->totalHeightForWidth(width));
    dialog->resize(width, height);
}

} // namespace

SheetDialog::SheetDialog(QWidget *parent) : QDialog(parent) {}

SheetDialog::~SheetDialog()
{
    removeDimmer();
}

bool SheetDialog::isSheet() const
{
    return parentWidget() && windowModality() == Qt::WindowModal;
}

QPoint SheetDialog::sheetPosition(const QRect &window, int titleBottom, const QSize &sheet)
{
    return {window.left() + (window.width() - sheet.width()) / 2, window.top() + titleBottom};
}

void SheetDialog::setVisible(bool visible)
{
    if (visible && isSheet() && !isVisible()) {
        // A size its owner gave since the last placing is the sheet's own;
        // one this sheet last set itself is not.
        if (testAttribute(Qt::WA_Resized) && size() != m_placedSize)
            m_givenSize = size();
        // No title bar: a sheet hangs from its window's.
        if (!(windowFlags() & Qt::FramelessWindowHint))
            setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
        QWidget *window = parentWidget()->window();
        removeDimmer();
        m_dimmer = new SheetDimmer(window, this);
        m_dimmer->show();
        m_dimmer->raise();
        window->installEventFilter(this);
        QDialog::setVisible(true);
        placeOverParent();
        return;
    }
    // A dialog nobody sized: as Qt would size it, but tall enough for its wrapped texts.
    if (visible && !isVisible() && !testAttribute(Qt::WA_Resized))
        fitWrappedTexts(this, maximumWidth());
    if (!visible)
        removeDimmer();
    // Without a window manager the keyboard would go with the closed
    // dialog to the screen's root window, and the window's keys would do
    // nothing until it is clicked: a dialog that had the keyboard gives it
    // back to its window.
    const bool hadKeyboard = !visible && isVisible() && parentWidget() && windowHandle() &&
                             QGuiApplication::focusWindow() == windowHandle();
    QDialog::setVisible(visible);
    // To another dialog that still holds the window, if one does.
    if (hadKeyboard && parentWidget()->window()->isVisible())
        takeKeyboard(parentWidget()->window());
}

void SheetDialog::placeOverParent()
{
    if (!parentWidget())
        return;
    QWidget *window = parentWidget()->window();
    const int room = window->width() - 40;
    if (m_givenSize.isValid()) {
        // The size given stays, within the window's room and never below
        // what the content needs: fitting a sheet whose content is a
        // scroll area to its hint would shrink it to a line.
        QSize size = m_givenSize.boundedTo(QSize(room, window->height() - titleAreaBottom(window)));
        size = size.expandedTo(minimumSizeHint()).expandedTo(minimumSize());
        if (layout() && layout()->hasHeightForWidth())
            size.setHeight(std::max(size.height(), layout()->totalHeightForWidth(size.width())));
        resize(size);
    } else {
        fitWrappedTexts(this, room);
    }
    m_placedSize = size();
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    move(sheetPosition(area, titleAreaBottom(window), size()));
    if (m_dimmer) {
        m_dimmer->setGeometry(window->rect());
        m_dimmer->update();
    }
}

void SheetDialog::removeDimmer()
{
    if (parentWidget())
        parentWidget()->window()->removeEventFilter(this);
    if (m_dimmer) {
        m_dimmer->hide();
        m_dimmer->deleteLater();
    }
    m_dimmer = nullptr;
}

bool SheetDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (m_dimmer && watched == parentWidget()->window()) {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            placeOverParent();
        // The window raised (brought forward once its sheet was already
        // open, or clicked without a window manager, which keeps no sheet
        // above its window) would hide the sheet that holds it. Under a
        // dialog shown after it, the sheet stays under: that one has the keyboard.
        const QWidget *front = QApplication::activeModalWidget();
        if ((event->type() == QEvent::ZOrderChange || event->type() == QEvent::WindowActivate) &&
            (!front || front == this || !front->isVisible()))
            raise();
    }
    return QDialog::eventFilter(watched, event);
}

void SheetDialog::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    if (!isSheet())
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Shadow));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

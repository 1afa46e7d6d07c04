#include "ScreenFit.h"

#include "ui/common/WindowKeyboard.h"
#include "ui/common/WindowPlacement.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

QSize startSizeOnScreen(const QSize &own, const QSize &minimum, const QRect &available, const QMargins &frame)
{
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    // A minimum the area has no room for gives way: a window larger than the
    // area would have its title, edges or buttons out of reach.
    return own.boundedTo(room).expandedTo(minimum.boundedTo(room));
}

QPoint framedPositionOnScreen(const QRect &framed, const QRect &available)
{
    const auto inside = [](int start, int length, int areaStart, int areaLength) {
        // The far edge in first, then the near one, which wins for a window
        // larger than the area.
        start = std::min(start, areaStart + areaLength - length);
        return std::max(start, areaStart);
    };
    return {inside(framed.x(), framed.width(), available.x(), available.width()),
            inside(framed.y(), framed.height(), available.y(), available.height())};
}

namespace {

QMargins frameOf(const QWidget *window)
{
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

void fitOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = frameOf(window);
    const QSize size = startSizeOnScreen(window->size(), window->minimumSize(), available, frame);
    // Qt keeps a window at its minimum (its layout's, once shown): one the
    // area has no room for is lowered to the start size.
    if (!size.isEmpty() && size != size.expandedTo(window->minimumSize()))
        window->setMinimumSize(window->minimumSize().boundedTo(size));
    if (size != window->size())
        window->resize(size);
    if (!window->isVisible())
        return;
    const QRect framed = QRect(window->pos(), size + QSize(frame.left() + frame.right(), frame.top() + frame.bottom()));
    const QPoint position = framedPositionOnScreen(framed, available);
    if (position != framed.topLeft())
        window->move(position);
}

// Fits the window again when its frame becomes known: a window manager
// frames a window only after it is shown, and tells its size late.
class FrameWatcher : public QObject {
public:
    explicit FrameWatcher(QWidget *window) : QObject(window), m_window(window), m_frame(frameOf(window))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            const QMargins frame = frameOf(m_window);
            if (frame != m_frame) {
                m_frame = frame;
                fitOnScreen(m_window);
                // Framed once: from now on its place and size are the user's.
                if (!frame.isNull()) {
                    m_window->removeEventFilter(this);
                    deleteLater();
                }
            }
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QMargins m_frame;
};

} // namespace

void showOnScreen(QWidget *window)
{
    if (!window->isVisible()) {
        fitOnScreen(window);
        placeNewWindow(window);
        window->show();
        // What the window did to its size while it was being shown.
        fitOnScreen(window);
        if (frameOf(window).isNull())
            new FrameWatcher(window);
    }
    // Without a window manager a window shown gets no keyboard: it asks.
    // A dialog that holds it (a prompt, a question) stays in front of it.
    raiseWithItsDialogs(window);
    takeKeyboard(window);
}

/*
 * Drives one system tray icon that shows either a named image or a turning arc. The setters store
 * what they are given and applyIcon() works out the picture from it, so a name set during the
 * progress display is kept and appears once that ends. The menu is borrowed: nothing here deletes
 * it.
 */
#include "menulet/StatusItem.h"

#include "ui/common/ImageCatalog.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

namespace menulet {

namespace {
constexpr int kProgressIntervalMs = 100;
constexpr int kFrameSize = 32;
} // namespace

TrayStatusItem::TrayStatusItem() : m_icon(std::make_unique<QSystemTrayIcon>())
{
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(kProgressIntervalMs);
    connect(m_progressTimer, &QTimer::timeout, this, [this] {
        // Runs from 0 to 7 and wraps, so at 100 ms a frame one turn takes 0.8 seconds.
        m_frame = (m_frame + 1) % kProgressFrames;
        applyIcon();
    });
    // A left click opens the menu as a right click does; a disabled item
    // answers neither.
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (m_enabled && m_menu && reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
}

// Defined here because deleting through the unique_ptr needs the complete QSystemTrayIcon, which
// the header only declares.
TrayStatusItem::~TrayStatusItem() = default;

QIcon TrayStatusItem::progressFrame(int frame)
{
    QPixmap pixmap(kFrameSize, kFrameSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 5 leaves a box of 22 by 22, with room for the 3-pixel pen around it.
    const QRectF box(5, 5, kFrameSize - 10, kFrameSize - 10);
    painter.setPen(QPen(QColor(0x4a, 0x4a, 0x4a, 60), 3));
    painter.drawEllipse(box);
    // Frame 2 starts at -2 * 45 * 16 = -1440, which is 90 degrees clockwise from three o'clock, so
    // rising frames turn clockwise.
    painter.setPen(QPen(QColor(0x4a, 0x4a, 0x4a), 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise.
    painter.drawArc(box, -frame * (360 / kProgressFrames) * 16, 100 * 16);
    return QIcon(pixmap);
}

void TrayStatusItem::applyIcon()
{
    m_icon->setIcon(m_progress ? progressFrame(m_frame) : ImageCatalog::icon(m_imageName));
    // Shown once it has an image: an empty icon would dock as a blank.
    if (!m_icon->isVisible() && !m_icon->icon().isNull())
        m_icon->show();
}

void TrayStatusItem::setImageName(const QString &name)
{
    m_imageName = name;
    applyIcon();
}

void TrayStatusItem::setMenu(QMenu *menu)
{
    m_menu = menu;
    m_icon->setContextMenu(m_enabled ? menu : nullptr);
}

void TrayStatusItem::setEnabled(bool enabled)
{
    m_enabled = enabled;
    m_icon->setContextMenu(enabled ? m_menu : nullptr);
    if (m_menu) {
        // The property counts by being set at all: even a value of false would keep its action
        // greyed out.
        for (QAction *action : m_menu->actions())
            action->setEnabled(enabled && action->property("menuletAlwaysDisabled").isNull());
    }
}

void TrayStatusItem::setProgressShown(bool shown)
{
    m_progress = shown;
    m_frame = 0;
    if (shown)
        m_progressTimer->start();
    else
        m_progressTimer->stop();
    applyIcon();
}

void TrayStatusItem::showMessage(const TrayMessage &message)
{
    m_icon->showMessage(message.title, message.body, ImageCatalog::icon(message.iconName));
}

bool TrayStatusItem::isVisible() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() && m_icon->isVisible();
}

} // namespace menulet

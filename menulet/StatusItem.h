#pragma once
#include "menulet/TrayMessage.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace menulet {

// The companion's one item in the tray: its image by name, its menu,
// enabled or not (a disabled item ignores clicks and its menu's actions),
// a progress display in place of the image, and a message balloon.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void setImageName(const QString &name) = 0;
    virtual void setMenu(QMenu *menu) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setProgressShown(bool shown) = 0;
    virtual void showMessage(const TrayMessage &message) = 0;
    // Whether a tray host shows the item at all.
    virtual bool isVisible() const = 0;
};

// The real item, over QSystemTrayIcon.
class TrayStatusItem : public QObject, public StatusItem {
    Q_OBJECT
public:
    TrayStatusItem();
    ~TrayStatusItem() override;
    void setImageName(const QString &name) override;
    void setMenu(QMenu *menu) override;
    void setEnabled(bool enabled) override;
    void setProgressShown(bool shown) override;
    void showMessage(const TrayMessage &message) override;
    bool isVisible() const override;
    QSystemTrayIcon *trayIcon() const { return m_icon.get(); }
    // The frames of the progress display (also drawn by the screenshots).
    static QIcon progressFrame(int frame);
    static constexpr int kProgressFrames = 8;

private:
    void applyIcon();
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QMenu *m_menu = nullptr;
    QString m_imageName;
    bool m_enabled = true;
    bool m_progress = false;
    int m_frame = 0;
    QTimer *m_progressTimer = nullptr;
};

// Records what the logic does to the item, for tests and screenshots.
class RecordingStatusItem : public StatusItem {
public:
    void setImageName(const QString &name) override { images.append(name); }
    void setMenu(QMenu *m) override { menu = m; }
    void setEnabled(bool e) override { enabled = e; }
    void setProgressShown(bool shown) override { progress = shown; }
    void showMessage(const TrayMessage &message) override { messages.append(message); }
    bool isVisible() const override { return true; }
    QString image() const { return images.isEmpty() ? QString() : images.last(); }

    QStringList images;
    QMenu *menu = nullptr;
    bool enabled = true;
    bool progress = false;
    QList<TrayMessage> messages;
};

} // namespace menulet

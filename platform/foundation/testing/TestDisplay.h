#pragma once
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

struct xcb_connection_t;

namespace testhelpers {

// An X server of a test's own: Xvfb on a display it picks itself (so test
// programs running side by side never share one), with a window manager
// (openbox) and a tray host (trayer) if asked. Each is waited for until it
// holds its place on the screen, never for a fixed time; all end with the
// object.
class TestDisplay {
public:
    struct Options {
        QSize screen{1080, 700};
        bool windowManager = false;
        bool trayHost = false;
        QStringList trayArguments; // trayer's
    };
    // How long each program may take to start under a loaded machine.
    static constexpr int kStartMs = 30000;

    explicit TestDisplay(const Options &options);
    ~TestDisplay();
    TestDisplay(const TestDisplay &) = delete;
    TestDisplay &operator=(const TestDisplay &) = delete;

    // The program that is not installed, if one is: then nothing started.
    const QString &missingTool() const { return m_missing; }
    // Why the display is not ready (a program that ended, or did not take
    // its place in time, with what it said); empty once it is.
    const QString &failure() const { return m_failure; }
    bool ready() const { return m_missing.isEmpty() && m_failure.isEmpty(); }

    // ":N"
    const QString &name() const { return m_name; }
    // This process's environment with DISPLAY naming the display.
    QProcessEnvironment environment() const;

    // Whether a client owns the selection of this screen named
    // "<prefix><screen>": "WM_S" for a window manager, "_NET_SYSTEM_TRAY_S"
    // for a tray host.
    bool selectionOwned(const QByteArray &prefix) const;
    // Whether the window and every window above it are mapped.
    bool viewable(quint32 window) const;
    // Whether a window manager took the window in (its WM_STATE is Normal).
    bool managed(quint32 window) const;
    // The window's place on the screen and its size; empty once it is gone.
    QRect geometry(quint32 window) const;

private:
    bool startXvfb(const Options &options);
    bool startAndWaitFor(QProcess &process, const QString &program, const QStringList &arguments,
                         const QByteArray &selection);
    bool waitForWindowManagement();
    quint32 atom(const QByteArray &name) const;

    QProcess m_xvfb, m_windowManager, m_trayHost;
    QString m_missing, m_failure, m_name;
    xcb_connection_t *m_connection = nullptr;
    int m_screen = 0;
};

} // namespace testhelpers

#pragma once
// A program's windows on a test's own X server, looked at and answered with
// keys as a person would (xdotool).
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/testing/TestDisplay.h"
#include "platform/foundation/testing/XTool.h"

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <grp.h>
#include <unistd.h>

namespace screenkeys {

struct Screen {
    const testhelpers::TestDisplay &display;
    QProcessEnvironment env;

    // The windows of a process that show on the screen.
    QList<quint32> shownWindows(qint64 pid) const
    {
        QList<quint32> shown;
        for (const xtool::Window window : xtool::windowsOfProcess(pid, env))
            if (display.viewable(quint32(window)) && display.geometry(quint32(window)).width() > 100)
                shown.append(quint32(window));
        return shown;
    }
    // The one window of the process on the screen, once it shows (0 when
    // none did in time), other than the one given.
    quint32 awaitWindow(qint64 pid, quint32 other = 0) const
    {
        quint32 found = 0;
        testhelpers::waitUntil(
            [&] {
                const QList<quint32> shown = shownWindows(pid);
                found = shown.size() == 1 && shown[0] != other ? shown[0] : 0;
                return found != 0;
            },
            60000);
        return found;
    }
    // A window's title.
    QString name(quint32 window) const
    {
        QByteArray title;
        xtool::run({QStringLiteral("getwindowname"), QString::number(window)}, &title, env);
        return QString::fromUtf8(title).trimmed();
    }
    // The window the X server gives the keyboard to (0: none or the root).
    quint32 keyboardWindow() const { return quint32(xtool::keyboardWindow(env)); }
    // A key pressed in the window, as a person's after clicking into it.
    bool press(quint32 window, const QString &key) const { return xtool::into(window, QStringLiteral("key"), key, env); }
    // Text typed into the window the same way.
    bool type(quint32 window, const QString &text) const { return xtool::into(window, QStringLiteral("type"), text, env); }
};

// A program on the display, as `user` when one is given (the test runs as
// root); killed with the object unless it has ended.
struct Program {
    Program(const QString &path, const QProcessEnvironment &env, uid_t user = 0, const QStringList &arguments = {})
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (user)
            process.setChildProcessModifier([user] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                    ::_exit(125);
            });
        process.start(path, arguments);
        process.waitForStarted();
        pid = process.processId();
    }
    ~Program()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished();
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    // What it has said on its standard output and error so far.
    QByteArray said()
    {
        output += process.readAll();
        return output;
    }
    QProcess process;
    qint64 pid = 0;
    QByteArray output;
};

} // namespace screenkeys

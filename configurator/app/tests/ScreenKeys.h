#pragma once
// A program's windows on a test's own X server, looked at and answered with
// keys as a person would (xdotool).
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/testing/TestDisplay.h"

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <grp.h>
#include <unistd.h>

namespace screenkeys {

// xdotool on the display; true when it ended well.
inline bool xdotool(const QProcessEnvironment &env, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool ended = tool.waitForFinished(30000) && tool.exitCode() == 0;
    if (output)
        *output = tool.readAllStandardOutput();
    return ended;
}

struct Screen {
    const testhelpers::TestDisplay &display;
    QProcessEnvironment env;

    // The windows of a process that show on the screen.
    QList<quint32> shownWindows(qint64 pid) const
    {
        QByteArray ids;
        xdotool(env, {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid)}, &ids);
        QList<quint32> shown;
        for (const QByteArray &id : ids.split('\n'))
            if (const quint32 window = id.trimmed().toUInt();
                window && display.viewable(window) && display.geometry(window).width() > 100)
                shown.append(window);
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
        xdotool(env, {QStringLiteral("getwindowname"), QString::number(window)}, &title);
        return QString::fromUtf8(title).trimmed();
    }
    // The window the X server gives the keyboard to (0: none or the root).
    quint32 keyboardWindow() const
    {
        QByteArray focus;
        xdotool(env, {QStringLiteral("getwindowfocus"), QStringLiteral("-f")}, &focus);
        return focus.trimmed().toUInt();
    }
    // A key pressed in the window, as a person's after clicking into it.
    bool press(quint32 window, const QString &key) const { return into(window, QStringLiteral("key"), key); }
    // Text typed into the window the same way.
    bool type(quint32 window, const QString &text) const { return into(window, QStringLiteral("type"), text); }
    bool into(quint32 window, const QString &command, const QString &what) const
    {
        return xdotool(env, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window),
                             QStringLiteral("sleep"), QStringLiteral("0.3"), command, what});
    }
};

// A program on the display, as `user` when one is given (the test runs as
// root); killed with the object unless it has ended.
struct Program {
    Program(const QString &path, const QProcessEnvironment &env, uid_t user = 0)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (user)
            process.setChildProcessModifier([user] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                    ::_exit(125);
            });
        process.start(path, {});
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

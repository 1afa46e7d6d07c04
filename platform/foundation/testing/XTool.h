#pragma once
// A test's hands on an X display, through xdotool: keys and text go to the
// window the X server gives them to, as a person's would, and the server is
// asked where the keyboard is and which windows a program shows. On the
// display `env` names (this process's by default).
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace xtool {

// An X window's id, as Qt's WId holds it.
using Window = quintptr;

// Runs xdotool: whether it did what it was asked, and what it printed.
inline bool run(const QStringList &arguments, QByteArray *printed = nullptr,
                const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool ended = tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (printed)
        *printed = tool.readAllStandardOutput();
    return ended;
}

// The window ids xdotool printed, one a line.
inline QList<Window> windowIds(const QByteArray &printed)
{
    QList<Window> windows;
    for (const QByteArray &line : printed.split('\n')) {
        bool number = false;
        const Window id = Window(line.trimmed().toULongLong(&number));
        if (number && id)
            windows << id;
    }
    return windows;
}

// The window the X server gives the keyboard to now (0: none or the root).
inline Window keyboardWindow(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QByteArray printed;
    return run({QStringLiteral("getwindowfocus"), QStringLiteral("-f")}, &printed, env) ? Window(printed.trimmed().toULongLong())
                                                                                       : 0;
}

// The display's windows of a process, and of a title (another program's
// among them).
inline QList<Window> windowsOfProcess(qint64 pid, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QByteArray printed;
    run({QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid)}, &printed, env);
    return windowIds(printed);
}
inline QList<Window> windowsNamed(const QString &title,
                                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QByteArray printed;
    run({QStringLiteral("search"), QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')}, &printed,
        env);
    return windowIds(printed);
}

// Keys pressed to whichever window has the keyboard.
inline bool pressKeys(const QStringList &keys, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return run(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + keys, nullptr, env);
}

// An xdotool command ("key", "type") with its argument given to a window,
// as a person's after clicking into it.
inline bool into(Window window, const QString &command, const QString &what,
                 const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window), QStringLiteral("sleep"),
                QStringLiteral("0.3"), command, what},
               nullptr, env);
}

} // namespace xtool

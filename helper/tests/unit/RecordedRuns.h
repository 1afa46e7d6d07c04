#pragma once
// What a recording stand-in tool logged: one run a line, each argument
// followed by '|'.
#include <QFile>
#include <QList>
#include <QStringList>

// The runs logged in `logPath` so far, each its arguments; the log is
// removed, so the next call answers only later runs.
inline QList<QStringList> takeRecordedRuns(const QString &logPath)
{
    QFile f(logPath);
    QList<QStringList> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QStringList args = line.split(QLatin1Char('|'));
        args.removeLast();
        out.append(args);
    }
    QFile::remove(f.fileName());
    return out;
}

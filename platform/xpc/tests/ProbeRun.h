#pragma once
// Running xpc-probe from a test and reading what it printed, one JSON event
// a line. Shared with the helper's tests, which run signed copies of it.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

struct ProbeRun {
    qint64 pid = 0;
    int exitCode = -1;   // -1 when it did not start, crashed or hung
    QList<QJsonObject> events;
    QString output;

    // The first outcome ("reply", "error", "no reply", "refused", …).
    QString outcome() const { return first(QStringLiteral("outcome")).value(QStringLiteral("outcome")).toString(); }
    QJsonObject first(const QString &key) const
    {
        for (const QJsonObject &e : events)
            if (e.contains(key))
                return e;
        return {};
    }
    // The first value of the first outcome's reply.
    QJsonValue replyValue() const
    {
        return first(QStringLiteral("outcome")).value(QStringLiteral("values")).toArray().first();
    }
};

inline ProbeRun runProbeProgram(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(program, arguments);
    ProbeRun run;
    // The limits only end a probe that hangs: each probe keeps its own time
    // (--timeout), which a loaded machine may stretch well past itself.
    if (!p.waitForStarted(60000))
        return run;
    run.pid = p.processId();
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = QString::fromUtf8(p.readAllStandardOutput());
    for (const QString &line : run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        run.events.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return run;
}

#pragma once
// pfrecordd in a private root as an installed root holds it, for the
// benchmarks that are its clients: the daemon where the helper's install puts
// it, launchd's job for it, and the anchors of the daemon's identity and of
// the tests' one the benchmark is signed by, which only this root trusts.
// The benchmark's target defines PFRECORDD_BIN, PFRECORDD_JOB, CODESIGN_BIN,
// CODESIGN_IDENTITY and CODESIGN_TEST_IDENTITY (tarvo_recordd_client_bench).
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestRoot.h"
#include "platform/xpc/XPCConnection.h"
#include "protocols/PFRecorddHelperProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <unistd.h>
#include <vector>

// Installs them into `root`; answers the daemon's path there. launchd,
// started afterwards in the same root, starts the daemon.
inline QString installRecordd(const TestRoot &root)
{
    root.makeDir(QStringLiteral("/usr/local/bin"));
    root.makeDir(QStringLiteral("/var/log"));
    root.makeDir(QStringLiteral("/var/run"));
    const QString daemon = root.path() + QStringLiteral("/usr/local/bin/pfrecordd");
    QFile::copy(QStringLiteral(PFRECORDD_BIN), daemon);
    QFile::copy(QStringLiteral(PFRECORDD_BIN ".codesig"), daemon + QStringLiteral(".codesig"));
    root.makeDir(QStringLiteral("/Library/LaunchDaemons"));
    PropertyList::writeFile(root.path() + QStringLiteral("/Library/LaunchDaemons/pfrecordd.plist"),
                            *PropertyList::readFile(QStringLiteral(PFRECORDD_JOB)));
    for (const char *identity : {CODESIGN_IDENTITY, CODESIGN_TEST_IDENTITY}) {
        QProcess anchor;
        anchor.start(QStringLiteral(CODESIGN_BIN), {QStringLiteral("--install-anchor"), QString::fromLatin1(identity)});
        anchor.waitForFinished();
    }
    return daemon;
}

// Whether the daemon answers this program on `service` within 30 s, asked
// again every tenth of a second while launchd starts it.
inline bool waitForRecordd(const QString &service)
{
    bool answered = false;
    for (int i = 0; i < 300 && !answered; ++i) {
        auto connection = XPCConnection::create(service, XPCConnection::Privileged);
        connection->setRemoteObjectInterface(XPCInterface::withProtocol<PFRecorddHelperProtocol>());
        connection->resume();
        connection->synchronousRemoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>([](const XPCError &) {})
            ->getVersionWithReply([&](QString) { answered = true; });
        connection->invalidate();
        if (!answered)
            QThread::msleep(100);
    }
    return answered;
}

// The processes running this executable.
inline std::vector<pid_t> processesOf(const QString &executable)
{
    std::vector<pid_t> found;
    const QString target = QFileInfo(executable).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (numeric && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == target)
            found.push_back(pid);
    }
    return found;
}

// The CPU time a process has used so far, in milliseconds (user and system).
inline double processCpuMs(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime
    // are the 12th and 13th of them.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The same, summed over processes (a daemon's, say).
inline double processesCpuMs(const std::vector<pid_t> &pids)
{
    double ms = 0;
    for (const pid_t pid : pids)
        ms += processCpuMs(pid);
    return ms;
}

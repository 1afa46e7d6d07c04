#pragma once
// pfrecordd where the helper's install puts it, with the job the
// configurator carries, in a test's root, before the platform starts (its
// job runs at load). What the daemon prints goes to /var/log/pfrecordd.out
// in the root. Answers the job file's path.
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/types.h>

inline QString installPfrecordd(const TestRoot &root, const QString &binary, const QString &carriedJob)
{
    root.makeDir(QStringLiteral("/usr/local/bin"));
    const QString installed = root.path() + QStringLiteral("/usr/local/bin/pfrecordd");
    QFile::copy(binary, installed);
    QFile::copy(binary + QStringLiteral(".codesig"), installed + QStringLiteral(".codesig"));
    QVariantMap job = PropertyList::readFile(carriedJob)->toMap();
    job.insert(QStringLiteral("StandardOutPath"), QStringLiteral("/var/log/pfrecordd.out"));
    root.makeDir(QStringLiteral("/Library/LaunchDaemons"));
    const QString jobPath = root.path() + QStringLiteral("/Library/LaunchDaemons/pfrecordd.plist");
    PropertyList::writeFile(jobPath, job);
    return jobPath;
}

// The running pfrecordd installed in the root at `rootPath`, or 0.
inline pid_t pfrecorddPid(const QString &rootPath)
{
    const QString exe = QFileInfo(rootPath + QStringLiteral("/usr/local/bin/pfrecordd")).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (numeric && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == exe)
            return pid;
    }
    return 0;
}

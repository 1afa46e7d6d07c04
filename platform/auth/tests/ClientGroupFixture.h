#pragma once
// What an install as root gives a private root, for tests that run clients
// as another user: the suite's client group in the root's own /etc/group,
// and client programs set-group-ID to it. The build tree's programs hold no
// group; a test makes the copies it runs.
#include "platform/auth/ClientGroup.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clientgrouptest {

// The root's /etc/group: the host's, with the client group added under a
// number neither uses; that number, or 0 when it could not be written.
inline gid_t giveRootClientGroup(const QString &rootPath)
{
    QFile host(QStringLiteral("/etc/group"));
    QByteArray groups = host.open(QIODevice::ReadOnly) ? host.readAll() : QByteArray();
    if (!groups.isEmpty() && !groups.endsWith('\n'))
        groups += '\n';
    gid_t gid = 999;
    auto listed = [&](gid_t g) {
        for (const QByteArray &line : groups.split('\n'))
            if (line.split(':').value(2) == QByteArray::number(g))
                return true;
        return false;
    };
    while (gid > 100 && (getgrgid(gid) || listed(gid)))
        --gid;
    groups += ClientGroup::name().toLocal8Bit() + ":x:" + QByteArray::number(gid) + ":\n";
    QDir().mkpath(rootPath + QStringLiteral("/etc"));
    QFile file(rootPath + QStringLiteral("/etc/group"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(groups) != groups.size())
        return 0;
    return gid;
}

// The root's administrators' group ("sudo") in its /etc/group, naming
// `members` (comma-separated) alone; false when it could not be written.
inline bool setRootAdministrators(const QString &rootPath, const QByteArray &members)
{
    QFile groups(rootPath + QStringLiteral("/etc/group"));
    QByteArrayList lines;
    if (groups.open(QIODevice::ReadOnly))
        lines = groups.readAll().split('\n');
    groups.close();
    lines.removeIf([](const QByteArray &line) { return line.startsWith("sudo:"); });
    lines.insert(0, "sudo:x:27:" + members);
    const QByteArray text = lines.join('\n');
    return groups.open(QIODevice::WriteOnly | QIODevice::Truncate) && groups.write(text) == text.size();
}

// The program at `path` as the install leaves a client program: root's,
// runnable by anyone, and set-group-ID to `gid` unless it is 0.
inline bool makeClientProgram(const QString &path, gid_t gid)
{
    const QByteArray file = QFile::encodeName(path);
    if (gid == 0)
        return ::chown(file.constData(), 0, 0) == 0 && ::chmod(file.constData(), 0755) == 0;
    // The owner change comes first: it clears a set-group-ID bit.
    return ::chown(file.constData(), 0, gid) == 0 && ::chmod(file.constData(), 02755) == 0;
}

// A copy of a signed program and its signature at `to`, readable and
// runnable by anyone; set-group-ID to `gid` unless it is 0.
inline bool copyClientProgram(const QString &from, const QString &to, gid_t gid)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    QFile::remove(to + QStringLiteral(".codesig"));
    if (!QFile::copy(from, to) || !QFile::copy(from + QStringLiteral(".codesig"), to + QStringLiteral(".codesig")))
        return false;
    if (::chmod(QFile::encodeName(to + QStringLiteral(".codesig")).constData(), 0644) != 0)
        return false;
    return makeClientProgram(to, gid);
}

// Every folder from the root down to `folder` opened to other users to pass
// through (a temporary folder is its owner's only).
inline void openFoldersToOthers(const QString &rootPath, const QString &folder)
{
    QString at = folder;
    while (at.startsWith(rootPath)) {
        ::chmod(QFile::encodeName(at).constData(), 0755);
        if (at == rootPath)
            break;
        at = QFileInfo(at).absolutePath();
    }
}

} // namespace clientgrouptest

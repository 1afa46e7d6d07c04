#pragma once
// Users of a private root only, for tests that run the suite's programs as
// an administrator of the root who is not root and as a user who is not an
// administrator: the root's own /etc/passwd, /etc/group (its
// administrators' group and the client group) and /etc/shadow name them,
// under user ids the host has no account for. Nothing of the host's
// accounts changes; the users are gone with the root.
#include "platform/auth/AdministratorCheck.h"
#include "platform/auth/tests/ClientGroupFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rootusers {

struct User {
    QByteArray name;
    uid_t uid = 0;
    bool administrator = false;
    QByteArray password;   // empty: no password in the root's /etc/shadow
};

// A user id, from `from` up, that the host's user database does not know.
inline uid_t unknownUid(uid_t from)
{
    while (::getpwuid(from))
        ++from;
    return from;
}

// Root-owned files only, as the administrator check trusts no other.
inline bool writeRootFile(const QString &rootPath, const QString &name, const QByteArray &text, mode_t mode)
{
    QDir().mkpath(rootPath + QStringLiteral("/etc"));
    QFile file(rootPath + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(file.fileName()).constData(), mode) == 0;
}

// Writes the root's user database for `users` (root among them), its
// administrators' group (the check's group by its settings) and the client
// group; answers the client group's number, 0 when something failed.
inline gid_t giveRootUsers(const QString &rootPath, const QList<User> &users)
{
    const gid_t clients = clientgrouptest::giveRootClientGroup(rootPath);
    if (clients == 0)
        return 0;
    QByteArray passwd = "root:x:0:0:root:/root:/bin/sh\n";
    QByteArray shadow = "root:!:19000:0:99999:7:::\n";
    QList<QByteArray> administrators;
    for (const User &u : users) {
        passwd += u.name + ":x:" + QByteArray::number(u.uid) + ":" + QByteArray::number(u.uid) + "::/:/bin/false\n";
        QByteArray hash = "!";
        if (!u.password.isEmpty()) {
            crypt_data data{};
            hash = crypt_r(u.password.constData(), "$6$tarvotestsalt$", &data);
        }
        shadow += u.name + ":" + hash + ":19000:0:99999:7:::\n";
        if (u.administrator)
            administrators.append(u.name);
    }
    const QByteArray groups = AdministratorCheck::settings().adminGroup.toLocal8Bit() + ":x:27:"
        + administrators.join(',') + "\n" + ClientGroup::name().toLocal8Bit() + ":x:" + QByteArray::number(clients)
        + ":\n";
    const bool written = writeRootFile(rootPath, QStringLiteral("/etc/passwd"), passwd, 0644)
        && writeRootFile(rootPath, QStringLiteral("/etc/group"), groups, 0644)
        && writeRootFile(rootPath, QStringLiteral("/etc/shadow"), shadow, 0600);
    return written ? clients : 0;
}

// Runs the process as `uid` with effective, real and saved group `gid` and
// no supplementary groups.
inline void runAs(QProcess &process, uid_t uid, gid_t gid)
{
    process.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(126);
    });
}

// The password checker's turn of user `uid` in the root, held as a checker
// of theirs holds it while it runs, and for as long as it is stopped: the
// lock of the user's record, until released.
class HeldCheckerTurn {
public:
    HeldCheckerTurn(const QString &rootPath, uid_t uid)
    {
        const QString folder = rootPath + QStringLiteral("/var/db/tarvo-checkpassword");
        if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
            return;
        const QByteArray record = QFile::encodeName(folder + QLatin1Char('/') + QString::number(uid));
        m_fd = ::open(record.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0)
            release();
    }
    ~HeldCheckerTurn() { release(); }
    HeldCheckerTurn(const HeldCheckerTurn &) = delete;
    HeldCheckerTurn &operator=(const HeldCheckerTurn &) = delete;

    bool isHeld() const { return m_fd >= 0; }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

} // namespace rootusers

#pragma once
// A private PAM configuration for the tests: service "tarvo-test" accepts
// exactly kRightPassword, "tarvo-deny" refuses everyone. The real user's
// primary group stands in for the administrators group.
#include "platform/auth/AdministratorCheck.h"

#include <QFile>
#include <QTemporaryDir>

#include <grp.h>
#include <unistd.h>

namespace pamtest {

inline const QByteArray kRightPassword = "correct horse 42";

inline QString groupName(gid_t gid)
{
    group *g = getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString();
}

class PamTestService {
public:
    PamTestService()
    {
        const QString script = m_dir.filePath(QStringLiteral("check-password.sh"));
        // Some versions of pam_exec end the password with a NUL byte.
        write(m_dir.filePath(QStringLiteral("expected")), kRightPassword);
        write(script, "#!/bin/sh\ntr -d '\\000' | cmp -s - " + m_dir.filePath(QStringLiteral("expected")).toLocal8Bit()
                          + "\n");
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        write(m_dir.filePath(QStringLiteral("tarvo-test")), "auth required pam_exec.so quiet expose_authtok "
                                                                + script.toLocal8Bit()
                                                                + "\naccount required pam_permit.so\n");
        write(m_dir.filePath(QStringLiteral("tarvo-deny")), "auth required pam_deny.so\naccount required pam_deny.so\n");
        AdministratorCheck::Settings s;
        s.adminGroup = groupName(getgid());
        s.pamService = QStringLiteral("tarvo-test");
        s.pamConfigDirectory = m_dir.path();
        AdministratorCheck::setSettings(s);
    }
    ~PamTestService() { AdministratorCheck::setSettings({}); }
    bool isValid() const { return m_dir.isValid(); }

private:
    static void write(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
    }
    QTemporaryDir m_dir;
};

} // namespace pamtest

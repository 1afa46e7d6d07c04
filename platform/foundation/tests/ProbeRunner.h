#pragma once
// Runs the foundation probe (or a copy of it) as a second process and
// collects what it prints.
#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QByteArrayList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

struct ProbeResult {
    int exitCode = -1;
    QByteArray output;

    // "key=value" lines as a map.
    QMap<QString, QString> fields() const
    {
        QMap<QString, QString> map;
        for (const QByteArray &line : output.split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                map.insert(QString::fromLocal8Bit(line.left(eq)), QString::fromLocal8Bit(line.mid(eq + 1)));
        }
        return map;
    }
};

// The probe this build made.
inline const QString kProbe = QStringLiteral(TARVO_FOUNDATION_PROBE);

// Who runProbeAs runs the probe as: another user (the test runs as root),
// with the group and umask given.
struct ProbeUser {
    uid_t uid = 65534;
    gid_t gid = 65534;
    mode_t umask = 022;
};

// The probe run with `environment` ("NAME=value" entries), as `user` when
// given. Everything the child needs is made before the fork: between it and
// the exec the child only makes system calls.
inline ProbeResult runProbeWith(const QString &program, const QStringList &arguments,
                                const QByteArrayList &environment, const std::optional<ProbeUser> &user)
{
    ProbeResult result;
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    QByteArrayList envStorage = environment;
    std::vector<char *> envp;
    for (QByteArray &e : envStorage)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0))
            ::_exit(125);
        if (user)
            ::umask(user->umask);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// This process's environment with HOME set to `home`.
inline QByteArrayList environmentWithHome(const QString &home)
{
    QByteArrayList list;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0)
            list.append(QByteArray(*e));
    list.append("HOME=" + QFile::encodeName(home));
    return list;
}

// The child inherits this process's environment (HOME and TARVO_ROOT set by
// the test included).
inline ProbeResult runProbe(const QString &program, const QStringList &arguments)
{
    QByteArrayList environment;
    for (char **e = environ; *e; ++e)
        environment.append(QByteArray(*e));
    return runProbeWith(program, arguments, environment, std::nullopt);
}

// The probe run as `user`, its home at `home`.
inline ProbeResult runProbeAs(const ProbeUser &user, const QString &program, const QStringList &arguments,
                              const QString &home)
{
    return runProbeWith(program, arguments, environmentWithHome(home), user);
}

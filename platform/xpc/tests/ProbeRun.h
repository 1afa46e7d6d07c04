#pragma once
// Running xpc-probe from a test and reading what it printed, one JSON event
// a line. Shared with the helper's tests, which run signed copies of it.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <grp.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// What execve takes, made before a fork (a child of a threaded process may
// not allocate): the program with its arguments, and the environment.
class ExecVectors {
public:
    ExecVectors(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_argBytes.append(QFile::encodeName(program));
        for (const QString &a : arguments)
            m_argBytes.append(a.toLocal8Bit());
        for (const QString &e : environment.toStringList())
            m_envBytes.append(e.toLocal8Bit());
        for (QByteArray &a : m_argBytes)
            m_argv.push_back(a.data());
        m_argv.push_back(nullptr);
        for (QByteArray &e : m_envBytes)
            m_envp.push_back(e.data());
        m_envp.push_back(nullptr);
    }
    ExecVectors(const ExecVectors &) = delete;
    ExecVectors &operator=(const ExecVectors &) = delete;
    char *const *argv() const { return m_argv.data(); }
    char *const *envp() const { return m_envp.data(); }

private:
    QByteArrayList m_argBytes, m_envBytes;
    std::vector<char *> m_argv, m_envp;
};

// How runProbeAs starts the program: as another user (the test runs as
// root), and perhaps under that user's own trace from its first
// instruction, let go once the exec is done, as a user who means to change
// the program before it runs would.
struct ProbeUser {
    uid_t uid = 65534;
    gid_t gid = 65534;
    bool traced = false;
};

// runProbeProgram for a program started as `user`. The output is read the
// same way; the exit code is the program's.
inline ProbeRun runProbeAs(const ProbeUser &user, const QString &program, const QStringList &arguments,
                           const QByteArray &input, const QProcessEnvironment &environment)
{
    const ExecVectors exec(program, arguments, environment);

    ProbeRun run;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return run;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        // The tracer below runs no exec that would close them: the probe
        // must see the end of its input.
        for (const int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
            ::_exit(125);
        if (!user.traced) {
            ::execve(exec.argv()[0], exec.argv(), exec.envp());
            ::_exit(127);
        }
        const pid_t traced = ::fork();
        if (traced == 0) {
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::execve(exec.argv()[0], exec.argv(), exec.envp());
            ::_exit(127);
        }
        int status = 0;
        // Stopped at its exec: the tracer could change it now; it lets go.
        if (traced < 0 || ::waitpid(traced, &status, 0) != traced || !WIFSTOPPED(status))
            ::_exit(124);
        ::ptrace(PTRACE_DETACH, traced, nullptr, nullptr);
        while (::waitpid(traced, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (child < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return run;
    }
    run.pid = child;
    for (qsizetype done = 0; done < input.size();) {
        const ssize_t n = ::write(in[1], input.constData() + done, size_t(input.size() - done));
        if (n <= 0 && errno != EINTR)
            break;
        done += qMax<ssize_t>(n, 0);
    }
    ::close(in[1]);
    // Bounded like runProbeProgram: each probe keeps its own time.
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300000) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, n);
    }
    ::close(out[0]);
    int status = 0;
    if (timer.elapsed() >= 300000)
        ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = QString::fromUtf8(output);
    for (const QString &line : run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        run.events.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return run;
}

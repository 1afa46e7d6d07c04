#include "SystemLog.h"

#include <QByteArray>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Nothing logging uses is ever destroyed: a line may be logged by a thread
// still at work, or by an exit handler, after static objects are gone.
std::atomic<LogSink> g_sink{nullptr};
std::mutex &g_outputMutex = *new std::mutex;

bool alsoToStderr()
{
    static const bool on = qgetenv("TARVO_LOG_STDERR") == "1";
    return on;
}

// With TARVO_LOG_FILE set, every line is also appended there as
// "<program>[<pid>]: <message>", so a test can read what daemons started by
// launchd (whose output goes nowhere) have logged.
void appendToLogFile(const QByteArray &utf8)
{
    static const QByteArray &path = *new QByteArray(qgetenv("TARVO_LOG_FILE"));
    if (path.isEmpty())
        return;
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const QByteArray line = QByteArray(program_invocation_short_name) + '[' + QByteArray::number(::getpid())
                            + "]: " + utf8 + '\n';
    // One write per line keeps the lines of several processes whole.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

void emitLog(int priority, const QString &message)
{
    const QByteArray utf8 = message.toUtf8();
    ::syslog(priority, "%s", utf8.constData());
    appendToLogFile(utf8);
    if (alsoToStderr()) {
        std::lock_guard lock(g_outputMutex);
        std::fprintf(stderr, "%s\n", utf8.constData());
        std::fflush(stderr);
    }
    if (LogSink sink = g_sink.load())
        sink(priority, message, false);
}
} // namespace

void systemLog(int priority, const QString &message)
{
    emitLog(priority, message);
}

void systemLogf(int priority, const char *format, ...)
{
    const int savedErrno = errno;
    // Expand %m ourselves, so the text is the same in syslog, on stderr and in the sink.
    QByteArray fmt;
    for (const char *p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            fmt.append("%%");
            ++p;
        } else if (p[0] == '%' && p[1] == 'm') {
            for (const char *e = strerror(savedErrno); *e; ++e) {
                if (*e == '%')
                    fmt.append('%');
                fmt.append(*e);
            }
            ++p;
        } else {
            fmt.append(*p);
        }
    }
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt.constData(), ap);
    va_end(ap);
    QByteArray out(n > 0 ? n : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), size_t(n) + 1, fmt.constData(), ap2);
    va_end(ap2);
    emitLog(priority, QString::fromUtf8(out));
    errno = savedErrno;
}

void printLine(const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    {
        std::lock_guard lock(g_outputMutex);
        std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (LogSink sink = g_sink.load())
        sink(LOG_INFO, line, true);
}

void setLogSink(LogSink sink)
{
    g_sink.store(sink);
}

#include "TextLog.h"

#include "platform/foundation/SystemLog.h"
#include "model/logdb/LogDatabase.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TextLog::TextLog(Options options, timeval start)
    : m_options(std::move(options)), m_path(QFile::encodeName(m_options.path)), m_previous(start)
{
}

std::string TextLog::elapsedText(timeval previous, timeval now)
{
    int64_t sec = int64_t(now.tv_sec) - int64_t(previous.tv_sec);
    int64_t usec = int64_t(now.tv_usec) - int64_t(previous.tv_usec);
    if (usec < 0) {
        --sec;
        usec += 1000000;
    }
    if (sec < 0) {   // the clock was set back
        sec = 0;
        usec = 0;
    }
    char buf[64];
    // Six digits: the part after the point is a fraction of a second, so
    // 42 microseconds must read .000042, never .00042.
    std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d.%06u ", int(sec / 3600 % 24), int(sec / 60 % 60), int(sec % 60),
                  unsigned(usec));
    return buf;
}

std::string TextLog::elapsed(timeval now)
{
    std::string text = elapsedText(m_previous, now);
    m_previous = now;
    return text;
}

std::string TextLog::fileLine(time_t now, const QByteArray &hostName, const std::string &textLine)
{
    tm local{};
    localtime_r(&now, &local);
    char prefix[64];
    std::strftime(prefix, sizeof prefix, "%m %d %H:%M:%S ", &local);
    return std::string(prefix) + hostName.toStdString() + " pf " + textLine;
}

namespace {

// The lines name every logged connection, as the database's rows do: the
// file gets the database's owner and mode from its first moment, whatever
// the process's mask, and a file an older daemon left open to all is closed
// again.
int openTextLog(const QByteArray &path)
{
    const int fd = open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        restrictLogFile(fd);
    return fd;
}

} // namespace

void TextLog::write(const std::string &textLine, time_t now)
{
    if (!m_options.enabled)
        return;
    const std::string line = fileLine(now, m_options.hostName, textLine);
    int fd = openTextLog(m_path);
    if (fd < 0)
        return;
    struct stat st{};
    if (m_options.maxBytes > 0 && fstat(fd, &st) == 0 && st.st_size > 0
        && st.st_size + qint64(line.size()) > m_options.maxBytes) {
        close(fd);
        if (rename(m_path.constData(), (m_path + ".1").constData()) != 0)
            systemLogf(LOG_WARNING, "WARNING: cannot rotate the text log: %m");
        fd = openTextLog(m_path);
        if (fd < 0)
            return;
    }
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    close(fd);
    printLine(QString::fromStdString(line));
}

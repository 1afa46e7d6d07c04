#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/time.h>

// The optional text log: one line per packet in the layout of the classic
// packet-filter log dump. The file is opened and closed for every line, so
// it may be moved or removed at any time; at `maxBytes` it is renamed to
// "<path>.1" (replacing an older one) and a new file is started, so outside
// traffic cannot fill the disk.
class TextLog {
public:
    struct Options {
        QString path;
        bool enabled = false;
        qint64 maxBytes = 50LL * 1024 * 1024;
        QByteArray hostName;
    };

    explicit TextLog(Options options, timeval start);

    // The time-stamp piece for a packet handled at `now`: the time since the
    // previous packet as "HH:MM:SS.uuuuu ". `now` becomes the previous time.
    std::string elapsed(timeval now);
    // Writes "<month> <day> <HH:MM:SS> <host> pf <line>" to the file and to
    // standard output, when the log is on.
    void write(const std::string &textLine, time_t now);

    static std::string elapsedText(timeval previous, timeval now);
    static std::string fileLine(time_t now, const QByteArray &hostName, const std::string &textLine);

    bool enabled() const { return m_options.enabled; }

private:
    Options m_options;
    QByteArray m_path;
    timeval m_previous;
};

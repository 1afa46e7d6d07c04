// syslog: the command-line way into the system log that scripts use.
//   syslog -s [-l level] message...
// writes the message (the remaining words joined by blanks) to the system
// log at the level: 0-7 or a name (Emergency, Alert, Critical, Error,
// Warning, Notice, Info, Debug, in any case), Notice when none is given. Reading the log is not provided here.
#include "platform/foundation/SystemLog.h"

#include <QStringList>
#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: syslog -s [-l level] message...\n");
    return 64;
}

// The priority a level names, or -1.
int priorityOf(const QString &level)
{
    bool number = false;
    const int value = level.toInt(&number);
    if (number)
        return value >= LOG_EMERG && value <= LOG_DEBUG ? value : -1;
    static const char *const names[] = {"emergency", "alert", "critical", "error",
                                        "warning",   "notice", "info",   "debug"};
    for (int i = 0; i < 8; ++i)
        if (level.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.isEmpty() || args.takeFirst() != QLatin1String("-s")) {
        std::fprintf(stderr, "syslog: only sending is provided (-s)\n");
        return usage();
    }
    int priority = LOG_NOTICE;
    if (!args.isEmpty() && args.first() == QLatin1String("-l")) {
        args.removeFirst();
        if (args.isEmpty())
            return usage();
        priority = priorityOf(args.takeFirst());
        if (priority < 0) {
            std::fprintf(stderr, "syslog: unknown level\n");
            return usage();
        }
    }
    if (args.isEmpty())
        return usage();
    systemLog(priority, args.join(QLatin1Char(' ')));
    return 0;
}

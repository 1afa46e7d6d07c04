#pragma once
#include <QString>
#include <syslog.h>

// The system log. Messages go to syslog(3); with TARVO_LOG_STDERR=1 they are
// also written to standard error, which is how tests read them, and with
// TARVO_LOG_FILE=<path> appended to that file (for daemons started by launchd).

// A literal message: '%' in it is never interpreted.
void systemLog(int priority, const QString &message);
// printf-style, where "%m" stands for the text of the current errno.
void systemLogf(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A line on standard output (the suite's "prints"), flushed at once.
void printLine(const QString &line);

// Where tests capture what was logged and printed (nullptr to stop).
using LogSink = void (*)(int priority, const QString &message, bool isPrint);
void setLogSink(LogSink sink);

#pragma once
#include <QString>

#include <cerrno>
#include <cstring>

// Gives the reason to a caller that asked for it: functions take an optional
// QString * for their error text, null when the caller does not want it.
inline void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The text of the last failed system call's errno.
inline QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

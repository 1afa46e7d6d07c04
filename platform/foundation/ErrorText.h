#pragma once
#include <QString>

// Gives the reason to a caller that asked for it: functions take an optional
// QString * for their error text, null when the caller does not want it.
inline void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

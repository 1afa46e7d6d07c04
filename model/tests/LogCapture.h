#pragma once
// What the system log was given while a test ran, for the tests that check
// the warnings a damaged value produces: install with setLogSink(capture)
// after clearing `logged`.
#include <QString>
#include <QStringList>

namespace modeltest {

inline QStringList logged;

inline void capture(int, const QString &message, bool)
{
    logged << message;
}

} // namespace modeltest

#pragma once
#include <QByteArray>
#include <QString>

// Linux calls the loopback interface "lo"; rules and editors name it "lo0".
// These two translate between the names the system reports and the names
// the suite shows and writes.
QString interfaceNameFromSystem(const char *systemName);
QByteArray interfaceNameForSystem(const QString &name);

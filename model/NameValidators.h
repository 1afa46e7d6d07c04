#pragma once
#include <QString>
#include <QStringList>

// The characters a list or group name (a PF table name) may hold: "-", "_",
// the ASCII letters and digits, and ".".
const QStringList &nameCharacters();
// The characters a service name may hold: the space, "-", "_", the ASCII
// letters and digits (no ".").
const QStringList &serviceNameCharacters();

// PF table names: 3 to 24 characters of nameCharacters(), not beginning with "_".
bool isValidName(const QString &name);
// Service names: 3 to 24 characters of serviceNameCharacters().
bool isValidServiceName(const QString &name);
// "from:to" with two decimal ports in 1...65535 and from < to.
bool isValidPortRange(const QString &text);

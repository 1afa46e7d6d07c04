#pragma once
#include <QString>
#include <QStringList>
#include <optional>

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
// "from:to" with two decimal ports in 1...65535 and from < to, in plain
// form: no sign, no blank, no leading zero.
bool isValidPortRange(const QString &text);
// The plain form of a port or port range as a field or a stored file may
// hold it, with a sign, leading zeros or blanks around its numbers ("+22",
// "022", " 22", "+22:23"): "22", "22:23". Nothing when the text is neither a
// port in 1...65535 nor a range of two such ports, the first below the last.
std::optional<QString> plainPortText(const QString &text);

#pragma once
#include <QString>

#include <optional>

// Moves a damaged file of the suite's out of the way of the next write,
// beside itself as "<name>.damaged-<UTC date and time>" (a number added when
// that name is taken; nothing is ever written over), so that what it held
// stays for the user to look at. Answers where the copy lies, or nothing with
// the reason in *error.
std::optional<QString> keepDamagedFileAside(const QString &path, QString *error = nullptr);

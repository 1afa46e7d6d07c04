#pragma once
#include <QString>

#include <initializer_list>
#include <optional>

// Moves a damaged file of the suite's out of the way of the next write,
// beside itself as "<name>.damaged-<UTC date and time>" (a number added when
// that name is taken; nothing is ever written over), so that what it held
// stays for the user to look at. Answers where the copy lies, or nothing with
// the reason in *error. A link is moved itself, never what it points to.
// `companions` name files that belong to it ("-wal"), moved with it when
// there.
std::optional<QString> keepDamagedFileAside(const QString &path, QString *error = nullptr,
                                            std::initializer_list<const char *> companions = {});

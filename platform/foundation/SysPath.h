#pragma once
#include <QString>

// Every fixed absolute path of the suite goes through sysPath(), so a whole
// installation (stand-ins included) can live inside a private root folder
// named by TARVO_ROOT ("/" when unset).

// The root folder currently in force, without a trailing slash ("" for "/").
QString systemRoot();

// Maps an absolute path of the home platform into the root. "/private/tmp",
// "/private/var" and "/private/etc" name the same folders as "/tmp", "/var"
// and "/etc". A path already inside the root is returned unchanged, and a
// relative path is returned as it is.
QString sysPath(const QString &path);

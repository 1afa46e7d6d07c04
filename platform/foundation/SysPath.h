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

// The file to run for a program named by its absolute home-platform path:
// the root's copy when the root holds an executable there ("/sbin/pfctl"),
// the host's file otherwise ("/bin/sh": a private root holds no shell of its
// own). Empty, with the reason in *error, for a relative path or one with a
// ".." component, either of which could lead out of the root. launchd and the
// helper resolve every program they start through this one function.
QString resolveProgramPath(const QString &program, QString *error = nullptr);

/*
 * Converts between QString paths and the std::string checks that only root can change a file, and
 * decides from their answer whether a private root's copy of a system file, the host's databases
 * or nobody is to be used.
 */
#include "RootOwnedPath.h"

#include "platform/foundation/SysPath.h"
#include "platform/foundation/core/OnlyRootChanges.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

QString checked(const std::string &real, const std::string &reason, QString *why)
{
    // An empty path is how the checks report failure; why is written only then and must not be
    // null.
    if (real.empty()) {
        *why = QFile::decodeName(QByteArray::fromStdString(reason));
        return {};
    }
    return QFile::decodeName(QByteArray::fromStdString(real));
}

} // namespace

QString pathOnlyRootChanges(const QString &path, QString *why)
{
    std::string reason;
    const std::string real = realPathOnlyRootChanges(QFile::encodeName(path).toStdString(), &reason);
    return checked(real, reason, why);
}

QString systemFileOnlyRootChanges(const QString &systemPath, QString *why)
{
    // The check takes root and name apart: with root "/r", a mapped "/r/etc/group" leaves
    // "/etc/group".
    const QString root = systemRoot();
    // The name in the root as sysPath maps it ("/private/etc" is "/etc").
    const QString name = sysPath(systemPath).mid(root.size());
    std::string reason;
    const std::string real = rootFileOnlyRootChanges(QFile::encodeName(root).toStdString(),
                                                     QFile::encodeName(name).toStdString(), &reason);
    return checked(real, reason, why);
}

RootSystemFile rootSystemFile(const QString &systemPath)
{
    if (systemRoot().isEmpty())
        return {};
    struct stat st {};
    // Only ENOENT falls back to the host. A dangling link passes lstat, and other errors also go
    // on to the check.
    if (::lstat(QFile::encodeName(sysPath(systemPath)).constData(), &st) != 0 && errno == ENOENT)
        return {};
    QString why;
    const QString real = systemFileOnlyRootChanges(systemPath, &why);
    if (real.isEmpty())
        return {RootSystemFile::Refused, {}, why};
    return {RootSystemFile::Trusted, real, {}};
}

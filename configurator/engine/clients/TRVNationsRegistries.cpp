/*
 * Supplies what the nations update needs around its downloads: the table of registries, the
 * address and local file name of each, the folder they are saved in, and the staged copy of the
 * finished database. A registry's position in the table is its index elsewhere, in `done` and in
 * the view's rows. The staged file is written under the user's own id and is either complete or
 * removed, so the helper is not left a partial one.
 */
#include "configurator/engine/clients/TRVNationsRegistries.h"

#include "configurator/engine/process/AppUtilities.h"
#include "model/state/PrivateTempFolder.h"
#include "platform/foundation/SysPath.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const std::array<NationsRegistry, 5> &nationsRegistries()
{
    static const std::array<NationsRegistry, 5> registries{{
        {"AFRINIC", "afrinic", "/stats/afrinic/delegated-afrinic-extended-latest", "afrinicStatisticsServer",
         "https://ftp.afrinic.net"},
        {"ARIN", "arin", "/pub/stats/arin/delegated-arin-extended-latest", "arinStatisticsServer",
         "https://ftp.arin.net"},
        {"RIPE NCC", "ripe", "/pub/stats/ripencc/delegated-ripencc-extended-latest", "ripeStatisticsServer",
         "https://ftp.ripe.net"},
        {"APNIC", "apnic", "/pub/stats/apnic/delegated-apnic-extended-latest", "apnicStatisticsServer",
         "https://ftp.apnic.net"},
        {"LACNIC", "lacnic", "/pub/stats/lacnic/delegated-lacnic-extended-latest", "lacnicStatisticsServer",
         "https://ftp.lacnic.net"},
    }};
    return registries;
}

std::optional<int> nationsRegistryIndex(const QString &whois)
{
    // The match is exact and case-sensitive: "ripe" gives 2, "RIPE" gives none.
    for (int i = 0; i < int(nationsRegistries().size()); ++i) {
        if (whois == QLatin1String(nationsRegistries()[i].whois))
            return i;
    }
    return std::nullopt;
}

QUrl nationsRegistryAddress(const NationsRegistry &registry)
{
    QUrl url = addressSetting(QString::fromLatin1(registry.serverSetting), registry.defaultServer);
    // The setting names the server; the paths never change.
    url.setPath(QString::fromLatin1(registry.path));
    // A query or fragment typed into the setting would otherwise be sent along with the registry's
    // path.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

namespace {

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

std::optional<QString> nationsDownloadFolder(QString *error, bool *temporary)
{
    // Cleared first, so it is also right on the returns that do not touch it.
    if (temporary)
        *temporary = false;
    QString why;
    if (auto folder = privateTempFolder(QStringLiteral("tarvo-nations"), &why))
        return folder;
    // Without the user's temporary folder, one of a name nobody can guess
    // in the shared one.
    QByteArray unique = QFile::encodeName(sysPath(QStringLiteral("/tmp/tarvo-nations-XXXXXX")));
    // mkdtemp replaces the six X in the buffer itself, so `unique` holds the real name afterwards.
    if (::mkdtemp(unique.data())) {
        if (temporary)
            *temporary = true;
        return QFile::decodeName(unique);
    }
    // The reason given is the one for the private folder, not that of mkdtemp.
    if (error)
        *error = why;
    return std::nullopt;
}

QString nationsDownloadFile(const QString &folder, const QString &whois)
{
    return QDir(folder).filePath(QStringLiteral("delegated-%1-extended-latest").arg(whois));
}

QString stagedNationsDatabasePath()
{
    return sysPath(stagingFilePath(QStringLiteral("worldCIDR.plist"), ::getuid()));
}

bool writeStagedNationsDatabase(const QByteArray &data, QString *error)
{
    if (!prepareStagingFolderOfUser(error))
        return false;
    const QByteArray path = QFile::encodeName(stagedNationsDatabasePath());
    struct stat st {};
    // Only a file of our own goes; a folder or someone else's file stays in
    // the way and the exclusive create below fails on it.
    if (::lstat(path.constData(), &st) == 0 && st.st_uid == ::getuid() && !S_ISDIR(st.st_mode))
        ::unlink(path.constData());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    // The mode given to open is cut by the process umask (0644 under 077 becomes 0600), so it is
    // set again on the open file.
    int failure = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    // write may take fewer bytes than asked, so the loop goes on from `done`. An interrupted call
    // is repeated at the same place; another error ends the loop.
    for (qsizetype done = 0; !failure && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n >= 0)
            done += n;
        else if (errno != EINTR)
            failure = errno;
    }
    // close can report a write error that came late. An earlier failure is kept, as it is the
    // first cause.
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (failure) {
        if (error)
            *error = errnoText(failure);
        ::unlink(path.constData());
        return false;
    }
    return true;
}

QVariantMap &worldCIDR()
{
    static QVariantMap database;
    return database;
}

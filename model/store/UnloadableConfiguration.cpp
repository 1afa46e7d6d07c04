/*
 * Judges whether the working configuration file can be loaded, words the reason, and replaces the
 * file without losing one that cannot. The judgement runs from the cheapest question to the
 * deepest: what stands at the path and who may read it, then its decoding, its version and its
 * base rules. A save passes a check to saveConfigurationPayload, which compares the file with the
 * one the sender expected, judges it if need be and moves it aside. The cause and the kept name
 * are both worked out from the fault together with a fresh lstat of the path.
 */
#include "model/store/UnloadableConfiguration.h"

#include "model/store/ConfigurationCodec.h"
#include "model/store/ConfigurationPayload.h"
#include "platform/foundation/KeptAside.h"
#include "platform/foundation/SystemLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link is described as a link and not as its target. On failure errno is left for
// the caller to tell a missing file from other errors.
std::optional<struct stat> configurationFileStat(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// Why opening the file for reading fails, none when it opens.
std::optional<QString> configurationOpenFailure(const QString &path)
{
    // With O_NOFOLLOW a link as the last part of the path fails to open, in keeping with the lstat
    // above.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return QString::fromLocal8Bit(strerror(errno));
    ::close(fd);
    return std::nullopt;
}

} // namespace

ConfigurationFault workingConfigurationAccessFault(const QString &path)
{
    // The kind of file is tested before the open is tried, since opening a FIFO for reading would
    // wait for a writer. An lstat failure other than ENOENT, such as a folder that may not be
    // searched, counts as unreadable.
    const std::optional<struct stat> st = configurationFileStat(path);
    if (!st)
        return errno == ENOENT ? ConfigurationFault::notFound : ConfigurationFault::unreadable;
    // Every user's configurator reads the file the helper wrote as root.
    if (!S_ISREG(st->st_mode) || !(st->st_mode & S_IROTH) || configurationOpenFailure(path))
        return ConfigurationFault::unreadable;
    return ConfigurationFault::none;
}

ConfigurationFault workingConfigurationFault(const QString &path)
{
    // Access comes first because the helper, as root, could read a file that other users cannot,
    // and a load alone would then find no fault.
    if (const ConfigurationFault access = workingConfigurationAccessFault(path); access != ConfigurationFault::none)
        return access;
    const ConfigurationObjects read = readConfigurationFile(path);
    if (!read)
        return read.fault;
    if (!configurationVersionIsSupported(read.objects))
        return ConfigurationFault::unsupportedVersion;
    if (!configurationHasBaseRules(read.objects))
        return ConfigurationFault::noBaseRules;
    return ConfigurationFault::none;
}

QString configurationFaultCause(ConfigurationFault fault, const QString &path)
{
    const std::optional<struct stat> st = configurationFileStat(path);
    switch (fault) {
    case ConfigurationFault::none:
        return QString();
    case ConfigurationFault::notFound:
        return QStringLiteral("it is not there");
    case ConfigurationFault::unreadable:
        // Settled before configurationOpenFailure, so that a link gets its own words and a FIFO is
        // not opened.
        if (st && !S_ISREG(st->st_mode))
            return S_ISLNK(st->st_mode) ? QStringLiteral("it is a link, not the file itself")
                                        : QStringLiteral("it is not a plain file");
        if (const std::optional<QString> failure = configurationOpenFailure(path))
            return QStringLiteral("it cannot be read: ") + *failure;
        // Left for a plain file that this process can open. With mode 0600 and owner root, an
        // ordinary user's process gets "Permission denied" above, while one running as root ends
        // here.
        return QStringLiteral("not every user may read it");
    case ConfigurationFault::notPropertyList:
        if (st && st->st_size == 0)
            return QStringLiteral("it is empty");
        return QStringLiteral("it is cut short or holds something other than a configuration");
    case ConfigurationFault::damaged:
        return QStringLiteral("its content is damaged: it holds no configuration Tarvo can read");
    case ConfigurationFault::unsupportedVersion:
        return QStringLiteral("it was written by a version of Tarvo this one cannot read");
    case ConfigurationFault::noBaseRules:
        return QStringLiteral("it holds no base rules to make a ruleset from");
    }
    return QString();
}

QString keptAsidePath(const QString &path, ConfigurationFault fault)
{
    const std::optional<struct stat> st = configurationFileStat(path);
    // In UTC, so that processes with different time zones work out the same name. Without a stat
    // the time is 0, which reads 19700101-000000.
    const QDateTime modified =
        QDateTime::fromSecsSinceEpoch(st ? qint64(st->st_mtim.tv_sec) : 0, Qt::UTC);
    // Faults without a word of their own, such as notPropertyList and noBaseRules, share
    // "damaged".
    const QString kind = fault == ConfigurationFault::unsupportedVersion ? QStringLiteral("unsupported")
                         : fault == ConfigurationFault::unreadable        ? QStringLiteral("unreadable")
                                                                          : QStringLiteral("damaged");
    return path + QLatin1Char('.') + kind + QLatin1Char('-') + modified.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

bool saveWorkingConfiguration(const QByteArray &payload, const QString &path, QString *error,
                              ConfigurationSaveFailure *failure)
{
    // Set by the check through its reference capture, as the plain true or false it returns cannot
    // tell this refusal from another.
    bool savedSince = false;
    // Judged with the folder's save lock held: no other save changes the
    // file between the comparison, the copy and the rename.
    const auto check = [&path, &savedSince](const std::optional<ExpectedConfigurationFile> &expected, QString *why) {
        if (expected) {
            // Bytes against bytes: nothing is decoded to compare.
            const std::optional<QByteArray> found = configurationFileFingerprint(path);
            if (found != expected->fingerprint) {
                systemLog(LOG_WARNING, QStringLiteral("TARVO: not saving the configuration at %1: it was saved again "
                                                      "since the configurator that sent this save read it")
                                           .arg(path));
                savedSince = true;
                if (why)
                    *why = savedSinceReason();
                return false;
            }
            // The very file the configurator loaded or wrote loads.
            if (expected->loadable)
                return true;
        }
        // Reached when the payload names no expected file, or names one that matches but is not
        // marked loadable. With notFound there is nothing to keep, so the save goes on.
        const ConfigurationFault fault = workingConfigurationFault(path);
        if (fault == ConfigurationFault::none || fault == ConfigurationFault::notFound)
            return true;
        // Under the name the start told (or the next free one after it);
        // whatever stands there, a link or a folder too, moves as itself.
        QString reason;
        // The target name is worked out before the move, while the file's modification time can
        // still be read at its old path.
        const std::optional<QString> aside = keepFileAside(path, keptAsidePath(path, fault), &reason);
        if (!aside) {
            if (why)
                *why = QStringLiteral("the configuration file that cannot be loaded could not be kept aside: ") + reason;
            return false;
        }
        // The cause is asked of the new path: the file has already moved, and its type and size
        // can no longer be read at the old one.
        systemLog(LOG_NOTICE, QStringLiteral("TARVO: the configuration file at %1 cannot be loaded (%2); kept at %3")
                                  .arg(path, configurationFaultCause(fault, *aside), *aside));
        return true;
    };
    const bool saved = saveConfigurationPayload(payload, path, error, check);
    // Also written after a successful save, then as other, so it tells something only when the
    // result is false.
    if (failure)
        *failure = savedSince ? ConfigurationSaveFailure::savedSince : ConfigurationSaveFailure::other;
    return saved;
}

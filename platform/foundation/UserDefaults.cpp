#include "UserDefaults.h"

#include "AtomicFile.h"
#include "Bundle.h"
#include "KeptAside.h"
#include "PrivateFolder.h"
#include "ProcessInfo.h"
#include "PropertyList.h"
#include "SysPath.h"
#include "SystemLog.h"
#include "UserAccounts.h"
#include "UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// HOME, else the home the user's account gives.
QString userHome()
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        const std::optional<UserAccounts::Account> account = UserAccounts::account(getuid());
        home = account && !account->home.isEmpty() ? account->home : QDir::homePath();
    }
    return home;
}

// Inside a system root, the root's own "/Users/<name>" unless $HOME already
// lies in the root, so that a run in a private root never writes the host
// user's settings. The system makes it for the user (UserFolders.h), under
// the name the same accounts give.
std::optional<QString> homeInRoot()
{
    const QString home = userHome();
    const QString root = systemRoot();
    if (root.isEmpty() || home == root || home.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    return sysPath(userHomeInRootPath(ProcessInfo::userName()));
}

QString homeFolder()
{
    return homeInRoot().value_or(userHome());
}

QString standardDomain()
{
    const Bundle &bundle = Bundle::main();
    QString domain = bundle.bundleIdentifier();
    if (domain.isEmpty())
        domain = QFileInfo(bundle.executablePath()).fileName();
    return domain;
}

// Why the preferences file open at `fd` is not to be read: it must be a
// plain file of this user's that nobody else may change.
QString untrusted(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a plain file");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("owned by user %1, not by this user").arg(st.st_uid);
    if ((st.st_mode & 022) != 0)
        return QStringLiteral("others may change it (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// The folder of the preferences file `file`, and "Library" above it, made
// when missing and kept private to this user (mode 0700, the user's group),
// whatever the umask and whichever group the process runs with: whoever
// else could write there could plant or replace the user's settings.
std::optional<QString> preferencesFolder(const QString &file, QString *error)
{
    const QString preferences = QFileInfo(file).absolutePath();
    const QString library = QFileInfo(preferences).absolutePath();
    const QString home = QFileInfo(library).absolutePath();
    if (!QFileInfo(home).isDir()) {
        const QString above = QFileInfo(home).absolutePath();
        if (!QDir().mkpath(above)) {
            *error = QStringLiteral("cannot create ") + above;
            return std::nullopt;
        }
        // A home made here is as private as what it holds.
        if (!privateFolder(home, error))
            return std::nullopt;
    }
    if (!privateFolder(library, error) || !privateFolder(preferences, error))
        return std::nullopt;
    return preferences;
}

bool isReal(int type)
{
    return type == QMetaType::Double || type == QMetaType::Float;
}

// Converting an out-of-range double to an integer is undefined; saturate.
qlonglong saturatedInteger(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qlonglong>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qlonglong>::min();
    return qlonglong(d);
}

// The numeric prefix of a text, as settings written by hand often carry
// ("42 seconds", " 1.5").
double leadingNumber(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const double d = QLocale::c().toDouble(m.captured(0).trimmed(), &ok);
    return ok ? d : 0;
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    // Never destroyed: a thread still at work may save a preference while
    // the process exits.
    static UserDefaults *defaults = new UserDefaults(standardDomain());
    return *defaults;
}

UserDefaults::UserDefaults(const QString &suiteName) : m_domain(suiteName) {}

QString UserDefaults::filePath() const
{
    return homeFolder() + QStringLiteral("/Library/Preferences/") + m_domain + QStringLiteral(".plist");
}

QString UserDefaults::lockFilePath() const
{
    return homeFolder() + QStringLiteral("/Library/Preferences/.preferences.lock");
}

UserDefaults::FileStamp UserDefaults::stampOf(const QString &path)
{
    struct stat st {};
    FileStamp stamp;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

void UserDefaults::reloadIfChanged() const
{
    const QString path = filePath();
    // Taken before reading: a change during the read then only costs one
    // more read later, never a missed one.
    const FileStamp stamp = stampOf(path);
    if (path == m_loadedPath && stamp == m_loadedStamp)
        return;
    m_loadedPath = path;
    m_loadedStamp = stamp;
    m_values.clear();
    m_damage.clear();
    if (!stamp.exists)
        return;
    // Read here rather than with PropertyList::readFile, which reserves its
    // whole size limit for every file. Never through a link, and what was
    // opened is what is checked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int openError = fd < 0 ? errno : 0;
    const QString refusal = openError == ELOOP ? QStringLiteral("a link, not the file itself")
                            : openError == ENXIO ? QStringLiteral("not a plain file")
                            : fd < 0           ? QString::fromLocal8Bit(std::strerror(openError))
                                               : untrusted(fd);
    // Whatever stands at the name and is not a file of the user's own (a
    // link, a folder, a FIFO, another's file), or is one that cannot be
    // read, is kept like a damaged file: moved aside as itself at the next
    // change, so that the change can be saved. A failure that says nothing
    // of the file (no memory, no descriptors) moves nothing.
    if (fd >= 0 || openError == EACCES || openError == ELOOP || openError == ENXIO)
        m_damage = refusal;
    if (!refusal.isEmpty()) {
        if (fd >= 0)
            ::close(fd);
        systemLog(LOG_WARNING, QStringLiteral("WARNING: ignoring preferences ") + path + QStringLiteral(": ") + refusal);
        return;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) || file.size() > PropertyList::kMaxFileSize) {
        if (!file.isOpen())
            ::close(fd);
        m_damage = QStringLiteral("unreadable or too large");
        systemLog(LOG_WARNING, QStringLiteral("WARNING: ignoring unreadable preferences: ") + path);
        return;
    }
    QString error;
    const std::optional<QVariant> value = PropertyList::parse(file.readAll(), &error);
    if (!value) {
        m_damage = error;
        systemLog(LOG_WARNING, QStringLiteral("WARNING: ignoring unreadable preferences: ") + path
                                   + QStringLiteral(": ") + error);
        return;
    }
    if (value->typeId() != QMetaType::QVariantMap) {
        m_damage = QStringLiteral("not a dictionary");
        systemLog(LOG_WARNING, QStringLiteral("WARNING: ignoring preferences that are not a dictionary: ")
                                   + path);
        return;
    }
    m_values = value->toMap();
}

bool UserDefaults::store(const QVariantMap &values) const
{
    const QString path = filePath();
    QString error;
    const QByteArray data = PropertyList::toXml(values, &error);
    // Keep in memory exactly what another process will read back (integers
    // as qlonglong, dates to the second), so both see the same values.
    const std::optional<QVariant> stored = data.isEmpty() ? std::nullopt : PropertyList::parse(data, &error);
    if (!stored || !writeFileAtomically(path, data, &error, 0600))
        return saveFailed(error);
    m_failureLogged = false;
    m_values = stored->toMap();
    m_loadedPath = path;
    m_loadedStamp = stampOf(path);
    return true;
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::objectLocked(const QString &key) const
{
    reloadIfChanged();
    const auto it = m_values.constFind(key);
    if (it != m_values.cend())
        return *it;
    return m_registered.value(key);
}

QVariant UserDefaults::object(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return objectLocked(key);
}

bool UserDefaults::contains(const QString &key) const
{
    return object(key).isValid();
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant v = object(key);
    const int type = v.typeId();
    if (type == QMetaType::Bool || PropertyList::isIntegerType(type))
        return v.toLongLong() != 0;
    if (isReal(type))
        return v.toDouble() != 0;
    if (type == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.startsWith(QLatin1Char('y'), Qt::CaseInsensitive)
            || s.startsWith(QLatin1Char('t'), Qt::CaseInsensitive))
            return true;
        return leadingNumber(s) != 0;
    }
    return false;
}

qlonglong UserDefaults::integerForKey(const QString &key) const
{
    const QVariant v = object(key);
    const int type = v.typeId();
    if (type == QMetaType::Bool || PropertyList::isIntegerType(type))
        return v.toLongLong();
    if (isReal(type))
        return saturatedInteger(v.toDouble());
    if (type == QMetaType::QString)
        return saturatedInteger(leadingNumber(v.toString()));
    return 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant v = object(key);
    const int type = v.typeId();
    if (type == QMetaType::Bool || PropertyList::isIntegerType(type) || isReal(type))
        return v.toDouble();
    if (type == QMetaType::QString)
        return leadingNumber(v.toString());
    return 0;
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QVariantList UserDefaults::arrayForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList)
        return v.toList();
    return {};
}

QVariantMap UserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

bool UserDefaults::setObject(const QString &key, const QVariant &value)
{
    if (!value.isValid())
        return removeObject(key);
    if (!PropertyList::isPropertyList(value)) {
        systemLog(LOG_ERR, QStringLiteral("ERROR: preference ") + key + QStringLiteral(" of ") + m_domain
                               + QStringLiteral(" is not a property-list value"));
        return false;
    }
    // Asked for before the lock is taken: it may wait for launchd.
    QString homeProblem;
    const std::optional<QString> home = homeInRoot();
    const bool homeMade = !home || userFolder(*home, &homeProblem);
    QMutexLocker lock(&m_mutex);
    if (!homeMade)
        return saveFailed(homeProblem);
    return update([&](QVariantMap &values) {
        values.insert(key, value);
        return true;
    });
}

bool UserDefaults::removeObject(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    if (!QFileInfo(QFileInfo(filePath()).absolutePath()).isDir())
        return true;   // nothing stored, so nothing to remove
    return update([&](QVariantMap &values) { return values.remove(key) > 0; });
}

bool UserDefaults::update(const std::function<bool(QVariantMap &)> &change)
{
    QString error;
    if (!preferencesFolder(filePath(), &error))
        return saveFailed(error);
    // Held while this process reads, changes and writes the domain, so two
    // processes changing different keys of one file do not lose each other's
    // change. It is waited for a bounded time only: a holder that hangs costs
    // a change that time, and the change is then made without it.
    const PrivateFileLock folderLock(lockFilePath(), kLockWait);
    if (!folderLock.held())
        systemLog(LOG_WARNING, QStringLiteral("WARNING: changing preferences without their lock: ") + folderLock.error());
    reloadIfChanged();
    QVariantMap values = m_values;
    if (!change(values))
        return true;
    // What a damaged file held is the user's to look at, not the next
    // write's to replace in silence.
    if (!m_damage.isEmpty()) {
        const std::optional<QString> aside = keepDamagedFileAside(filePath(), &error);
        if (!aside)
            return saveFailed(QStringLiteral("the file is damaged (") + m_damage + QStringLiteral(") and ") + error);
        systemLog(LOG_WARNING, QStringLiteral("WARNING: preferences ") + filePath() + QStringLiteral(" were damaged (")
                                   + m_damage + QStringLiteral("); they are kept as ") + *aside
                                   + QStringLiteral(" and saved anew"));
        m_damage.clear();
    }
    return store(values);
}

bool UserDefaults::saveFailed(const QString &why) const
{
    // Once: a setting changed again and again would repeat the same line.
    if (!m_failureLogged)
        systemLog(LOG_ERR, QStringLiteral("ERROR: cannot save preferences ") + filePath() + QStringLiteral(": ") + why);
    m_failureLogged = true;
    return false;
}

void UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    m_loadedPath.clear();
    reloadIfChanged();
}

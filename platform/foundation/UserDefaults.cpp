#include "UserDefaults.h"

#include "AtomicFile.h"
#include "Bundle.h"
#include "PropertyList.h"
#include "SysPath.h"
#include "SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString loginName()
{
    if (const struct passwd *pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
        return QFile::decodeName(pw->pw_name);
    return QStringLiteral("uid%1").arg(getuid());
}

// The user's home; inside a system root it is the root's own
// "/Users/<name>" unless $HOME already lies in the root, so that a run in a
// private root never writes the host user's settings.
QString homeFolder()
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        if (const struct passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
            home = QFile::decodeName(pw->pw_dir);
        else
            home = QDir::homePath();
    }
    const QString root = systemRoot();
    if (root.isEmpty() || home == root || home.startsWith(root + QLatin1Char('/')))
        return home;
    return sysPath(QStringLiteral("/Users/") + loginName());
}

QString standardDomain()
{
    const Bundle &bundle = Bundle::main();
    QString domain = bundle.bundleIdentifier();
    if (domain.isEmpty())
        domain = QFileInfo(bundle.executablePath()).fileName();
    return domain;
}

// Holds an exclusive lock on the preferences folder while one process reads,
// changes and writes a domain, so two processes changing different keys of
// the same file do not lose each other's change.
class FolderLock {
public:
    explicit FolderLock(const QString &folder)
    {
        m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);   // closing drops the lock
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int m_fd = -1;
};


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
    static UserDefaults defaults(standardDomain());
    return defaults;
}

UserDefaults::UserDefaults(const QString &suiteName) : m_domain(suiteName) {}

QString UserDefaults::filePath() const
{
    return homeFolder() + QStringLiteral("/Library/Preferences/") + m_domain + QStringLiteral(".plist");
}

UserDefaults::FileStamp UserDefaults::stampOf(const QString &path)
{
    struct stat st {};
    FileStamp stamp;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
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
    if (!stamp.exists)
        return;
    // Read here rather than with PropertyList::readFile, which reserves its
    // whole size limit for every file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > PropertyList::kMaxFileSize) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: ignoring unreadable preferences: ") + path);
        return;
    }
    QString error;
    const std::optional<QVariant> value = PropertyList::parse(file.readAll(), &error);
    if (!value) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: ignoring unreadable preferences: ") + path
                                   + QStringLiteral(": ") + error);
        return;
    }
    if (value->typeId() != QMetaType::QVariantMap) {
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
    if (!stored || !writeFileAtomically(path, data, &error, 0600)) {
        systemLog(LOG_ERR, QStringLiteral("ERROR: cannot save preferences ") + path + QStringLiteral(": ")
                               + error);
        return false;
    }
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
    QMutexLocker lock(&m_mutex);
    const QString folder = QFileInfo(filePath()).absolutePath();
    if (!QDir().mkpath(folder)) {
        systemLog(LOG_ERR, QStringLiteral("ERROR: cannot create ") + folder);
        return false;
    }
    FolderLock folderLock(folder);
    reloadIfChanged();
    QVariantMap values = m_values;
    values.insert(key, value);
    return store(values);
}

bool UserDefaults::removeObject(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    const QString folder = QFileInfo(filePath()).absolutePath();
    if (!QFileInfo(folder).isDir())
        return true;   // nothing stored, so nothing to remove
    FolderLock folderLock(folder);
    reloadIfChanged();
    if (!m_values.contains(key))
        return true;
    QVariantMap values = m_values;
    values.remove(key);
    return store(values);
}

void UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    m_loadedPath.clear();
    reloadIfChanged();
}

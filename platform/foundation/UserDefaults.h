#pragma once
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

// Per-user settings of one domain, stored as a property list at
// "$HOME/Library/Preferences/<domain>.plist". Values written by another
// process are seen on the next read (the file's modification time is checked).
// The folders and files are the user's alone (0700 and 0600, the user's own
// group), and a file there that another user could have written or
// replaced is not read. A damaged file reads as empty and is left as it is
// until a change is saved, which first moves it aside
// ("<domain>.plist.damaged-<time>") and says so in the log.
class UserDefaults {
public:
    // How long a change waits for the lock another process holds on the
    // preferences folder before it is made without it (milliseconds).
    static constexpr int kLockWait = 3000;

    // The domain of the main bundle's identifier (or the executable name).
    static UserDefaults &standard();
    explicit UserDefaults(const QString &suiteName);

    QString domain() const { return m_domain; }
    QString filePath() const;
    // The file whose lock a change of any domain holds.
    QString lockFilePath() const;

    // Fallback values for keys that were never set; kept in memory only.
    void registerDefaults(const QVariantMap &defaults);

    QVariant object(const QString &key) const;
    bool contains(const QString &key) const;
    bool boolForKey(const QString &key) const;
    qlonglong integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QString stringForKey(const QString &key) const;   // empty when absent or not a string
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;

    bool setObject(const QString &key, const QVariant &value);
    bool removeObject(const QString &key);
    // Re-reads the file now.
    void synchronize();

private:
    // Identifies the file last read: writers rename a new file into place, so
    // the inode changes; size and nanosecond times catch writes in place.
    struct FileStamp {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    static FileStamp stampOf(const QString &path);

    // These expect m_mutex to be held.
    // Re-reads the file, lets `change` change the values (false: nothing
    // changed) and writes them, under the folder's lock.
    bool update(const std::function<bool(QVariantMap &)> &change);
    void reloadIfChanged() const;
    bool store(const QVariantMap &values) const;
    QVariant objectLocked(const QString &key) const;
    // Logs why a change could not be saved, once until a save succeeds;
    // answers false.
    bool saveFailed(const QString &why) const;

    QString m_domain;
    QVariantMap m_registered;
    mutable QVariantMap m_values;
    mutable QString m_loadedPath;
    mutable FileStamp m_loadedStamp;
    // Why the file last read could not be used when it was damaged (not when
    // it was refused as another's), else empty.
    mutable QString m_damage;
    mutable bool m_failureLogged = false;
    mutable QMutex m_mutex;
};

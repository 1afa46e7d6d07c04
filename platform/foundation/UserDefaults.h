#pragma once
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Per-user settings of one domain, stored as a property list at
// "$HOME/Library/Preferences/<domain>.plist". Values written by another
// process are seen on the next read (the file's modification time is checked).
class UserDefaults {
public:
    // The domain of the main bundle's identifier (or the executable name).
    static UserDefaults &standard();
    explicit UserDefaults(const QString &suiteName);

    QString domain() const { return m_domain; }
    QString filePath() const;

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
    void reloadIfChanged() const;
    bool store() const;

    QString m_domain;
    QVariantMap m_registered;
    mutable QVariantMap m_values;
    mutable QDateTime m_loadedStamp;
    mutable qint64 m_loadedSize = -1;
    mutable QMutex m_mutex;
};

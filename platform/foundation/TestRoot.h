#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// A private system root for one test: TARVO_ROOT points into a fresh
// temporary folder while the object lives, and the previous value comes back
// afterwards. Nothing the code under test writes reaches the host's folders.
class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot &) = delete;
    TestRoot &operator=(const TestRoot &) = delete;

    QString path() const { return m_dir.path(); }
    // Creates the folder for an absolute path of the home platform inside the
    // root and answers the mapped path.
    QString makeDir(const QString &absolutePath) const;
    // Writes a file at an absolute path of the home platform inside the root.
    QString writeFile(const QString &absolutePath, const QByteArray &contents) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// The system version the platform reports (TARVO_OS_VERSION) while the
// object lives; the previous setting comes back afterwards.
class ReportedOsVersion {
public:
    explicit ReportedOsVersion(const char *version)
        : m_old(qgetenv("TARVO_OS_VERSION")), m_had(qEnvironmentVariableIsSet("TARVO_OS_VERSION"))
    {
        qputenv("TARVO_OS_VERSION", version);
    }
    ~ReportedOsVersion()
    {
        if (m_had)
            qputenv("TARVO_OS_VERSION", m_old);
        else
            qunsetenv("TARVO_OS_VERSION");
    }
    ReportedOsVersion(const ReportedOsVersion &) = delete;
    ReportedOsVersion &operator=(const ReportedOsVersion &) = delete;

private:
    QByteArray m_old;
    bool m_had;
};

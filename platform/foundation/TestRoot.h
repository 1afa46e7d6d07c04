#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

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

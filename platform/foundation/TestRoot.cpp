/*
 * Redirects the process-wide TARVO_ROOT to a temporary folder, which sysPath() then reads for the
 * paths the helpers create. Each object restores the value it found, so nested ones must be
 * destroyed in reverse order.
 */
#include "TestRoot.h"

#include "SysPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TestRoot::TestRoot() : m_dir(QDir::tempPath() + QStringLiteral("/tarvo-root-XXXXXX"))
{
    // Kept apart from the value, since an unset variable and an empty one both read as empty.
    m_hadPrevious = qEnvironmentVariableIsSet("TARVO_ROOT");
    m_previous = qgetenv("TARVO_ROOT");
    qputenv("TARVO_ROOT", QFile::encodeName(m_dir.path()));
}

TestRoot::~TestRoot()
{
    if (m_hadPrevious)
        qputenv("TARVO_ROOT", m_previous);
    else
        qunsetenv("TARVO_ROOT");
}

QString TestRoot::makeDir(const QString &absolutePath) const
{
    const QString mapped = sysPath(absolutePath);
    QDir().mkpath(mapped);
    return mapped;
}

QString TestRoot::writeFile(const QString &absolutePath, const QByteArray &contents) const
{
    const QString mapped = sysPath(absolutePath);
    // QFile creates the file but not its parent folders.
    QDir().mkpath(QFileInfo(mapped).absolutePath());
    QFile f(mapped);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(contents);
    return mapped;
}

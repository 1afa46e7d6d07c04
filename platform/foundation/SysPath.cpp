/*
 * Places absolute paths under the root folder named by TARVO_ROOT. Path mapping and program lookup
 * both read the variable afresh through cleanRoot(), so a change to it takes effect at the next
 * call. Program lookup checks the path first, then maps it and tests the mapped file.
 */
#include "SysPath.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString cleanRoot()
{
    const QByteArray env = qgetenv("TARVO_ROOT");
    if (env.isEmpty())
        return {};
    QString root = QDir::cleanPath(QString::fromLocal8Bit(env));
    // An empty root makes the concatenation in sysPath() give "/etc", not "//etc".
    if (root == QLatin1String("/"))
        return {};
    return root;
}

// The home platform keeps /tmp, /var and /etc under /private; here they are
// the plain folders.
QString withoutPrivatePrefix(const QString &path)
{
    static const char *const aliased[] = {"/private/tmp", "/private/var", "/private/etc"};
    for (const char *alias : aliased) {
        // The added slash leaves "/private/etcetera" as it is, while "/private/etc/hosts" becomes
        // "/etc/hosts".
        const QLatin1String a(alias);
        if (path == a || path.startsWith(a + QLatin1Char('/')))
            return path.mid(8); // strip "/private"
    }
    return path;
}

} // namespace

QString systemRoot()
{
    return cleanRoot();
}

QString sysPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return path;
    const QString root = cleanRoot();
    // This makes mapping a path twice harmless; the slash keeps "/opt/r2/x" from counting as
    // inside "/opt/r".
    if (!root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/'))))
        return path;
    return root + withoutPrivatePrefix(path);
}

QString resolveProgramPath(const QString &program, QString *error)
{
    auto refuse = [&](const QString &why) {
        if (error)
            *error = why;
        return QString();
    };
    if (!program.startsWith(QLatin1Char('/')))
        return refuse(QStringLiteral("program path \"%1\" is not absolute").arg(program));
    if (program.split(QLatin1Char('/')).contains(QLatin1String("..")))
        return refuse(QStringLiteral("program path \"%1\" has a \"..\" component").arg(program));
    if (program.contains(QChar(0)))
        return refuse(QStringLiteral("program path holds a NUL character"));
    const QString mapped = sysPath(program);
    return QFileInfo(mapped).isExecutable() ? mapped : program;
}

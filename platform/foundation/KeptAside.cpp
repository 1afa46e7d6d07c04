#include "KeptAside.h"
#include "ErrorText.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <fcntl.h>

std::optional<QString> keepDamagedFileAside(const QString &path, QString *error,
                                            std::initializer_list<const char *> companions)
{
    const QString stem = path + QStringLiteral(".damaged-")
                         + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray from = QFile::encodeName(path);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString aside = attempt == 1 ? stem : stem + QStringLiteral("-%1").arg(attempt);
        const QByteArray to = QFile::encodeName(aside);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
            for (const char *companion : companions)
                ::renameat2(AT_FDCWD, (from + companion).constData(), AT_FDCWD, (to + companion).constData(),
                            RENAME_NOREPLACE);
            return aside;
        }
        if (errno != EEXIST) {
            setError(error, QStringLiteral("cannot move ") + path + QStringLiteral(" aside: ") + errnoText());
            return std::nullopt;
        }
    }
    setError(error, QStringLiteral("cannot move ") + path + QStringLiteral(" aside: every name is taken"));
    return std::nullopt;
}

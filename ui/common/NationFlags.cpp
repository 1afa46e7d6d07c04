#include "NationFlags.h"

#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace {

// Where Debian's iso-flags-svg package puts the 4:3 drawings.
const char *const kFlagFolder = "/usr/share/iso-flags-svg/country-4x3/";

} // namespace

namespace NationFlags {

QString path(const QString &code)
{
    // Only a code names a file: a database key is no path.
    static const QRegularExpression twoLetters(QStringLiteral("^[a-z]{2}$"));
    if (!twoLetters.match(code).hasMatch())
        return {};
    const QString file = QString::fromLatin1(kFlagFolder) + code + QStringLiteral(".svg");
    return QFileInfo(file).isFile() ? file : QString();
}

bool exists(const QString &code)
{
    return !path(code).isEmpty();
}

QImage image(const QString &code, int height)
{
    const QString file = path(code);
    if (file.isEmpty() || height <= 0)
        return {};
    QSvgRenderer renderer(file);
    if (!renderer.isValid())
        return {};
    QImage flag((height * 4 + 1) / 3, height, QImage::Format_ARGB32_Premultiplied);
    flag.fill(Qt::transparent);
    QPainter painter(&flag);
    renderer.render(&painter);
    return flag;
}

} // namespace NationFlags

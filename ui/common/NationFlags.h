#pragma once
#include <QImage>
#include <QString>

// Nations' flags, by the code as the nations database writes it (two
// lower-case letters): the public-domain drawings of the system's
// iso-flags-svg package, 4:3. A code without a drawing has no flag; that is
// never an error.
namespace NationFlags {

// The drawing's file; empty when there is none.
QString path(const QString &code);
bool exists(const QString &code);
// The flag drawn this high and 4:3 wide; a null image without a drawing.
QImage image(const QString &code, int height);

} // namespace NationFlags

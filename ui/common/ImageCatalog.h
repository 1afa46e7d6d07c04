#pragma once
#include <QIcon>
#include <QString>
#include <QStringList>

// The configurator's named images, drawn for this program as small SVGs.
// Names are those the model and the views store ("optionsTemplate",
// "NSStatusAvailable", a nation's code, ...), and names that carry picture
// data (a stored service's icon, see imageNameForData). An unknown name
// answers an empty icon and is logged once.
namespace ImageCatalog {
QIcon icon(const QString &name);
QPixmap pixmap(const QString &name, int size = 16);
bool contains(const QString &name);
// Every name the catalogue draws (nation codes aside).
QStringList names();
} // namespace ImageCatalog

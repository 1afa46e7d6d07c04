#pragma once
#include <QImage>

// The two image operations of the account pictures.
namespace CVImageFX {

// The source, at its own size, clipped to the ellipse inscribed in the
// rectangle of the given width and height at the origin; transparent outside.
QImage roundedImage(const QImage &source, qreal width, qreal height);

// The whole source drawn scaled into a new image of exactly this size.
QImage resizedImage(const QImage &source, int width, int height);

} // namespace CVImageFX

/*
 * Draws a source image into a new transparent premultiplied image, either clipped to an ellipse or
 * scaled to a given size.
 */
#include "CVImageFX.h"

#include <QPainter>
#include <QPainterPath>

namespace CVImageFX {

QImage roundedImage(const QImage &source, qreal width, qreal height)
{
    QImage result(source.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    // A null source gives a null result, which can't be painted on.
    if (source.isNull())
        return result;
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.setFillRule(Qt::OddEvenFill);
    // Radii of half the sides turn the rounded rectangle into an ellipse: 40 by 40 gives a circle
    // of radius 20.
    clip.addRoundedRect(QRectF(0, 0, width, height), width / 2, height / 2);
    painter.setClipPath(clip);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawImage(QPointF(0, 0), source);
    return result;
}

QImage resizedImage(const QImage &source, int width, int height)
{
    // QImage already holds pixels, so the result never refers to the source.
    QImage result(qMax(width, 0), qMax(height, 0), QImage::Format_ARGB32_Premultiplied);
    // A zero or negative side gives a null image, returned before a painter is opened on it.
    if (result.isNull())
        return result;
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRectF(0, 0, width, height), source);
    return result;
}

} // namespace CVImageFX

#pragma once
#include "model/PFAttributedText.h"

#include <QColor>
#include <QFont>
#include <QRectF>

class QPainter;
class QTextLayout;

// Drawing a coloured PF text with Qt.

// The base font with the text's size and weight.
QFont attributedFont(const PFAttributedText &text, const QFont &base);
// A text that does not wrap, cut at the tail to fit the width, its colour
// runs kept for what stays.
PFAttributedText elidedAttributedText(const PFAttributedText &text, const QFont &font, qreal width);
// Where a wrapping text breaks into lines of the width: the length of each
// line, breaking at blanks only (a blank ends the line it follows).
QList<int> blankBreaks(const QString &text, const QFont &font, qreal width);
// Lays the layout's lines out in the width, a wrapping text broken at
// blanks only; answers the height used.
qreal layoutLines(QTextLayout &layout, qreal width);
// Draws the text into the rectangle, vertically centred when asked.
void drawAttributedText(QPainter *painter, const PFAttributedText &text, const QRectF &rect, const QColor &label,
                        const QFont &baseFont, bool centred = true);

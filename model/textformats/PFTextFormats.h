#pragma once
#include "model/PFAttributedText.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTextOption>

// Turns the colouring of the model into Qt text formats for the views.

// The colour of a role; the label colour is the view's text colour.
QColor colourForRole(TextColour role, const QColor &label);
// Foreground, point size and weight of one run.
QTextCharFormat charFormat(const PFAttributedText &text, const TextSpan &span,
                           const QColor &label);
// One format range per run, for QTextLayout or QSyntaxHighlighter.
QList<QTextLayout::FormatRange> formatRanges(const PFAttributedText &text, const QColor &label);
// Left aligned; word wrap or none (the view elides at the tail).
QTextOption textOption(const PFAttributedText &text);

// A 16 x 16 copy of the image for menus, the whole source scaled into it.
QImage resizeImage(const QImage &image);

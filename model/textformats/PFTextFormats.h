#pragma once
#include "model/PFAttributedText.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTextOption>

// Turns the colouring of the model into Qt text formats for the views.

// The colour of a role; the label colour is the view's text colour. Every
// colour reads on the background such a text is drawn on (light under dark
// text, dark under light text): its hue kept, its tone at a contrast of at
// least 4.5:1.
QColor colourForRole(TextColour role, const QColor &label);
// The WCAG contrast ratio of two colours (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);
// The colour's hue at the nearest tone that reads on the background.
QColor readableOn(const QColor &colour, const QColor &background);
// Foreground, point size and weight of one run.
QTextCharFormat charFormat(const PFAttributedText &text, const TextSpan &span,
                           const QColor &label);
// One format range per run, for QTextLayout or QSyntaxHighlighter.
QList<QTextLayout::FormatRange> formatRanges(const PFAttributedText &text, const QColor &label);
// Left aligned; word wrap or none (the view elides at the tail).
QTextOption textOption(const PFAttributedText &text);

// A 16 x 16 copy of the image for menus, the whole source scaled into it.
QImage resizeImage(const QImage &image);

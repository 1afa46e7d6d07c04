#pragma once
#include "PFAttributedText.h"

#include <QString>
#include <optional>

// Coloured copy of one or more PF ruleset lines: the whole text in the given
// colour (the label colour when none) and the system font of the given size
// (bold when asked), then the fixed keyword colours on top. Never fails.
PFAttributedText pfSyntaxColouring(bool bold, std::optional<TextColour> colour, bool wrap,
                                   const QString &text, double size);

// The same base attributes with the keywords of pipe and queue descriptions.
PFAttributedText dummynetSyntaxColouring(bool bold, std::optional<TextColour> colour, bool wrap,
                                         const QString &text, double size);

// Colours every occurrence of the keyword, searched case-sensitively from
// left to right without overlaps. An empty keyword colours nothing.
void colourOccurrences(PFAttributedText &text, const QString &keyword, TextColour colour);

// Name of the image shown beside one ruleset line, chosen by how it begins.
QString pfLineIcon(const QString &line);

/*
 * Keeps coloured text as runs and converts between runs and one colour per code unit, so that a
 * pass can repaint single units and have tidy runs made again afterwards.
 */
#include "PFAttributedText.h"

PFAttributedText PFAttributedText::make(const QString &text, TextColour base, bool bold,
                                        bool wrap, double size)
{
    PFAttributedText t;
    t.text = text;
    t.fontSize = size;
    t.bold = bold;
    t.wordWrap = wrap;
    // An empty text gets no run, as a run of length 0 would cover nothing.
    if (!text.isEmpty())
        t.spans.append({0, text.size(), base});
    return t;
}

TextColour PFAttributedText::colourAt(qsizetype pos) const
{
    for (const TextSpan &s : spans) {
        if (pos >= s.start && pos < s.start + s.length)
            return s.colour;
    }
    return TextColour::label;
}

QList<TextColour> PFAttributedText::colourMap() const
{
    QList<TextColour> map(text.size(), TextColour::label);
    for (const TextSpan &s : spans) {
        for (qsizetype i = s.start; i < s.start + s.length && i < map.size(); ++i)
            map[i] = s.colour;
    }
    return map;
}

void PFAttributedText::setColourMap(const QList<TextColour> &map)
{
    spans.clear();
    for (qsizetype i = 0; i < map.size() && i < text.size(); ++i) {
        // Equal neighbours join: label, label, cyan becomes runs of length 2 and 1.
        if (!spans.isEmpty() && spans.last().colour == map[i])
            ++spans.last().length;
        else
            spans.append({i, 1, map[i]});
    }
}

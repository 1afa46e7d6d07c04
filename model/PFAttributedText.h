#pragma once
#include <QList>
#include <QString>

// Colours of the PF syntax colouring, by role. The display layer maps them to
// real colours (the adaptive system colours of the same name; cyan and magenta
// are fixed), so the model stays free of any GUI type.
enum class TextColour {
    label,
    systemOrange,
    systemPurple,
    systemGray,
    systemBlue,
    systemRed,
    systemGreen,
    systemBrown,
    systemYellow,
    cyan,
    magenta,
};

// One run of foreground colour over the text; positions and lengths count
// UTF-16 code units.
struct TextSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    TextColour colour = TextColour::label;
    bool operator==(const TextSpan &) const = default;
};

// Text with a font and paragraph style over the whole of it and colour runs.
// The runs cover the text from start to end without gaps or overlaps, and two
// neighbouring runs never share a colour.
struct PFAttributedText {
    QString text;
    double fontSize = 0;
    bool bold = false;
    // Left aligned always; word wrap when set, truncation at the tail otherwise.
    bool wordWrap = false;
    QList<TextSpan> spans;

    // Text with one run of the base colour over all of it.
    static PFAttributedText make(const QString &text, TextColour base, bool bold, bool wrap,
                                 double size);
    // The colour of the code unit at pos (label colour outside the text).
    TextColour colourAt(qsizetype pos) const;
    // One colour per code unit, and back to runs; the colouring passes work on
    // this form so that long texts stay linear.
    QList<TextColour> colourMap() const;
    void setColourMap(const QList<TextColour> &map);
    bool isEmpty() const { return text.isEmpty(); }
    bool operator==(const PFAttributedText &) const = default;
};

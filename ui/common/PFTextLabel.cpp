/*
 * Shows coloured text in a widget and colours documents line by line. The label measures with the
 * same layoutLines that painting uses, so the height it asks for matches what it draws.
 */
#include "PFTextLabel.h"

#include "PFTextDrawing.h"
#include "model/PFSyntaxColouring.h"
#include "model/textformats/PFTextFormats.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

PFTextLabel::PFTextLabel(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// The size policy must follow the wrap flag, or the layout would not ask for a height by width.
// The repaint is requested separately because a new text may leave the size unchanged.
void PFTextLabel::setAttributedText(const PFAttributedText &text)
{
    m_text = text;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(text.wordWrap);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QFont PFTextLabel::textFont() const
{
    return attributedFont(m_text, font());
}

int PFTextLabel::heightForWidth(int width) const
{
    QTextLayout layout(m_text.text, textFont());
    layout.setTextOption(textOption(m_text));
    // Rounding up keeps a fractional last line from being cut off.
    return int(std::ceil(layoutLines(layout, std::max(width, 1))));
}

QSize PFTextLabel::sizeHint() const
{
    const QFontMetrics metrics(textFont());
    if (m_text.wordWrap)
        return {400, heightForWidth(400)};
    return {metrics.horizontalAdvance(m_text.text), metrics.height()};
}

QSize PFTextLabel::minimumSizeHint() const
{
    // The label may shrink far below its text, which then wraps or is elided.
    return {20, QFontMetrics(textFont()).height()};
}

void PFTextLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawAttributedText(&painter, m_text, rect(), palette().color(QPalette::WindowText), font(), false);
}

PFSyntaxHighlighter::PFSyntaxHighlighter(QTextDocument *document, QColor label)
    : QSyntaxHighlighter(document), m_label(label)
{
}

void PFSyntaxHighlighter::highlightBlock(const QString &text)
{
    // No keyword holds a line break, so a line coloured alone is coloured as
    // it would be inside the whole text.
    const PFAttributedText coloured = pfSyntaxColouring(false, std::nullopt, false, text, 0);
    // The constructor's default colour is invalid and stands for black.
    const QColor label = m_label.isValid() ? m_label : QColor(Qt::black);
    for (const TextSpan &span : coloured.spans)
        setFormat(int(span.start), int(span.length), colourForRole(span.colour, label));
}

#pragma once
#include "model/PFAttributedText.h"

#include <QSyntaxHighlighter>
#include <QWidget>

// Draws a coloured PF text (pfSyntaxColouring's result) with its font,
// wrapping or tail elision; the text is never read as markup.
class PFTextLabel : public QWidget {
    Q_OBJECT
public:
    explicit PFTextLabel(QWidget *parent = nullptr);

    void setAttributedText(const PFAttributedText &text);
    const PFAttributedText &attributedText() const { return m_text; }

    bool hasHeightForWidth() const override { return m_text.wordWrap; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont textFont() const;
    PFAttributedText m_text;
};

// Colours each block of a document as pfSyntaxColouring colours its line.
class PFSyntaxHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit PFSyntaxHighlighter(QTextDocument *document, QColor label = QColor());

protected:
    void highlightBlock(const QString &text) override;

private:
    QColor m_label;
};

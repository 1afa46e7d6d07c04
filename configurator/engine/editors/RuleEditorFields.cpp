/*
 * Checks typed text for characters that would break a one-line rule and splits typed ports; empty
 * text passes the check and yields no ports.
 */
#include "configurator/engine/editors/RuleEditorFields.h"

#include <QRegularExpression>

bool isRuleFieldText(const QString &text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    return true;
}

QStringList redirectionPorts(const QString &typed)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return typed.split(blanks, Qt::SkipEmptyParts);
}

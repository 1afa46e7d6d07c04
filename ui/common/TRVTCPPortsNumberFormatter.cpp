/*
 * Accepts or rejects the whole text at each edit, with no Intermediate state, so even a lone sign
 * is refused.
 */
#include "TRVTCPPortsNumberFormatter.h"

bool TRVTCPPortsNumberFormatter::isPartialStringValid(const QString &text)
{
    if (text.isEmpty())
        return true;
    if (text.size() > 5)
        return false;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
    }
    if (i == text.size())
        return false;
    int value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
        value = value * 10 + (text[i].unicode() - '0');
    }
    // Five characters keep the value under 100000, so int cannot overflow. Negatives skip the
    // limit: "-9999" passes, "65536" does not.
    return negative || value < 65536;
}

QValidator::State TRVTCPPortsNumberFormatter::validate(QString &input, int &) const
{
    return isPartialStringValid(input) ? Acceptable : Invalid;
}

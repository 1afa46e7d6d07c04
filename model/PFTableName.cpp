/*
 * Checks a PF table name and makes one from free text, both with the same ASCII character test and
 * length limit.
 */
#include "PFTableName.h"

namespace {

bool isTableNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
           || u == u'-' || u == u'.';
}

} // namespace

bool isPFTableName(const QString &name)
{
    if (name.isEmpty() || name.size() > kPFTableNameMaxLength)
        return false;
    for (QChar c : name) {
        if (!isTableNameCharacter(c))
            return false;
    }
    return true;
}

QString pfTableNameFrom(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char(' '))
            out += QLatin1Char('_');
        else if (isTableNameCharacter(c))
            out += c;
        // A pass adds at most one character, so testing for equality cannot step over the limit.
        // "My list!" becomes "My_list".
        if (out.size() == kPFTableNameMaxLength)
            break;
    }
    return out;
}

/*
 * Checks names and port texts typed by a user or read from a file. Names are cut into
 * user-perceived characters, and each of these must equal an entry of a fixed ASCII set, so length
 * and content are judged on the same pieces. Port texts are reduced to one plain form, and the
 * range check accepts only a text that already has it.
 */
#include "NameValidators.h"

#include <QRegularExpression>
#include "TextUtilities.h"

namespace {

QStringList asciiSet(const char *head, bool withDot)
{
    QStringList set;
    for (const char *c = head; *c; ++c)
        set.append(QString(QLatin1Char(*c)));
    for (char c = 'a'; c <= 'z'; ++c)
        set.append(QString(QLatin1Char(c)));
    for (char c = '0'; c <= '9'; ++c)
        set.append(QString(QLatin1Char(c)));
    for (char c = 'A'; c <= 'Z'; ++c)
        set.append(QString(QLatin1Char(c)));
    if (withDot)
        set.append(QStringLiteral("."));
    return set;
}

bool onlyFrom(const QStringList &chars, const QStringList &allowed)
{
    for (const QString &c : chars) {
        if (!allowed.contains(c))
            return false;
    }
    return true;
}

bool lengthFits(const QStringList &chars)
{
    return chars.size() >= 3 && chars.size() <= 24;
}

std::optional<qlonglong> wholeInteger(const QString &part)
{
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    // The pattern comes first because toLongLong alone would also take blanks around the number; a
    // value too large for 64 bits then fails through ok.
    if (!digits.match(part).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = part.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

const QStringList &nameCharacters()
{
    static const QStringList set = asciiSet("-_", true);
    return set;
}

const QStringList &serviceNameCharacters()
{
    static const QStringList set = asciiSet(" -_", false);
    return set;
}

bool isValidName(const QString &name)
{
    if (name.startsWith(QLatin1Char('_')))
        return false;
    const QStringList chars = userPerceivedCharacters(name);
    return lengthFits(chars) && onlyFrom(chars, nameCharacters());
}

bool isValidServiceName(const QString &name)
{
    const QStringList chars = userPerceivedCharacters(name);
    return lengthFits(chars) && onlyFrom(chars, serviceNameCharacters());
}

bool isValidPortRange(const QString &text)
{
    const std::optional<QString> plain = plainPortText(text);
    // "022:23" is refused because its plain form "22:23" differs from it, and "22" because it has
    // no colon.
    return plain && *plain == text && text.contains(QLatin1Char(':'));
}

std::optional<QString> plainPortText(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 2)
        return std::nullopt;
    QList<qlonglong> ports;
    for (const QString &part : parts) {
        // An empty part, as in "22:" or an empty text, has no digits and so refuses the whole
        // text.
        const std::optional<qlonglong> port = wholeInteger(part.trimmed());
        if (!port || *port < 1 || *port > 65535)
            return std::nullopt;
        ports.append(*port);
    }
    // Equal ends are refused too: "22:22" is no range.
    if (ports.size() == 2 && ports[0] >= ports[1])
        return std::nullopt;
    QStringList plain;
    for (const qlonglong port : ports)
        plain.append(QString::number(port));
    return plain.join(QLatin1Char(':'));
}

/*
 * Finds the reasons why a redirection or dummynet rule cannot be written and words them for the
 * user. An empty answer means no objection, and other kinds of rule get that answer unchecked.
 */
#include "RuleWriteProblems.h"

#include "model/TRVRule.h"

#include <QRegularExpression>

namespace {

bool isPortWord(const QString &word)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,5}$"));
    static const QRegularExpression name(QStringLiteral("^[A-Za-z][A-Za-z0-9-]*$"));
    // Five digits at most keep toInt from overflowing; 65535 passes and 65536 is refused.
    if (number.match(word).hasMatch())
        return word.toInt() <= 65535;
    return name.match(word).hasMatch();
}

} // namespace

QString redirectPortsProblem(const QStringList &ports)
{
    if (ports.isEmpty())
        return QString();
    if (ports.size() > 1)
        return QStringLiteral("A redirection goes to one port or to one range a:b.");
    const QString &port = ports.first();
    const qsizetype colon = port.indexOf(QLatin1Char(':'));
    // The text is split at the first colon, so "1:2:3" leaves "2:3" as the upper end, which is no
    // port. "80:*" passes, "*:80" does not.
    const bool fits = colon < 0 ? isPortWord(port)
                                : isPortWord(port.left(colon))
                                      && (port.mid(colon + 1) == QLatin1String("*") || isPortWord(port.mid(colon + 1)));
    return fits ? QString() : QStringLiteral("\"%1\" is not a port or a range a:b.").arg(port);
}

QString ruleWriteProblem(const TRVRule &rule)
{
    switch (rule.type) {
    case RuleType::rdr:
        if (rule.redirectToAddress.trimmed().isEmpty())
            return QStringLiteral("A redirection needs the address it goes to.");
        return redirectPortsProblem(rule.redirectToPorts);
    case RuleType::dummynet:
        if (rule.action == QLatin1String("dummynet") && rule.pipe.isEmpty())
            return QStringLiteral("A dummynet rule needs a pipe or a queue.");
        return QString();
    default:
        return QString();
    }
}

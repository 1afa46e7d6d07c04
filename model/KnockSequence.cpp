#include "KnockSequence.h"

#include "model/NameValidators.h"

bool isKnockPortNumber(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port >= 1 && port <= 65535 && text == QString::number(port);
}

KnockStep parseKnockStep(const QString &step, const QStringList &ports)
{
    KnockStep parsed;
    if (step.size() != 2 || ports.size() < 3)
        return parsed;
    const QChar letter = step[0];
    const QChar digit = step[1];
    if (letter != 'A' && letter != 'B' && letter != 'C')
        return parsed;
    if (digit < '1' || digit > '9')
        return parsed;
    parsed.port = ports[letter.unicode() - 'A'];
    parsed.count = digit.unicode() - '0';
    return parsed;
}

QString knockSettingsProblem(const AccessCode &code, const QStringList &hiddenPorts)
{
    const QStringList ports = code.value(QStringLiteral("ports"));
    if (ports.size() < 3)
        return QStringLiteral("three knock ports are needed");
    for (qsizetype i = 0; i < 3; ++i)
        if (!isKnockPortNumber(ports[i]))
            return QStringLiteral("knock port \"%1\" is not a port number").arg(ports[i]);
    const QStringList sequence = code.value(QStringLiteral("sequence"));
    if (sequence.size() < 2)
        return QStringLiteral("a knock sequence needs at least two steps");
    for (const QString &step : sequence)
        if (parseKnockStep(step, ports).count == 0)
            return QStringLiteral("knock step \"%1\" is not a port letter A, B or C and a count from 1 to 9").arg(step);
    if (hiddenPorts.isEmpty())
        return QStringLiteral("the hidden services have no ports");
    for (const QString &port : hiddenPorts)
        if (!isKnockPortNumber(port) && !isValidPortRange(port))
            return QStringLiteral("hidden service port \"%1\" is not a port or port range").arg(port);
    return QString();
}

#include "KnockSequence.h"

#include "model/NameValidators.h"
#include "model/state/Preferences.h"

#include <arpa/inet.h>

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

QString knockPortsProblem(const AccessCode &code)
{
    const QStringList ports = code.value(QStringLiteral("ports"));
    if (ports.size() < 3)
        return QStringLiteral("three knock ports are needed");
    for (qsizetype i = 0; i < 3; ++i)
        if (!isKnockPortNumber(ports[i]))
            return QStringLiteral("knock port \"%1\" is not a port number").arg(ports[i]);
    return QString();
}

QString knockSettingsProblem(const AccessCode &code, const QStringList &hiddenPorts)
{
    if (const QString problem = knockPortsProblem(code); !problem.isEmpty())
        return problem;
    const QStringList ports = code.value(QStringLiteral("ports"));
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

namespace {

bool isDecimal(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

QString makeAccessCode(const AccessCode &code)
{
    if (!code.contains(QStringLiteral("sequence")) || !code.contains(QStringLiteral("ports")))
        return QString();
    const QStringList ports = code.value(QStringLiteral("ports"));
    if (ports.size() < 3)
        return QString();
    QString out;
    for (qsizetype i = 0; i < 3; ++i)
        out += QString::number(ports[i].toULongLong(), 8) + '.';
    for (QString step : code.value(QStringLiteral("sequence"))) {
        step.replace('A', '1').replace('B', '2').replace('C', '3');
        bool ok = false;
        const qulonglong number = step.toULongLong(&ok);
        if (isDecimal(step) && ok)
            out += QString::number(number, 8);
    }
    return out;
}

QString makeAccessCode()
{
    return makeAccessCode(portKnockingAccessCode());
}

bool isScriptAddress(const QString &address)
{
    const QByteArray text = address.toLatin1();
    if (address.isEmpty() || QString::fromLatin1(text) != address || text.contains('\0'))
        return false;
    unsigned char buffer[16];
    if (inet_pton(AF_INET, text.constData(), buffer) == 1 || inet_pton(AF_INET6, text.constData(), buffer) == 1)
        return true;
    if (address.size() > 253)
        return false;
    for (const QString &label : address.split('.')) {
        // A leading hyphen would read as an option of nc.
        if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-'))
            return false;
        for (const QChar c : label)
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '-')
                return false;
    }
    return true;
}

QString makeConnectionScript(const AccessCode &code, const QString &address)
{
    const QStringList ports = code.value(QStringLiteral("ports"));
    const QStringList sequence = code.value(QStringLiteral("sequence"));
    if (sequence.isEmpty() || ports.size() < 3 || !isScriptAddress(address))
        return QString();
    QString script;
    for (const QString &step : sequence) {
        const QString port = step.startsWith('B') ? ports[1] : step.startsWith('C') ? ports[2] : ports[0];
        const QChar digit = step.isEmpty() ? QChar() : step.back();
        const int count = digit >= '1' && digit <= '9' ? digit.unicode() - '0' : 0;
        for (int i = 0; i < count; ++i)
            script += QStringLiteral("/usr/bin/nc -z ") + address + ' ' + port + '\n';
    }
    return script;
}

QString makeConnectionScript(const QString &address)
{
    return makeConnectionScript(portKnockingAccessCode(), address);
}

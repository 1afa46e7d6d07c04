/*
 * Checks port-knocking settings and turns them into two texts: a compact octal access code, which
 * can be read back, and a script of nc calls. Settings travel as an AccessCode whose "ports" list
 * holds three ports and whose "sequence" list holds steps such as "B3", three knocks on the second
 * port. The problem functions answer an empty text when they find nothing, else the first problem
 * met. Decoding looks at form alone, so whether the decoded values are usable is for
 * knockSettingsProblem to tell.
 */
#include "KnockSequence.h"

#include "model/NameValidators.h"

#include <arpa/inet.h>
#include <limits>

// Writing the number back and comparing refuses other spellings that toInt accepts, such as "+80"
// or "080".
bool isKnockPortNumber(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port >= 1 && port <= 65535 && text == QString::number(port);
}

// Callers take a count of 0 as refusal, since an accepted step has at least 1. "C2" gives ports[2]
// and a count of 2. The port's own text is not checked here.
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
    // Ports go first: with fewer than three, parseKnockStep refuses every step, and the message
    // would blame the step.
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
        if (!plainPortText(port))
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

// Ports 1000, 2000, 3000 with steps A3, B1 give "1750.3720.5670.1525": A3 becomes decimal 13,
// octal 15. Steps run from 11 to 39, octal 13 to 47, so each takes exactly two digits and needs no
// separator.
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
        // toULongLong alone would also take a sign or surrounding spaces; a step that is not plain
        // digits is left out.
        if (isDecimal(step) && ok)
            out += QString::number(number, 8);
    }
    return out;
}


// Turns the decimal form back into a step, "21" into "B1". The second digit passes unchecked, so
// "10" gives "A0", which parseKnockStep refuses.
QString decodeStep(const QString &text)
{
    if (text.size() != 2)
        return QString();
    const int index = text[0].unicode() - '1';
    if (index < 0 || index > 2)
        return QString();
    return QString(QChar(u'A' + index)) + text[1];
}

namespace {

// A whole octal number: an optional sign, then octal digits and nothing
// else, within 64 bits.
std::optional<qlonglong> readOctal(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulated as a negative value, which reaches the lowest 64-bit one.
    qlonglong value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < '0' || c > '7')
            return std::nullopt;
        // Tests before multiplying, as signed overflow is undefined. Division rounds toward zero,
        // so the bound is exactly the lowest value that still has room for this digit.
        if (value < (std::numeric_limits<qlonglong>::min() + (c - '0')) / 8)
            return std::nullopt;
        value = value * 8 - (c - '0');
    }
    if (!negative) {
        if (value == std::numeric_limits<qlonglong>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace

// Needs exactly four dotted parts. An unreadable port becomes "0", which isKnockPortNumber
// refuses. An unreadable pair of step digits is dropped, while a readable one that names no step
// stays as an empty text.
std::optional<AccessCode> decodeAccessCode(const QString &text)
{
    const QStringList parts = text.split('.');
    if (parts.size() != 4)
        return std::nullopt;
    QStringList ports;
    for (qsizetype i = 0; i < 3; ++i)
        ports << QString::number(readOctal(parts[i]).value_or(0));
    QStringList sequence;
    const QString &steps = parts[3];
    for (qsizetype at = 0; at < steps.size(); at += 2)
        if (const std::optional<qlonglong> value = readOctal(steps.mid(at, 2)))
            sequence << decodeStep(QString::number(*value));
    return AccessCode{{QStringLiteral("TarvoClassName"), {QStringLiteral("portKnockingAccessCode")}},
                      {QStringLiteral("ports"), ports},
                      {QStringLiteral("sequence"), sequence}};
}

bool isScriptAddress(const QString &address)
{
    // Characters outside Latin-1 do not survive the round trip, and a NUL would end the C string
    // early, so inet_pton would judge only part of the address.
    const QByteArray text = address.toLatin1();
    if (address.isEmpty() || QString::fromLatin1(text) != address || text.contains('\0'))
        return false;
    unsigned char buffer[16];
    if (inet_pton(AF_INET, text.constData(), buffer) == 1 || inet_pton(AF_INET6, text.constData(), buffer) == 1)
        return true;
    if (address.size() > 253)
        return false;
    // Splitting keeps empty labels, so a leading, trailing or doubled dot refuses the name.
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

// One line for each knock, in sequence order: "B3" writes three lines for ports[1]. A step that
// does not end in 1 to 9 writes none.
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


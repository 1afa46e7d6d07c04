#include "ProcessInfo.h"

#include "platform/foundation/UserAccounts.h"

#include <QByteArray>
#include <QStringList>

#include <climits>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr OperatingSystemVersion kDefaultVersion{14, 0, 0};

// One dotted component: decimal digits only, no sign or blanks, and small
// enough that nobody mistakes it for a real release number overflow.
bool parseComponent(const QString &text, int *out)
{
    if (text.isEmpty() || text.size() > 6)
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    *out = text.toInt();
    return true;
}

// "12", "10.15" or "11.2.3"; anything else is not a version.
bool parseVersion(const QString &text, OperatingSystemVersion *out)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() < 1 || parts.size() > 3)
        return false;
    int values[3] = {0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!parseComponent(parts[i], &values[i]))
            return false;
    }
    if (values[0] == 0)
        return false;
    *out = {values[0], values[1], values[2]};
    return true;
}

} // namespace

namespace ProcessInfo {

OperatingSystemVersion operatingSystemVersion()
{
    // Read each time so tests can switch branches by changing the variable.
    const QString text = qEnvironmentVariable("TARVO_OS_VERSION").trimmed();
    OperatingSystemVersion version;
    if (!text.isEmpty() && parseVersion(text, &version))
        return version;
    return kDefaultVersion;
}

bool isOperatingSystemAtLeast(const OperatingSystemVersion &version)
{
    return operatingSystemVersion() >= version;
}

QString operatingSystemVersionString()
{
    const OperatingSystemVersion v = operatingSystemVersion();
    QString text = QStringLiteral("%1.%2").arg(v.majorVersion).arg(v.minorVersion);
    if (v.patchVersion != 0)
        text += QStringLiteral(".%1").arg(v.patchVersion);
    return text;
}

int processIdentifier()
{
    return int(getpid());
}

QString userName()
{
    // No entry for this id: the number still identifies the user.
    return UserAccounts::userName(getuid()).value_or(QString::number(getuid()));
}

QString fullUserName()
{
    const std::optional<UserAccounts::Account> account = UserAccounts::account(getuid());
    // The comment field is "Full Name,room,work phone,home phone,...".
    const QString full = account ? account->gecos.section(QLatin1Char(','), 0, 0).trimmed() : QString();
    // Accounts without a comment still need a name to show.
    return full.isEmpty() ? userName() : full;
}

QString hostName()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(buffer);
}

} // namespace ProcessInfo

#pragma once
#include <QString>

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
    auto operator<=>(const OperatingSystemVersion &) const = default;
};

namespace ProcessInfo {
// The reported system version: 14.0 unless TARVO_OS_VERSION ("12", "10.15",
// "11.2.3") says otherwise. Every version branch of the suite asks here.
OperatingSystemVersion operatingSystemVersion();
bool isOperatingSystemAtLeast(const OperatingSystemVersion &version);
QString operatingSystemVersionString();   // "14.0" or "10.15.7"
int processIdentifier();
// The login name of the real user, from its account (UserAccounts.h; never
// LOGNAME), or its number when the accounts name nobody by it; and the full
// name the account gives, else the login name.
QString userName();
QString fullUserName();
QString hostName();
} // namespace ProcessInfo

/*
 * Clears the stored answers behind the question and tip switches, lists the numeric addresses of
 * the active network interfaces, and picks between a user-set URL and a built-in one. Each reset
 * walks a fixed key list and removes every entry from the given defaults; the overloads without an
 * argument pass the shared defaults from Globals.
 */
#include "configurator/engine/process/AppUtilities.h"

#include "configurator/engine/process/Globals.h"
#include "platform/foundation/UserDefaults.h"


#include <netdb.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

const QStringList &warningKeys()
{
    // resetWarnings clears just these keys, so a new question switch has to be added here, spelled
    // exactly as it is stored.
    static const QStringList keys = {
        "doNotAskForRemoteSecurity",
        "doNotAskToEnableTarvoUpdateSearch",
        "doNotAskConfirmationWhenQuittingTarvo",
        "doNotDisplayMainWindowWhenTarvoStarts",
    };
    return keys;
}

const QStringList &tipKeys()
{
    // The prefixes differ (DoNotDisplay, DoNotShow) and are part of the stored keys; changing one
    // here would leave the old entry behind on a reset.
    static const QStringList keys = {
        "DoNotDisplayTipForPortKnockingConf",
        "DoNotDisplayTipForDummynetConf",
        "DoNotDisplayTipForListsLibrary",
        "DoNotShowTipForNewURLList",
        "DoNotShowTipForNewFileList",
        "DoNotShowTipForNewEmptyTableList",
        "DoNotDisplayTipForGroupsLibrary",
        "DoNotDisplayTipForNewGroupsCreatedInGroupsLibrary",
        "DoNotDisplayErrorCantCreateGroupInGroupsLibrary",
        "DoNotDisplayTipForServicesLibrary",
        "DoNotDisplayTipForNewServiceInServicesLibrary",
        "DoNotDisplayTipForBaseRules",
        "DoNotDisplayTipForInboundRules",
        "DoNotDisplayTipForOutboundRules",
        "DoNotDisplayTipForCustomRules",
        "DoNotShowTipForMainBlackList",
        "DoNotShowTipForMainWhiteList",
        "DoNotDisplayTipForRuntimeRulesNeedsUpdate",
        "DoNotDisplayTipForOverview",
        "DoNotDisplayTipForRuntimeRulesBrowser",
        "DoNotDisplayTipForNewHiddenService",
        "DoNotDisplayTipForInstallingBootScripts",
        "DoNotDisplayTipForProfileView",
        "DoNotDisplayTipForCustomRulesContainer",
        "DoNotDisplayTipForSelectedListeningPortInInbound",
        "DoNotDisplayTipForPLAYbuttonAfterAssistant",
        "DoNotDisplayTipForHostsFile",
    };
    return keys;
}

void resetWarnings(UserDefaults &defaults)
{
    for (const QString &key : warningKeys())
        defaults.removeObject(key);
}

void resetWarnings()
{
    resetWarnings(userDefaults());
}

void resetTips(UserDefaults &defaults)
{
    for (const QString &key : tipKeys())
        defaults.removeObject(key);
}

void resetTips()
{
    resetTips(userDefaults());
}

QStringList localInterfaceAddresses()
{
    QStringList out;
    ifaddrs *list = nullptr;
    // On failure there is no list to free, so the caller gets an empty result.
    if (getifaddrs(&list) != 0)
        return out;
    // The system list has one entry per address, so an interface with one IPv4 and two IPv6
    // addresses adds three texts.
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        // Entries without an address exist (for example tunnels); skip them.
        if (!ifa->ifa_addr)
            continue;
        const unsigned flags = ifa->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK))
            continue;
        const int family = ifa->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        char host[NI_MAXHOST] = {};
        // NI_NUMERICHOST formats the address without a name lookup; one that cannot be formatted
        // is left out and the loop goes on.
        if (getnameinfo(ifa->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        out.append(QString::fromLatin1(host));
    }
    freeifaddrs(list);
    return out;
}

QUrl addressSetting(const QString &key, const char *builtIn)
{
    const QString value = userDefaults().stringForKey(key);
    const QUrl url(value, QUrl::StrictMode);
    // The stored text needs a scheme: "host/list" parses but is relative, so the built-in address
    // is returned, as it is for an empty text.
    return !value.isEmpty() && url.isValid() && !url.isRelative() ? url : QUrl(QString::fromLatin1(builtIn));
}

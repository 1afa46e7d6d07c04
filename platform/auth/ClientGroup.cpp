/*
 * Judges a connecting peer by the effective user and group handed in, not by inspecting its
 * process. The group is looked up by name on each call, so nothing is remembered between peers.
 */
#include "ClientGroup.h"

#include "AdministratorCheck.h"

#ifndef TARVO_CLIENT_GROUP
#error "TARVO_CLIENT_GROUP names the group the install gives the client programs"
#endif

namespace ClientGroup {

QString name()
{
    return QStringLiteral(TARVO_CLIENT_GROUP);
}

std::optional<gid_t> identifier()
{
    return AdministratorCheck::groupIdentifier(name());
}

QString peerProblem(uid_t effectiveUser, gid_t effectiveGroup)
{
    // Settled before the group lookup, so root still passes when the group is missing.
    if (effectiveUser == 0)
        return {};
    // Peers other than root are refused when this finds nothing.
    const std::optional<gid_t> group = identifier();
    if (!group)
        return QStringLiteral("the system has no group %1").arg(name());
    // A group of root's would make every program of that group a client.
    if (*group == 0)
        return QStringLiteral("the group %1 is root's").arg(name());
    if (effectiveGroup != *group)
        return QStringLiteral("its effective group %1 is not %2 (%3): not started from an installed client "
                              "program")
            .arg(effectiveGroup)
            .arg(name())
            .arg(*group);
    return {};
}

} // namespace ClientGroup

#pragma once
#include <QString>
#include <optional>
#include <sys/types.h>

// The group the suite's client programs are installed set-group-ID to, and
// used for nothing else. Every exec of such a program is a secure one: the
// loader ignores its injection variables, the process is not dumpable from
// its first instruction, and an exec under a tracer does not get the group;
// and each of those programs, told by the kernel that its start is a secure
// one, first clears what would let Qt or a library it loads find code
// (SecureStart). So the kernel, not a look at the process from outside,
// vouches that a peer whose effective group it is started one of those
// programs untouched and runs their code and the installed libraries'.
namespace ClientGroup {

// Its name, which the install gives it (TARVO_CLIENT_GROUP of the build).
QString name();

// Its identifier in the root's group file (the host's when the root has
// none; see AdministratorCheck), or nullopt when there is no such group.
std::optional<gid_t> identifier();

// Empty when the kernel's record of a peer (its effective user and group
// when it connected or sent) vouches for it: root, which may take any group
// and needs no program of ours to do what a service does, or a process whose
// effective group is the client group. Else why not.
QString peerProblem(uid_t effectiveUser, gid_t effectiveGroup);

} // namespace ClientGroup

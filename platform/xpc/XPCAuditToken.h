#pragma once
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/types.h>

// Who is on the other end of a connection, fixed when the connection is made.
// Eight 32-bit words in host byte order, in the order the suite's checks read
// them: audit user, effective user, effective group, real user, real group,
// pid, audit session, pid version. The pid version is the low 32 bits of the
// process's start time (clock ticks since boot) mixed with the device and
// inode of the program it runs, so neither a pid recycled after the peer
// exited nor the peer after an exec passes for the process the token was
// taken of.
struct XPCAuditToken {
    enum Word { AuditUser, EffectiveUser, EffectiveGroup, RealUser, RealGroup, Pid, AuditSession,
                PidVersion, WordCount };
    static constexpr int kSize = WordCount * 4;   // 32 bytes

    std::array<uint32_t, WordCount> val{};

    uid_t auditUserIdentifier() const { return val[AuditUser]; }
    uid_t effectiveUserIdentifier() const { return val[EffectiveUser]; }
    gid_t effectiveGroupIdentifier() const { return val[EffectiveGroup]; }
    uid_t realUserIdentifier() const { return val[RealUser]; }
    gid_t realGroupIdentifier() const { return val[RealGroup]; }
    pid_t processIdentifier() const { return static_cast<pid_t>(val[Pid]); }
    uint32_t auditSessionIdentifier() const { return val[AuditSession]; }
    uint32_t pidVersion() const { return val[PidVersion]; }

    // The 32 bytes as the suite passes them around.
    QByteArray data() const;
    // nullopt unless exactly 32 bytes.
    static std::optional<XPCAuditToken> fromData(const QByteArray &data);

    bool operator==(const XPCAuditToken &other) const = default;
};

// The token of the peer of a connected Unix socket, from the kernel's record
// of the connecting process (SO_PEERCRED, and the peer's pidfd where the
// kernel offers one). When pidfd is given it receives a pidfd of the peer
// (or -1), owned by the caller. nullopt (reason in *error) when the peer is
// unknown or already gone.
std::optional<XPCAuditToken> auditTokenForSocket(int fd, int *pidfd = nullptr,
                                                 QString *error = nullptr);

// The token of a running process by pid; nullopt when there is no such process.
std::optional<XPCAuditToken> auditTokenForProcess(pid_t pid);

// When the process started (clock ticks since boot); a pid given to another
// process later has another start time. nullopt when there is no such
// process, or it has ended and nobody reaped it yet (a zombie runs nothing).
std::optional<quint64> processStartTime(pid_t pid);

// Is the process the token names still running (same pid and start time)?
bool auditTokenIsCurrent(const XPCAuditToken &token);

// The executable of the process the token names ("/proc/<pid>/exe"), or an
// empty string when that process has gone, even if its pid is in use again.
QString executablePathForAuditToken(const XPCAuditToken &token);

// Ties the messages of a connection to the process its token was taken of.
// The kernel attaches the sending process to every message (SO_PASSCRED);
// a message counts as the peer's only when that sender is the token's pid
// and the process still runs the program it ran when the token was taken
// (an exec changes the pid version, which a copied or inherited socket, a
// forked child or an exec after the check would otherwise slip past).
// Where it may, the check holds on to the address space the process had
// when it was checked: every exec replaces it, and asking whether it is
// still in use is cheaper than walking to the program file for each message.
class XPCSenderCheck {
public:
    // nullptr (reason in *error) when the process has gone or no longer
    // matches the token.
    static std::unique_ptr<XPCSenderCheck> forToken(const XPCAuditToken &token, QString *error = nullptr);
    ~XPCSenderCheck();
    XPCSenderCheck(const XPCSenderCheck &) = delete;
    XPCSenderCheck &operator=(const XPCSenderCheck &) = delete;

    pid_t pid() const { return m_pid; }
    // Empty when bytes the kernel says `sender` sent (0: it named nobody)
    // may be taken as the peer's; else why not.
    QString problem(pid_t sender) const;

    struct Program {
        int error = 0;   // errno of the look, 0 when dev and ino are set
        dev_t dev = 0;
        ino_t ino = 0;
        bool operator==(const Program &) const = default;
    };

private:
    XPCSenderCheck(pid_t pid, int procFolder, int addressSpace, Program program)
        : m_pid(pid), m_procFolder(procFolder), m_addressSpace(addressSpace), m_program(program) {}
    QString programProblem() const;
    const pid_t m_pid;
    // /proc/<pid> of the checked process: it stops answering once that
    // process ends, even if its pid is given to another.
    const int m_procFolder;
    // /proc/<pid>/pagemap opened at the check, so bound to the address space
    // the process had then: it reads as empty once that address space is
    // given up (an exec or the end of the process). -1 when this process
    // may not open it; the program file is looked at instead.
    const int m_addressSpace;
    const Program m_program;
};

// Empty when the process runs in this process's user and mount namespaces;
// else why not. Paths a peer in other namespaces names (its program, its
// libraries) may lead somewhere else for it than for the service. A peer
// whose namespaces this process may not look at (another user's, seen by a
// service that is not root) cannot be told apart and passes.
QString namespaceProblem(pid_t pid);

// Asks the kernel to attach the sender's credentials to what arrives on
// `fd` and, for a socket that sends, to what it sends.
bool passCredentials(int fd);

// One recvmsg on such a socket: what it returns, and in *sender the
// credentials the kernel attached to the bytes read (nullopt when none).
// *messageFlags, when given, receives the message's flags (MSG_TRUNC).
ssize_t receiveWithSender(int fd, void *buffer, size_t size, int flags, std::optional<ucred> *sender,
                          int *messageFlags = nullptr);

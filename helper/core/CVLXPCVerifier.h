#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

class XPCConnection;

// Whether a client may talk to the helper: the kernel's record of it holds
// the suite's client group (see ClientGroup), and its running code, found
// from the connection's audit token, is signed by the suite's team with the
// hardened runtime and without the entitlements that open it to code
// injection.
class CVLXPCVerifier {
public:
    // The step of the check that refused a client (None when accepted).
    enum class Step {
        None,
        AuditToken,
        ClientGroup,
        GuestCode,
        StaticCode,
        SigningInformation,
        HardenedRuntime,
        Entitlements,
        RefusedEntitlement,
        Requirement,
        RequirementCheck,
    };
    struct Result {
        Step refusedAt = Step::None;
        // The validated executable and the application bundle holding it
        // (empty for a bare program); set only when accepted.
        QString executablePath;
        QString bundlePath;
        bool accepted() const { return refusedAt == Step::None; }
    };

    static bool validateConnection(const std::shared_ptr<XPCConnection> &connection);
    // The same check on a token, with the step that refused it.
    static Result check(const QByteArray &auditToken);

    // "anchor apple generic and certificate leaf[subject.OU] = <team>".
    static QString requirementText();
    static QString stepName(Step step);
};

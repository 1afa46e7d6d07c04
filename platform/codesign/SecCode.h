#pragma once
#include "CodeSignature.h"
#include "SecBase.h"
#include "SecRequirement.h"
#include "platform/xpc/XPCAuditToken.h"

#include <QVariantMap>
#include <memory>
#include <optional>
#include <sys/types.h>

// Code on disk (static code) and running code (guest code), checked against
// their detached signatures.
class SecStaticCode;
class SecCode;
using SecStaticCodeRef = std::shared_ptr<const SecStaticCode>;
using SecCodeRef = std::shared_ptr<const SecCode>;

class SecStaticCode {
public:
    // A program file, or an application bundle folder ("X.app"). An
    // executable inside "X.app/Contents/MacOS" is taken as that bundle's.
    static OSStatus createWithPath(const QString &path, SecStaticCodeRef *code);

    QString executablePath() const { return m_executablePath; }
    QString bundlePath() const { return m_bundlePath; }   // empty for a plain program
    // The signature as read once at creation; every later question about this
    // code uses these same bytes.
    const std::optional<CodeSignature> &signature() const { return m_signature; }
    bool hasSignatureFile() const { return m_hasSignatureFile; }
    QString signatureProblem() const { return m_signatureProblem; }

    QVariantMap signingInformation() const;
    // Full check; executableHash overrides the file's own hash (the running
    // image of a guest). errorInfo receives the resource lists.
    OSStatus checkValidity(const SecRequirementRef &requirement, const std::optional<QByteArray> &executableHash,
                           QVariantMap *errorInfo) const;

private:
    QString m_executablePath;
    QString m_bundlePath;
    std::optional<CodeSignature> m_signature;
    bool m_hasSignatureFile = false;
    QString m_signatureProblem;
};

class SecCode {
public:
    pid_t processIdentifier() const { return m_token.processIdentifier(); }
    SecStaticCodeRef staticCode() const { return m_static; }
    const XPCAuditToken &auditToken() const { return m_token; }
    // Still the same process (pid and start time), and its running image
    // matches the signature; then the requirement, if any.
    OSStatus checkValidity(const SecRequirementRef &requirement) const;

private:
    friend OSStatus SecCodeCopyGuestWithAttributes(const SecCodeRef &, const QVariantMap &, SecCSFlags,
                                                   SecCodeRef *);
    XPCAuditToken m_token;
    SecStaticCodeRef m_static;
};

// Error object of the validity checks: the status and its details.
struct SecCSError {
    OSStatus code = errSecSuccess;
    QVariantMap userInfo;
    QString description() const;
};

OSStatus SecStaticCodeCreateWithPath(const QString &path, SecCSFlags flags, SecStaticCodeRef *staticCode);
OSStatus SecCodeCopyGuestWithAttributes(const SecCodeRef &host, const QVariantMap &attributes, SecCSFlags flags,
                                        SecCodeRef *guest);
OSStatus SecCodeCopyStaticCode(const SecCodeRef &code, SecCSFlags flags, SecStaticCodeRef *staticCode);
OSStatus SecCodeCopySigningInformation(const SecStaticCodeRef &code, SecCSFlags flags, QVariantMap *information);
OSStatus SecCodeCopySigningInformation(const SecCodeRef &code, SecCSFlags flags, QVariantMap *information);
OSStatus SecCodeCheckValidity(const SecCodeRef &code, SecCSFlags flags, const SecRequirementRef &requirement);
OSStatus SecStaticCodeCheckValidity(const SecStaticCodeRef &code, SecCSFlags flags,
                                    const SecRequirementRef &requirement);
OSStatus SecStaticCodeCheckValidityWithErrors(const SecStaticCodeRef &code, SecCSFlags flags,
                                              const SecRequirementRef &requirement,
                                              std::optional<SecCSError> *error);
OSStatus SecCodeCopyDesignatedRequirement(const SecStaticCodeRef &code, SecCSFlags flags,
                                          SecRequirementRef *requirement);

#pragma once
#include "platform/xpc/XPCAuditToken.h"

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <sys/types.h>

// The checks of a blessing, made by the asking application (to say early what
// is wrong) and again by launchd, which alone decides and takes nothing on
// the asker's word.
namespace ServiceManagement {

struct Program {
    QString executablePath;
    QVariantMap info;      // information property list
    QVariantMap launchd;   // the helper's embedded launchd property list
};

// The two checks of blessing: the caller satisfies one of the helper's
// "SMAuthorizedClients" requirements, the helper satisfies the caller's
// "SMPrivilegedExecutables"[label] requirement, and the helper's launchd
// list carries the label.
bool checkBlessRequirements(const Program &caller, const QString &label, const Program &helper, QString *error);

} // namespace ServiceManagement

// launchd's side: the helper comes from the bundle of the program the kernel
// names as the peer, and is checked as a copy of root's own.
namespace HelperBlessing {

// The application of the process an audit token names, when it runs the
// suite's signed code (SuiteCode) as the signed program of an application
// bundle, whose seal covers the bundle's information list and the helpers
// it carries; "info" is that list as signed. nullopt, and why in *why,
// otherwise.
struct Application {
    QString bundlePath;
    ServiceManagement::Program program;
};
std::optional<Application> peerApplication(const XPCAuditToken &token, QString *why);

// launchd's reason for refusing a blessing whose password it could not
// check (the check failed, or ran past its limit: `detail`, such as
// " within 10 s"): nothing is known of the password, and the same request
// asked again may pass. isPasswordNotChecked finds it in a blessing's error,
// so that the asking program says so instead of a wrong password or a fault.
QString passwordNotChecked(uid_t uid, const QString &detail = QString());
bool isPasswordNotChecked(const QString &error);

// A helper and its detached signature copied into a folder of root's own
// inside the folder it is to be installed in, where nobody else can change
// them between the checks and the install. What is not committed is removed
// with the object, and so is the install folder if the staging made it.
class StagedHelper {
public:
    static std::unique_ptr<StagedHelper> stage(const QString &carried, const QString &installFolder,
                                               const QString &label, QString *why);
    ~StagedHelper();
    StagedHelper(const StagedHelper &) = delete;
    StagedHelper &operator=(const StagedHelper &) = delete;

    QString executablePath() const;
    // The copy is the helper `label` the application asks for: its signature
    // verifies against the root's trust store, its identifier is the label,
    // and both requirements of a blessing hold (checkBlessRequirements). Its
    // embedded lists are read into *helper.
    bool verify(const Application &application, const QString &label, ServiceManagement::Program *helper,
                QString *why) const;
    // Moves the signature, then the helper, to "<installFolder>/<label>".
    bool commit(QString *why);

private:
    StagedHelper(QString installFolder, QString label, QString stagingFolder, bool madeInstallFolder)
        : m_installFolder(std::move(installFolder)), m_label(std::move(label)),
          m_stagingFolder(std::move(stagingFolder)), m_madeInstallFolder(madeInstallFolder) {}
    QString m_installFolder;
    QString m_label;
    QString m_stagingFolder;
    bool m_madeInstallFolder = false;
    bool m_committed = false;
};

} // namespace HelperBlessing

#pragma once
#include "platform/auth/Authorization.h"
#include "platform/foundation/ProcessInfo.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace menulet {

class XPCHelper;
class PFLVHelper;
struct MenuletEnvironment;

inline const QString kHelperLabel = QStringLiteral("tarvoapp.pf.helper");

// From launch to running services: the checks that refuse to start, the
// check of the privileged helper (blessing the carried copy when the
// installed one is missing, unreachable or older), the services in their
// order, and the quit when the user's session resigns.
class MenuletStartup {
public:
    struct Seams {
        std::function<OperatingSystemVersion()> systemVersion;
        // The carried helper's information dictionary, if any.
        std::function<std::optional<QVariantMap>()> carriedHelperInfo;
        std::function<OSStatus(AuthorizationRef *)> authorize;
        std::function<bool(const AuthorizationRef &, QString *error)> bless;
        // Ends the process at once with a status (no termination steps).
        std::function<void(int status)> exit;
        // Takes the single-instance decision: true when this copy is the one;
        // else *heldByOther names a program that holds the decision's lock
        // and is no copy, if one does.
        std::function<bool(QString *heldByOther)> claimSingleInstance;
        // The services the start sets up, in their order.
        std::function<void()> setUpController;
        std::function<void()> setUpPortsMonitor;
        std::function<void()> startListObservers;
        QString supportAddress;

        static Seams system(const QString &bundlePath);
    };

    MenuletStartup(MenuletEnvironment &env, XPCHelper &helper, PFLVHelper &daemon, Seams seams);
    ~MenuletStartup();

    void checkSystemAndStart();
    void checkPrivilegedHelper(std::function<void(bool found)> completion);
    static bool compareHelperVersion(const QString &installed, const QString &carried);
    void helperCheckDone(bool found);
    void installPrivilegedHelper();
    void startServices();
    void userLogOut();

    QString carriedHelperVersion() const;

private:
    MenuletEnvironment &m_env;
    XPCHelper &m_helper;
    PFLVHelper &m_daemon;
    Seams m_seams;
    QString m_carriedHelperVersion;
    quint64 m_resignObserver = 0;
};

} // namespace menulet

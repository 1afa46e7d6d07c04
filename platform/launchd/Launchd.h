#pragma once
#include "LaunchJob.h"
#include "platform/xpc/XPCAuditToken.h"
#include "platform/xpc/XPCListener.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class DispatchQueue;
class PasswordChecks;
class QSocketNotifier;
class QTimer;
class XPCConnection;

// The job manager. Everything runs on the thread of its Qt event loop;
// requests from the control service are handed over to it.
class Launchd : public QObject, public XPCListenerDelegate {
    Q_OBJECT
public:
    Launchd();
    ~Launchd() override;

    // Listens for control requests and loads the system's daemons that are
    // not disabled (the emulated boot).
    bool start(QString *error);
    // Stops every job (SIGTERM, then SIGKILL after its exit time-out) and
    // removes the sockets; calls done when all have ended.
    void shutdown(std::function<void()> done);

    // The requests, with the caller's identity. Replies carry an error text,
    // empty on success.
    using TextReply = std::function<void(QString)>;
    void loadJob(const QString &path, bool clearDisabled, uid_t caller, TextReply reply);
    void unloadJob(const QString &path, bool markDisabled, uid_t caller, TextReply reply);
    QVariantList listJobs() const;
    void userSessionDidStart(uid_t uid, uid_t caller, TextReply reply);
    void userSessionDidResignActive(uid_t uid, uid_t caller, TextReply reply);
    void systemDidWake(TextReply reply);
    void setLoginItem(const QString &identifier, const QString &path, bool enabled, uid_t caller, TextReply reply);
    // The caller's own folders, made for the caller's user alone.
    void prepareFoldersOfUser(uid_t caller, TextReply reply);
    // The helper LABEL carried by the bundle of the caller's program (see
    // HelperBlessing), for root, launchd's own user, or an administrator of
    // the root in a client program with their password, tested away from
    // this thread (see PasswordChecks). The bytes of the password, which
    // every copy of it here shares, are zeroed before this returns.
    void blessHelper(const QString &label, QByteArray password, const XPCAuditToken &caller, TextReply reply);

    bool shouldAcceptNewConnection(XPCListener &listener, const std::shared_ptr<XPCConnection> &connection) override;

private:
    struct Job;

    bool mayAdminister(uid_t caller) const;
    // Empty when a caller who is not root may ask for a privileged helper
    // with a password, else why not.
    QString blessingProblem(uid_t caller, gid_t callerGroup, const QByteArray &password) const;
    void refuseBlessing(const QString &label, const XPCAuditToken &caller, const QString &problem,
                        const TextReply &reply);
    // What blessHelper does once the caller was found to be allowed.
    void installHelper(const QString &label, const XPCAuditToken &caller, TextReply reply);
    std::optional<LaunchJob> requestedJob(const QString &path, uid_t caller, QString *error) const;
    bool isAgentPath(const QString &path) const;
    QString loadSystemJob(LaunchJob spec);
    std::shared_ptr<Job> startAgent(const LaunchJob &spec, uid_t uid);
    bool bindServices(Job &job, QString *error);
    void releaseServices(Job &job);
    void startJob(const std::shared_ptr<Job> &job, const char *why);
    void jobExited(const std::shared_ptr<Job> &job);
    void stopJob(const std::shared_ptr<Job> &job, std::function<void()> done);
    void armSockets(Job &job, bool enabled);
    void armInterval(const std::shared_ptr<Job> &job);
    void scheduleCalendarCheck();
    void calendarTick();
    void startLoginItems(uid_t uid);
    // Posts on a queue of its own, never on this thread, and answers then.
    void post(const QString &name, const std::optional<QVariantMap> &userInfo, TextReply reply);
    // Writes down the processes of the running jobs (see RunningJobs).
    void recordRunningJobs() const;

    QSet<QString> disabledLabels() const;
    void setDisabled(const QString &label, bool disabled);
    QVariantMap loginItems() const;

    std::unique_ptr<XPCListener> m_listener;
    std::map<QString, std::shared_ptr<Job>> m_jobs;   // system daemons by label
    std::vector<std::shared_ptr<Job>> m_agents;       // per-session agents and login items
    QTimer *m_calendarTimer = nullptr;
    PasswordChecks *m_passwordChecks = nullptr;
    std::shared_ptr<DispatchQueue> m_posts;
    std::vector<std::shared_ptr<XPCConnection>> m_clients;
};

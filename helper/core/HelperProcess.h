#pragma once
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>

class DispatchQueue;

inline const QString kHelperLabel = QStringLiteral("tarvoapp.pf.helper");

// Ends the helper with this status at once; nothing is saved or cleaned up.
// Tests replace the handler (nullptr restores the real exit); with one set,
// the call returns after it.
void helperExit(int status);
void setHelperExitHandler(std::function<void(int)> handler);

// How many of these executable paths are the helper's: those ending with
// "/tarvoapp.pf.helper". A count above 1 means another instance runs. With
// a private system root in force (systemRoot(), "" for "/") only programs
// inside it count: the helper of another root on the same machine is
// another system's.
int helperInstanceCount(const QStringList &executablePaths, const QString &root);

// The CFBundleVersion of the running helper's own embedded information list.
QString helperBundleVersion();

// The name of the helper's dummynet anchor and the creator pid of the first
// rule of the main ruleset: written by the dummynet sanity pass, read from
// several queues, so both live behind one lock.
class DummynetAnchorState {
public:
    static DummynetAnchorState &shared();
    QString anchorName() const;
    int firstPid() const;
    void setAnchorName(const QString &name);
    void setFirstPid(int pid);

private:
    mutable std::mutex m_mutex;
    QString m_anchorName = QStringLiteral("tarvo.bw");
    int m_firstPid = 0;
};

// The kernel layer's way to the current dummynet anchor name.
class AnchorNameBridge {
public:
    QString readanchorname() const { return DummynetAnchorState::shared().anchorName(); }
};

// The per-application pipe table of the bandwidth resolver, keyed by
// application; the resolver fills it.
class DummynetAppRules {
public:
    static DummynetAppRules &shared();
    QVariantMap rules() const;
    void setRules(const QVariantMap &rules);
    bool isEmpty() const;

private:
    mutable std::mutex m_mutex;
    QVariantMap m_rules;
};

// The serial queue "updatepaths": every operation that changes PF rules or
// the per-application tables runs on it.
DispatchQueue &updatePathsQueue();

// Schedules the dummynet sanity pass on updatePathsQueue when the
// per-application pipe table holds anything; otherwise does nothing, so a
// helper without shaping leaves PF alone. Answers whether it scheduled.
bool dummynetSanityCheck();
// The pass itself, on updatePathsQueue: the shaping layer's, which the
// entry point sets at start-up, or a test's. Without one (nullptr) there is
// nothing to repair.
void setDummynetSanityPass(std::function<void()> pass);

#pragma once
#include "platform/foundation/RateLimitedReport.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <vector>

class DispatchQueue;

// One notification as an observer receives it. The sender's pid, user and
// group are what the kernel reported for the datagram, not what the sender
// said.
struct DistributedNotification {
    QString name;
    QString object;                        // null for nil
    std::optional<QVariantMap> userInfo;   // nullopt for nil
    pid_t senderProcessIdentifier = 0;
    uid_t senderUserIdentifier = 0;
    // The sender's audit token as it was when the datagram arrived (empty
    // when the sender had already gone). It names the program the sender ran
    // then, so a sender that execs another program afterwards no longer
    // matches it: checks of the sender use this, not the pid.
    QByteArray senderAuditToken = {};
    // The group the kernel vouches the sender held when it sent: its real
    // group, or another of its own groups (real, effective or saved) that
    // it named. The suite's programs name their effective group.
    gid_t senderGroupIdentifier = gid_t(-1);
};

// The notification centre shared by every process and user of the system.
// Each observing process owns a datagram socket in its user's folder,
// sysPath("/var/run/notifications/<uid>"): the user's own (mode 0700, made
// by launchd), or root's (0755, open for everyone to post to). A post sends
// one datagram (a binary property list: name, object, userInfo) to the
// observers of the poster's own user and root's, or to every user's when
// root posts (names private to the poster: its own user's alone), never waiting for a slow or dead observer. What a user puts
// in its folder costs the others' posts a bounded look at most.
class DistributedNotificationCenter {
public:
    enum Options : unsigned {
        DeliverImmediately = 1 << 0,
        PostToAllSessions = 1 << 1,
    };
    using Observer = std::function<void(const DistributedNotification &)>;
    // Whose posts an observer believes. Anyone may post; what the others
    // post never reaches the observer.
    enum class Senders {
        // Root, or this process's user running the suite's code: what the
        // suite's programs say to each other. The kernel's word decides
        // first (the sender held the client group, which only an installed
        // client program's start gives); where this process may look at the
        // sender's program, it must also be the suite's signed code. A
        // sender that cannot be identified is not believed.
        Suite,
        // Root alone: what the privileged helper and launchd report.
        Root,
        // Every sender (observers that check the sender themselves).
        Anyone,
    };
    static bool believes(Senders senders, const DistributedNotification &notification);

    // Largest encoded notification; bigger posts are refused.
    static constexpr qsizetype kMaxNotificationSize = 192 * 1024;
    // A post never waits for an observer. What a full observer cannot take
    // yet is held for it off the poster's path, this long at most, and sent
    // in order once it has room; an observer that lets the time run out is
    // not reading. An observer that is gone costs nothing.
    static constexpr int kLateDeliveryWait = 1000;   // milliseconds
    // What is held for one user's folder (datagrams and whole posts), and
    // datagrams held for all users together; more is dropped.
    static constexpr int kMaxHeldPerUser = 64;
    static constexpr int kMaxHeld = 256;
    // How long a user with an observer that did not read is remembered:
    // one entry per user, whatever its sockets are named. Meanwhile every
    // post to that user's folder is made off the poster's path, and nothing
    // more is held for a full observer of its; one that has room again hears
    // the next post.
    static constexpr int kStalledMemory = 30000;   // milliseconds
    // How often an observer makes sure its socket is still at its name; one
    // that is gone (its folder removed), or that lies in another root than
    // the one in force, is bound again.
    static constexpr int kSocketCheck = 1000;   // milliseconds
    // Deliveries queued for one observer and not yet run; more are dropped
    // (counted, and logged at most once a second).
    static constexpr int kMaxPendingDeliveries = 256;
    // Notifications taken from one sending user (root excepted): a burst of
    // this many, then this many a second.
    static constexpr int kSenderBurst = 200;
    static constexpr int kSenderRate = 100;

    // Entries looked at in one user's folder for one post: what a user puts
    // there beyond its observers slows nobody else's posts.
    static constexpr size_t kMaxEntriesPerUser = 128;
    // Whether posts of this name reach only the poster's own user, root
    // too: what a user hands its own programs (addresses to block and the
    // answers about them, the arguments of a program opened again and its
    // answer) is nobody else's.
    static bool isPrivateToPoster(const QString &name);

    // How long an observer that cannot listen yet waits before trying again.
    static constexpr int kListenRetry = 250;   // milliseconds

    static DistributedNotificationCenter &defaultCenter();

    // Makes the shared folder as the platform's start does, with root's
    // own folder in it: both root's, mode 0755, so that no user makes a
    // folder there in another's name (each user's is made by launchd). A
    // folder left by an older build is taken over. Empty on success, else
    // why not.
    static QString prepareFolder();

    DistributedNotificationCenter();
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter &) = delete;
    DistributedNotificationCenter &operator=(const DistributedNotificationCenter &) = delete;

    // Observes posts of this name (an empty name: every name) whose object
    // equals the filter (a null filter: any object), from the senders given.
    // The callback runs on the queue given, or on the main queue. Answers a
    // token for removeObserver. A centre that cannot listen yet says so in
    // the log and keeps trying; posts reach it once it listens.
    quint64 addObserver(const QString &name, const QString &object, Observer callback,
                        DispatchQueue *queue = nullptr, Senders senders = Senders::Suite);
    void removeObserver(quint64 token);

    // Posts to the observers of this user and root's (of every user when
    // root posts). Options are accepted for the suite's calls; delivery is
    // always immediate and to all sessions. False when the notification
    // cannot be encoded or is too large.
    bool postNotificationName(const QString &name, const QString &object = QString(),
                              const std::optional<QVariantMap> &userInfo = std::nullopt, unsigned options = 0);

    // Folder entries this centre's posts have looked at so far.
    quint64 entriesVisited() const { return m_entriesVisited.load(); }
    // Users remembered as having an observer that does not read.
    size_t stalledUsers() const;

private:
    struct Entry {
        QString name;
        QString object;
        Observer callback;
        DispatchQueue *queue;
        Senders senders;
        std::atomic<bool> active{true};   // cleared by removeObserver
        std::atomic<int> pending{0};
    };
    struct SenderAllowance {
        double tokens = kSenderBurst;
        qint64 refilledAt = 0;   // ms, monotonic
    };
    class LateDeliveries;
    bool senderMayPost(uid_t uid);
    void noteDropped(const char *why);
    // Delivers the datagram to the observers in user `owner`'s folder, open
    // at `dir`; what a full observer cannot take yet is held for it.
    void postToFolder(int dir, const QByteArray &folderName, uid_t owner, const QByteArray &body);
    // The same for a thread that opens the folder itself.
    void postToFolderNamed(const QByteArray &folderName, uid_t owner, const QByteArray &body);

    void startReceivingLocked();
    // One try at the observer socket; the reason when it failed.
    QString listen();
    // Whether the socket listened at is still the one at its name.
    bool stillListening() const;
    void receiveLoop();
    void receiveOne(int fd, std::vector<char> &buffer);
    void deliver(DistributedNotification &notification);

    std::mutex m_mutex;
    std::map<quint64, std::shared_ptr<Entry>> m_observers;
    quint64 m_nextToken = 1;
    int m_receiveFd = -1;
    int m_wakeFd = -1;
    QString m_socketPath;   // set by whoever made m_receiveFd
    dev_t m_socketDevice = 0;   // the socket file's, at its name
    ino_t m_socketInode = 0;
    std::unique_ptr<LateDeliveries> m_late;
    std::atomic<quint64> m_entriesVisited{0};
    // What others send costs the log one line a second at most.
    RateLimitedReport m_dropped;
    RateLimitedReport m_malformed;
    RateLimitedReport m_notReading;
    // Receiving thread only.
    std::map<uid_t, SenderAllowance> m_senders;
    std::thread m_thread;
};

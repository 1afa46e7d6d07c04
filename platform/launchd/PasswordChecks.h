#pragma once
#include <QByteArray>
#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sys/types.h>

// launchd's tests of an administrator's password (the administrator check's
// authenticateUser). Each runs in a process of its own, launchd's program
// started again with kCheckArgument, so a slow check, or a checker somebody
// stopped, holds up no other request, job or user: the thread of this
// object only starts the process and hears how it ended.
//
// One user's checks run one after the other (the password checker gives a
// user one try at a time anyway); at most kMaxPendingPerUser of them run or
// wait, and one more is refused at once. A check still running after
// kTimeLimit is answered as such and its processes are ended.
class PasswordChecks : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Granted, NotAdministrator, WrongPassword, ServiceError, TimedOut, TooManyPending };
    using Done = std::function<void(Outcome)>;

    static constexpr int kMaxPendingPerUser = 3;
    // Above the checker's longest wait for the user's turn, its pause
    // between two tries of the user's and PAM's delay after a failure.
    static constexpr std::chrono::milliseconds kTimeLimit{10000};
    // Longer passwords are wrong without a test: no checker takes them.
    static constexpr qsizetype kMaxPasswordSize = 4096;

    // "<launchd> --check-password UID", the password on standard input; the
    // exit status tells the outcome (see runCheck).
    static constexpr const char *kCheckArgument = "--check-password";

    explicit PasswordChecks(QObject *parent = nullptr);
    ~PasswordChecks() override;

    // Tests the password of user `uid`; `done` runs once, on this object's
    // thread, at once when the check is refused. The password's bytes, and
    // so those of every shallow copy of it, are zeroed before this returns;
    // the check's own copy once the check process has it or the check is
    // refused.
    void check(uid_t uid, QByteArray password, Done done);

    // The check process's side: tests the password read from standard input
    // for the user `uid` names; answers the exit status.
    static int runCheck(const char *uid);

private:
    struct Check;
    struct User {
        std::deque<std::unique_ptr<Check>> waiting;
        std::unique_ptr<Check> running;
    };

    void startNext(uid_t uid);
    bool spawn(uid_t uid, Check &check, QString *why);
    void overran(uid_t uid);
    void ended(uid_t uid);

    std::map<uid_t, User> m_users;
};

#pragma once
#include "knocker/KnockPlan.h"

#include <chrono>
#include <functional>
#include <memory>

class DispatchQueue;

// The serial queue "knockqueue": every knock of the process goes out through
// it, one at a time, in the order handed over.
std::shared_ptr<DispatchQueue> knockQueue();

// Plays a plan: before each step a 0.3 s pause and the host lookup, then the
// step's knock handed to the knock queue and one progress step (skipped steps
// advance too). The outcome comes once the knock queue has worked off the
// run's last job, so it tells what really went out.
class KnockRunner {
public:
    // The first IPv4 address of a numeric host, or the empty text.
    using Resolver = std::function<QString(const QString &host)>;
    using Sender = std::function<KnockResult(const QString &address, int port, int times)>;
    using Sleeper = std::function<void(std::chrono::microseconds)>;
    using Progress = std::function<void()>;
    using Finished = std::function<void(const KnockOutcome &)>;

    KnockRunner(Resolver resolver, Sender sender, Sleeper sleeper, Progress progress);
    // This machine's: a numeric lookup, real knocks and real sleeps.
    static KnockRunner system(Progress progress);
    static QString lookUpIPv4(const QString &host);

    // Runs on a background thread; progress and finished are called from
    // there and from the knock queue.
    void start(KnockPlan plan, Finished finished) const;
    // The same on the calling thread, returning once every step is handed over.
    void run(const KnockPlan &plan, Finished finished) const;

private:
    Resolver m_resolver;
    Sender m_sender;
    Sleeper m_sleeper;
    Progress m_progress;
};

/*
 * Plays a plan on the thread that calls run(), while the connection attempts go out on one queue
 * shared by the process. run() fills in a report's step, reason and count before it queues the
 * job, and the job adds the result. A closing block queued behind the jobs hands over the outcome,
 * which is right only while that queue stays serial.
 */
#include "knocker/KnockRunner.h"

#include "platform/foundation/DispatchQueue.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <thread>

std::shared_ptr<DispatchQueue> knockQueue()
{
    // Made at the first call and then shared, so two runs at once still send one burst at a time.
    static const std::shared_ptr<DispatchQueue> queue = DispatchQueue::create(QStringLiteral("knockqueue"));
    return queue;
}

KnockRunner::KnockRunner(Resolver resolver, Sender sender, Sleeper sleeper, Progress progress)
    : m_resolver(std::move(resolver)), m_sender(std::move(sender)), m_sleeper(std::move(sleeper)),
      m_progress(std::move(progress))
{
}

KnockRunner KnockRunner::system(Progress progress)
{
    return KnockRunner(
        &KnockRunner::lookUpIPv4,
        [](const QString &address, int port, int times) { return Knock().knock(address, port, times); },
        [](std::chrono::microseconds pause) { std::this_thread::sleep_for(pause); }, std::move(progress));
}

QString KnockRunner::lookUpIPv4(const QString &host)
{
    // Numeric only: the host is an address, so no name service is asked.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    const QByteArray name = host.toUtf8();
    // A zero byte would end the C string early, and the text before it would be looked up as if it
    // were the whole host.
    if (name.isEmpty() || name.contains('\0') || getaddrinfo(name.constData(), nullptr, &hints, &found) != 0)
        return QString();
    QString address;
    for (const addrinfo *entry = found; entry && address.isEmpty(); entry = entry->ai_next) {
        if (entry->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
            address = QString::fromLatin1(text);
    }
    // The list is ours to free after a successful lookup; the address has been copied out as text
    // by now.
    freeaddrinfo(found);
    return address;
}

void KnockRunner::start(KnockPlan plan, Finished finished) const
{
    // The block owns copies of the runner, the plan and the callback, so the caller's may go away
    // as soon as start() returns.
    DispatchQueue::global().async([runner = *this, plan = std::move(plan), finished = std::move(finished)] {
        runner.run(plan, finished);
    });
}

void KnockRunner::run(const KnockPlan &plan, Finished finished) const
{
    // One slot per step, made before any job runs: the jobs fill in their
    // own slot only, and the last block on the queue reads them all.
    auto outcome = std::make_shared<KnockOutcome>();
    outcome->steps.resize(static_cast<std::size_t>(plan.size()));
    const std::shared_ptr<DispatchQueue> queue = knockQueue();
    for (qsizetype i = 0; i < plan.size(); ++i) {
        // The pause also precedes the first step. It spaces the handovers, not the bursts: a slow
        // burst holds up the next one on the queue.
        m_sleeper(std::chrono::microseconds(300000));
        const KnockPlanStep step = plan.step(i, m_resolver ? m_resolver(plan.host()) : QString());
        KnockStepReport &report = outcome->steps[static_cast<std::size_t>(i)];
        report.step = step.step;
        report.skipped = step.skipped;
        if (step.job) {
            report.count = step.job->count;
            // The shared outcome keeps the slots alive after run() has returned.
            queue->async([sender = m_sender, job = *step.job, outcome, i] {
                outcome->steps[static_cast<std::size_t>(i)].result = sender(job.address, job.port, job.count);
            });
        }
        if (m_progress)
            m_progress();
    }
    // Queued even when every step was skipped, so the callback still comes from the knock queue.
    queue->async([outcome, finished = std::move(finished)] {
        if (finished)
            finished(*outcome);
    });
}

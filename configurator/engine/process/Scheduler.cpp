/*
 * Runs blocks once after a delay, tracking each pending QTimer by id until it fires or is
 * cancelled.
 */
#include "configurator/engine/process/Scheduler.h"

#include <QTimer>

Scheduler::Id QtScheduler::after(std::chrono::milliseconds delay, std::function<void()> block)
{
    const Id id = m_next++;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    m_timers.insert(id, timer);
    connect(timer, &QTimer::timeout, this, [this, id, block = std::move(block)] {
        // The id is taken out before the block runs, so cancelling it from inside the block does
        // nothing.
        if (QTimer *fired = m_timers.take(id))
            fired->deleteLater();
        block();
    });
    timer->start(delay);
    return id;
}

void QtScheduler::cancel(Id id)
{
    if (QTimer *timer = m_timers.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}

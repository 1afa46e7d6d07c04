/*
 * Keeps timers in a map next to a virtual time that advance() moves, so code written against
 * Scheduler goes through minutes of waiting at once.
 */
#pragma once
#include "configurator/engine/process/Scheduler.h"

#include <map>

// A test clock: timers fire only when the test moves time on.
class FakeScheduler : public Scheduler {
public:
    Id after(std::chrono::milliseconds delay, std::function<void()> block) override
    {
        const Id id = m_next++;
        m_timers[id] = {m_now + delay, std::move(block)};
        return id;
    }
    void cancel(Id id) override { m_timers.erase(id); }

    // Fires, in time order, every timer due within the next `delta`.
    void advance(std::chrono::milliseconds delta)
    {
        const auto end = m_now + delta;
        while (true) {
            auto next = m_timers.end();
            // The strict comparison keeps the lowest id among timers due at the same moment, so
            // these fire in the order they were set.
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                if (it->second.due <= end && (next == m_timers.end() || it->second.due < next->second.due))
                    next = it;
            if (next == m_timers.end())
                break;
            m_now = next->second.due;
            auto block = std::move(next->second.block);
            // Erased before the call, because the block may set or cancel timers; one it sets
            // within `delta` fires in this same advance().
            m_timers.erase(next);
            block();
        }
        m_now = end;
    }
    size_t pending() const { return m_timers.size(); }

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::function<void()> block;
    };
    Id m_next = 1;
    std::chrono::milliseconds m_now{0};
    std::map<Id, Timer> m_timers;
};

#pragma once
#include <QHash>
#include <QObject>
#include <chrono>
#include <functional>

class QTimer;

// One-shot timers behind an interface, so the control strip's and the
// countdown's timing can be driven by a test clock.
class Scheduler {
public:
    using Id = quint64;
    virtual ~Scheduler() = default;
    // Runs the block once after the delay on the GUI thread; 0 is never an id.
    virtual Id after(std::chrono::milliseconds delay, std::function<void()> block) = 0;
    // Forgets a timer; unknown or fired ids are ignored.
    virtual void cancel(Id id) = 0;
};

// QTimer-based timers on the thread that owns the scheduler.
class QtScheduler : public QObject, public Scheduler {
public:
    explicit QtScheduler(QObject *parent = nullptr) : QObject(parent) {}
    Id after(std::chrono::milliseconds delay, std::function<void()> block) override;
    void cancel(Id id) override;

private:
    Id m_next = 1;
    QHash<Id, QTimer *> m_timers;
};

#include "DispatchQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {
thread_local DispatchQueue *t_current = nullptr;

void applicationEnded();

// Whether the application's event loop and thread pool may still be used.
// Each application opens the gate from its constructor and closes it from
// its post routines, which run before it deletes the pool and long before
// it is gone; both are registered on the main thread, so no other thread
// can post to an application that is already being destroyed. Once closed,
// no block reaches either until a later application opens it again.
// Without any application the pool is made on demand.
class ApplicationGate {
public:
    static ApplicationGate &instance()
    {
        static ApplicationGate *gate = new ApplicationGate; // used until the very end
        return *gate;
    }
    // Called as the application is made, on its thread; the main queue is
    // told once the gate is closed again.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_state = State::Open;
        qAddPostRoutine([] {
            {
                ApplicationGate &gate = ApplicationGate::instance();
                std::lock_guard closing(gate.m_mutex);
                gate.m_state = State::Ended;
            }
            applicationEnded();
        });
    }
    bool hasEnded()
    {
        std::lock_guard lock(m_mutex);
        return m_state == State::Ended;
    }
    // Runs `use` with the living application (nullptr when none was ever
    // made); false when the gate is closed.
    template <class Use>
    bool whileOpen(Use use)
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Ended)
            return false;
        use(QCoreApplication::instance());
        return true;
    }

private:
    enum class State { NoApplication, Open, Ended };
    std::mutex m_mutex;
    State m_state = State::NoApplication;
};

[[noreturn]] void deadlock(const QString &label)
{
    std::fprintf(stderr, "DispatchQueue: sync onto queue \"%s\" from a block already running on it would deadlock\n",
                 label.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}
} // namespace

struct DispatchQueue::Impl {
    QString label;
    Kind kind = Kind::Serial;
    DispatchQueue *owner = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Block> pending;
    int suspendCount = 0;
    bool busy = false;     // serial: a block runs, on the worker or under a claim
    bool stopping = false;
    bool drainPosted = false; // main queue: a drain is already queued on the event loop
    std::thread worker;

    void runSerial()
    {
        t_current = owner;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !busy && (stopping || (suspendCount == 0 && !pending.empty())); });
            if (suspendCount == 0 && !pending.empty()) {
                Block block = std::move(pending.front());
                pending.pop_front();
                busy = true;
                lock.unlock();
                block();
                block = nullptr; // destroy captures outside the lock
                lock.lock();
                busy = false;
                continue;
            }
            if (stopping)
                break;
        }
        t_current = nullptr;
    }

    // Main queue: runs what is pending on the Qt event loop of the main thread.
    void postDrain()
    {
        // Called with the mutex held.
        if (drainPosted || suspendCount > 0 || pending.empty())
            return;
        // Without an application it is drained once one is made; once the
        // application ends, what is still queued never runs.
        ApplicationGate::instance().whileOpen([&](QCoreApplication *app) {
            if (!app)
                return;
            drainPosted = true;
            QMetaObject::invokeMethod(app, [this] { drainMain(); }, Qt::QueuedConnection);
        });
    }

    void drainMain()
    {
        DispatchQueue *previous = t_current;
        t_current = owner;
        std::unique_lock lock(mutex);
        drainPosted = false;
        while (suspendCount == 0 && !pending.empty()) {
            Block block = std::move(pending.front());
            pending.pop_front();
            lock.unlock();
            block();
            block = nullptr;
            lock.lock();
        }
        t_current = previous;
    }
};

namespace {

// One thread serves every asyncAfter: it sleeps until the earliest deadline
// and then hands the block to its queue.
class DelayedBlocks {
public:
    static DelayedBlocks &instance()
    {
        static DelayedBlocks *d = new DelayedBlocks; // lives for the whole process
        return *d;
    }

    void add(std::chrono::steady_clock::time_point when, std::weak_ptr<DispatchQueue> target,
             DispatchQueue *unowned, DispatchQueue::Block block)
    {
        std::lock_guard lock(m_mutex);
        m_items.emplace(when, Item{std::move(target), unowned, std::move(block)});
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_all();
    }

private:
    struct Item {
        std::weak_ptr<DispatchQueue> target;
        DispatchQueue *unowned; // main and global queues live forever
        DispatchQueue::Block block;
    };

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_items.empty()) {
                m_wake.wait(lock);
                continue;
            }
            auto first = m_items.begin();
            if (std::chrono::steady_clock::now() < first->first) {
                m_wake.wait_until(lock, first->first);
                continue;
            }
            Item item = std::move(first->second);
            m_items.erase(first);
            lock.unlock();
            if (item.unowned)
                item.unowned->async(std::move(item.block));
            else if (auto q = item.target.lock())
                q->async(std::move(item.block));
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, Item> m_items;
    std::thread m_thread;
};

// Keeps the weak reference a delayed block needs for serial queues.
// Never destroyed: a queue may be released by a detached thread while the
// process exits, after static objects are gone.
std::mutex &g_registryMutex = *new std::mutex;
std::map<const DispatchQueue *, std::weak_ptr<DispatchQueue>> &g_registry =
    *new std::map<const DispatchQueue *, std::weak_ptr<DispatchQueue>>;

// The main queue's state, once it is made (it lives for the whole process).
std::atomic<DispatchQueue::Impl *> g_mainQueue{nullptr};

// Blocks of the main queue that will never run. They are kept, not
// destroyed: what they hold may wait for threads that are ending too, and
// the program is ending.
std::mutex &g_neverRunMutex = *new std::mutex;
std::deque<DispatchQueue::Block> &g_neverRun = *new std::deque<DispatchQueue::Block>;

void keepNeverRun(DispatchQueue::Block block)
{
    std::lock_guard lock(g_neverRunMutex);
    g_neverRun.push_back(std::move(block));
}

// What the main queue still holds when its application ends never runs:
// a later application starts with an empty queue.
void applicationEnded()
{
    std::deque<DispatchQueue::Block> ended;
    if (DispatchQueue::Impl *mainQueue = g_mainQueue.load()) {
        std::lock_guard lock(mainQueue->mutex);
        ended.swap(mainQueue->pending);
        mainQueue->drainPosted = false; // its event went with the application
    }
    for (DispatchQueue::Block &block : ended)
        keepNeverRun(std::move(block));
}

// Every application, as it is made: opens the gate, and runs the blocks
// queued on the main queue before it existed.
void applicationMade()
{
    ApplicationGate::instance().open();
    if (DispatchQueue::Impl *mainQueue = g_mainQueue.load()) {
        std::lock_guard lock(mainQueue->mutex);
        mainQueue->postDrain();
    }
}
Q_COREAPP_STARTUP_FUNCTION(applicationMade)

} // namespace

DispatchQueue::DispatchQueue(std::shared_ptr<Impl> impl) : d(std::move(impl))
{
    d->owner = this;
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(const QString &label)
{
    auto impl = std::make_shared<Impl>();
    impl->label = label;
    impl->kind = Kind::Serial;
    std::shared_ptr<DispatchQueue> q(new DispatchQueue(impl));
    impl->worker = std::thread([impl] { impl->runSerial(); });
    std::lock_guard lock(g_registryMutex);
    g_registry[q.get()] = q;
    return q;
}

DispatchQueue &DispatchQueue::main()
{
    static DispatchQueue *q = [] {
        auto impl = std::make_shared<Impl>();
        impl->label = QStringLiteral("main");
        impl->kind = Kind::Main;
        auto *queue = new DispatchQueue(impl);
        g_mainQueue.store(impl.get());
        return queue;
    }();
    return *q;
}

DispatchQueue &DispatchQueue::global()
{
    static DispatchQueue *q = [] {
        auto impl = std::make_shared<Impl>();
        impl->label = QStringLiteral("global");
        impl->kind = Kind::Global;
        return new DispatchQueue(std::move(impl));
    }();
    return *q;
}

DispatchQueue *DispatchQueue::current()
{
    return t_current;
}

DispatchQueue::~DispatchQueue()
{
    {
        std::lock_guard lock(g_registryMutex);
        g_registry.erase(this);
    }
    if (d->kind != Kind::Serial)
        return;
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        if (d->suspendCount > 0)
            d->pending.clear(); // a suspended queue that goes away never runs its blocks
    }
    d->wake.notify_all();
    if (d->worker.joinable()) {
        if (d->worker.get_id() == std::this_thread::get_id())
            d->worker.detach(); // the last reference was dropped by one of its own blocks
        else
            d->worker.join();
    }
}

QString DispatchQueue::label() const
{
    return d->label;
}

DispatchQueue::Kind DispatchQueue::kind() const
{
    return d->kind;
}

void DispatchQueue::async(Block block)
{
    if (!block)
        return;
    switch (d->kind) {
    case Kind::Global:
        // Once the application has ended there is no pool: a block whose
        // time comes while the program ends is dropped with the process.
        ApplicationGate::instance().whileOpen([&](QCoreApplication *) {
            if (QThreadPool *pool = QThreadPool::globalInstance())
                pool->start(std::move(block));
        });
        return;
    case Kind::Main: {
        std::unique_lock lock(d->mutex);
        if (ApplicationGate::instance().hasEnded()) {
            lock.unlock();
            keepNeverRun(std::move(block));
            return;
        }
        d->pending.push_back(std::move(block));
        d->postDrain();
        return;
    }
    case Kind::Serial: {
        bool idle;
        {
            std::lock_guard lock(d->mutex);
            d->pending.push_back(std::move(block));
            idle = !d->busy;
        }
        // A busy queue looks at what is pending when its block ends.
        if (idle)
            d->wake.notify_one();
        return;
    }
    }
}

void DispatchQueue::sync(const Block &block)
{
    if (!block)
        return;
    if (d->kind == Kind::Global) {
        block();
        return;
    }
    if (d->kind == Kind::Main) {
        QCoreApplication *app = QCoreApplication::instance();
        const bool onMain = app ? QThread::currentThread() == app->thread() : true;
        if (onMain)
            deadlock(d->label);
    } else if (t_current == this) {
        deadlock(d->label);
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        block();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, Block block)
{
    if (!block)
        return;
    const auto when = std::chrono::steady_clock::now() + delay;
    if (d->kind != Kind::Serial) {
        DelayedBlocks::instance().add(when, {}, this, std::move(block));
        return;
    }
    std::weak_ptr<DispatchQueue> target;
    {
        std::lock_guard lock(g_registryMutex);
        target = g_registry[this];
    }
    DelayedBlocks::instance().add(when, std::move(target), nullptr, std::move(block));
}

void DispatchQueue::suspend()
{
    if (d->kind == Kind::Global)
        return;
    std::lock_guard lock(d->mutex);
    ++d->suspendCount;
}

void DispatchQueue::resume()
{
    if (d->kind == Kind::Global)
        return;
    {
        std::lock_guard lock(d->mutex);
        if (d->suspendCount == 0) {
            std::fprintf(stderr, "DispatchQueue: resume of queue \"%s\" that is not suspended\n",
                         d->label.toUtf8().constData());
            std::abort();
        }
        --d->suspendCount;
        if (d->kind == Kind::Main)
            d->postDrain();
    }
    d->wake.notify_all();
}

DispatchQueue::Claim DispatchQueue::tryClaim(const std::shared_ptr<DispatchQueue> &queue)
{
    if (!queue || queue->d->kind != Kind::Serial)
        return {};
    Impl &d = *queue->d;
    std::lock_guard lock(d.mutex);
    if (d.busy || d.stopping || d.suspendCount > 0 || !d.pending.empty())
        return {};
    d.busy = true;
    return Claim(queue);
}

DispatchQueue::Claim::Claim(Claim &&other) noexcept : m_queue(std::move(other.m_queue)) {}

DispatchQueue::Claim &DispatchQueue::Claim::operator=(Claim &&other) noexcept
{
    if (this != &other) {
        release();
        m_queue = std::move(other.m_queue);
    }
    return *this;
}

DispatchQueue::Claim::~Claim()
{
    release();
}

void DispatchQueue::Claim::run(Block block)
{
    if (!m_queue)
        return;
    DispatchQueue *previous = t_current;
    t_current = m_queue.get();
    if (block)
        block();
    block = nullptr; // captures go as the queue, as on its own thread
    // What was queued meanwhile runs here as well, as the queue's thread
    // would run it, without waking that thread.
    Impl &d = *m_queue->d;
    std::unique_lock lock(d.mutex);
    while (d.suspendCount == 0 && !d.pending.empty()) {
        Block next = std::move(d.pending.front());
        d.pending.pop_front();
        lock.unlock();
        next();
        next = nullptr;
        lock.lock();
    }
    // Let go under the lock that found nothing more to run.
    d.busy = false;
    const bool wake = d.stopping || (d.suspendCount == 0 && !d.pending.empty());
    lock.unlock();
    t_current = previous;
    if (wake)
        d.wake.notify_one();
    m_queue.reset(); // may be the last reference: the worker is free to stop
}

void DispatchQueue::Claim::release()
{
    if (!m_queue)
        return;
    Impl &d = *m_queue->d;
    bool wake;
    {
        std::lock_guard lock(d.mutex);
        d.busy = false;
        wake = d.stopping || (d.suspendCount == 0 && !d.pending.empty());
    }
    if (wake)
        d.wake.notify_one();
    m_queue.reset(); // may be the last reference: the worker is free to stop
}

#pragma once
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

// Serial dispatch queues. Each named queue runs its blocks one at a time, in
// order, on a thread of its own. The main queue runs blocks on the Qt event
// loop of the main thread; the global queue runs them concurrently on a pool.
class DispatchQueue {
public:
    using Block = std::function<void()>;
    enum class Kind { Serial, Main, Global };

    // A new serial queue with this label.
    static std::shared_ptr<DispatchQueue> create(const QString &label);
    static DispatchQueue &main();
    static DispatchQueue &global();
    // The serial queue whose block is running on this thread, or nullptr.
    static DispatchQueue *current();

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    QString label() const;
    Kind kind() const;

    void async(Block block);
    // Runs the block and waits for it. Calling sync on the queue that is
    // running the caller would deadlock: that is a programming error and ends
    // the process with a message instead of hanging.
    void sync(const Block &block);
    void asyncAfter(std::chrono::milliseconds delay, Block block);

    // A suspended queue keeps accepting blocks but runs none until resumed.
    // Suspensions nest; each suspend needs one resume.
    void suspend();
    void resume();

    // The right to run blocks as an idle serial queue on the calling thread,
    // sparing a wake-up of the queue's own thread. While a claim is held the
    // queue runs nothing else; blocks queued meanwhile run after it, in order.
    // Inside the claimed block current() names the queue and sync onto it is
    // caught as from any of its blocks.
    class Claim {
    public:
        Claim() = default;
        Claim(Claim &&other) noexcept;
        Claim &operator=(Claim &&other) noexcept;
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;

        explicit operator bool() const { return m_queue != nullptr; }
        // Runs the block as the queue, then whatever was queued meanwhile
        // (unless the queue was suspended), then lets go of the claim.
        void run(Block block);

    private:
        friend class DispatchQueue;
        explicit Claim(std::shared_ptr<DispatchQueue> queue) : m_queue(std::move(queue)) {}
        void release();
        std::shared_ptr<DispatchQueue> m_queue;
    };
    // An empty claim unless the queue is a serial one with nothing queued,
    // nothing running and no suspension.
    static Claim tryClaim(const std::shared_ptr<DispatchQueue> &queue);

    struct Impl;

private:
    explicit DispatchQueue(std::shared_ptr<Impl> impl);
    // Shared with the worker thread, which may outlive this object when the
    // last reference is dropped by one of the queue's own blocks.
    std::shared_ptr<Impl> d;
};

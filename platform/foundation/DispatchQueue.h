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

    struct Impl;

private:
    explicit DispatchQueue(std::shared_ptr<Impl> impl);
    // Shared with the worker thread, which may outlive this object when the
    // last reference is dropped by one of the queue's own blocks.
    std::shared_ptr<Impl> d;
};

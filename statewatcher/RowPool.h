#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace statewatcher {

// Storage for a million rows of one size: big blocks the kernel may back
// with huge pages (a fresh row otherwise costs a page fault of its own
// every few rows), and slots of rows that went are reused by new ones.
// Any thread may take and give back slots. A request of another size goes
// to the ordinary allocator.
class RowPool {
public:
    RowPool() = default;
    ~RowPool();
    RowPool(const RowPool &) = delete;
    RowPool &operator=(const RowPool &) = delete;

    void *allocate(std::size_t bytes);
    void deallocate(void *slot, std::size_t bytes);

    // Slots taken now, and slots the blocks hold in all.
    std::size_t slotsInUse() const;
    std::size_t slotCount() const;

private:
    mutable std::mutex m_mutex;
    std::size_t m_slotSize = 0;   // fixed by the first request
    std::vector<void *> m_free;
    std::vector<void *> m_blocks;
    char *m_next = nullptr;   // unused rest of the last block
    char *m_end = nullptr;
    std::size_t m_slots = 0;
};

// An allocator for std::allocate_shared drawing from a pool, which each
// allocation keeps alive.
template <class T>
struct PoolAllocator {
    using value_type = T;
    std::shared_ptr<RowPool> pool;

    explicit PoolAllocator(std::shared_ptr<RowPool> p) : pool(std::move(p)) {}
    template <class U>
    PoolAllocator(const PoolAllocator<U> &other) : pool(other.pool) {}

    T *allocate(std::size_t n) { return static_cast<T *>(pool->allocate(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) { pool->deallocate(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PoolAllocator<U> &other) const { return pool == other.pool; }
};

} // namespace statewatcher

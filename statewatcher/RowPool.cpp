/*
 * Hands out slots of one size, cut from large blocks under a mutex, and reuses returned slots,
 * latest first, before cutting new ones. The first request fixes the slot size. Taking and giving
 * back apply the same size test, so a caller must return a slot with the byte count it asked for.
 * Blocks are freed only with the pool.
 */
#include "statewatcher/RowPool.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Returned slots stay in the pool's memory, so they are poisoned by hand to let the address
// sanitizer report a use after return.
#define ROWPOOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ROWPOOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ROWPOOL_POISON(p, n) ((void)(p), (void)(n))
#define ROWPOOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace statewatcher {

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;
// 16 MiB, eight huge pages of 2 MiB: aligned_alloc gets a size that is a multiple of the
// alignment.
constexpr std::size_t blockSize = std::size_t(16) << 20;

} // namespace

RowPool::~RowPool()
{
    for (void *block : m_blocks) {
        ROWPOOL_UNPOISON(block, blockSize);
        std::free(block);
    }
}

void *RowPool::allocate(std::size_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_slotSize == 0)
            m_slotSize = (bytes + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
        // A smaller request takes a whole slot as well.
        if (bytes <= m_slotSize && m_slotSize <= blockSize) {
            void *slot = nullptr;
            if (!m_free.empty()) {
                slot = m_free.back();
                m_free.pop_back();
            } else {
                // A rest too short for a slot is left unused.
                if (m_next == nullptr || std::size_t(m_end - m_next) < m_slotSize) {
                    void *block = std::aligned_alloc(hugePage, blockSize);
                    if (!block)
                        throw std::bad_alloc();
                    // Advice only: without huge pages the block works the same.
                    ::madvise(block, blockSize, MADV_HUGEPAGE);
                    ROWPOOL_POISON(block, blockSize);
                    m_blocks.push_back(block);
                    m_next = static_cast<char *>(block);
                    m_end = m_next + blockSize;
                }
                slot = m_next;
                m_next += m_slotSize;
                ++m_slots;
            }
            ROWPOOL_UNPOISON(slot, m_slotSize);
            return slot;
        }
    }
    return ::operator new(bytes);
}

void RowPool::deallocate(void *slot, std::size_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        if (bytes <= m_slotSize && m_slotSize <= blockSize) {
            ROWPOOL_POISON(slot, m_slotSize);
            m_free.push_back(slot);
            return;
        }
    }
    ::operator delete(slot);
}

std::size_t RowPool::slotsInUse() const
{
    std::lock_guard lock(m_mutex);
    return m_slots - m_free.size();
}

std::size_t RowPool::slotCount() const
{
    std::lock_guard lock(m_mutex);
    // Counts slots cut so far, not the room left in the last block.
    return m_slots;
}

} // namespace statewatcher

#include "TRVObject.h"

#include <atomic>

namespace {
// Objects are created on the main thread and on the configuration queue, so
// the counter must be atomic; the first object of a process gets 1.
std::atomic<qint64> nextObjectID{1};
}

TRVObject::TRVObject() : m_id(nextObjectID.fetch_add(1, std::memory_order_relaxed)) {}

TRVObject::TRVObject(const TRVObject &) : TRVObject() {}

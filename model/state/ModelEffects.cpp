/*
 * Keeps one process-wide shared pointer for each of three effect interfaces, read and replaced
 * under a single mutex.
 */
#include "ModelEffects.h"

#include <mutex>

namespace {

std::mutex &effectsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Each T has its own static, empty until its setter runs, so a getter may return null. Call with
// effectsMutex() held.
template <class T>
std::shared_ptr<T> &slot()
{
    static std::shared_ptr<T> value;
    return value;
}

template <class T>
std::shared_ptr<T> current()
{
    std::lock_guard lock(effectsMutex());
    // Copied under the lock, so the caller's object outlives a replacement made meanwhile.
    return slot<T>();
}

template <class T>
void replace(std::shared_ptr<T> value)
{
    std::lock_guard lock(effectsMutex());
    slot<T>() = std::move(value);
}

} // namespace

std::shared_ptr<ListChangeObserver> listChangeObserver()
{
    return current<ListChangeObserver>();
}

void setListChangeObserver(std::shared_ptr<ListChangeObserver> observer)
{
    replace(std::move(observer));
}

std::shared_ptr<ListFileWatcher> listFileWatcher()
{
    return current<ListFileWatcher>();
}

void setListFileWatcher(std::shared_ptr<ListFileWatcher> watcher)
{
    replace(std::move(watcher));
}

std::shared_ptr<ListJobRequests> listJobRequests()
{
    return current<ListJobRequests>();
}

void setListJobRequests(std::shared_ptr<ListJobRequests> requests)
{
    replace(std::move(requests));
}

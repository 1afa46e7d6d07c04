/*
 * Wraps one FileEventSource, held from a successful start until destruction, so that a watcher
 * serves a single watch.
 */
#include "configurator/engine/store/FileWatcher.h"

#include "platform/foundation/DispatchQueue.h"

#include <QFile>

FileWatcher::~FileWatcher()
{
    cancel();
}

bool FileWatcher::start(const QString &path, std::shared_ptr<DispatchQueue> queue, Handler handler)
{
    if (m_source || !QFile::exists(path))
        return false;
    auto source = std::make_unique<FileEventSource>(QFile::encodeName(path), std::move(queue), std::move(handler));
    if (!source->start())
        return false;
    // Kept only once it runs, so a failed start can be tried again; cancel leaves it set, which
    // rules out a restart.
    m_source = std::move(source);
    return true;
}

void FileWatcher::cancel()
{
    if (m_source)
        m_source->stop();
}

bool FileWatcher::isWatching() const
{
    return m_source && m_source->isRunning();
}

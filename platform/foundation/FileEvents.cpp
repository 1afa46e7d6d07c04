/*
 * Turns one batch of inotify bits, with the file's size and link count before and after it, into
 * FileEvents, and judges from those whether the watched path has lost its file.
 */
#include "FileEvents.h"

#include <sys/inotify.h>

FileEvents fileEventsFromInotify(quint32 mask, FileState before, FileState after)
{
    FileEvents events;
    if (mask & IN_MODIFY) {
        events |= FileEvent::Write;
        if (after.size > before.size)
            events |= FileEvent::Extend;
    }
    if (mask & IN_ATTRIB) {
        // Unlinking reports a changed link count as an attribute change.
        if (after.links == 0 && before.links > 0)
            events |= FileEvent::Delete;
        else if (after.links != before.links)
            events |= FileEvent::Link;
        else
            events |= FileEvent::Attrib;
    }
    if (mask & IN_MOVE_SELF)
        events |= FileEvent::Rename;
    if (mask & IN_DELETE_SELF)
        events |= FileEvent::Delete;
    if (mask & IN_UNMOUNT)
        events |= FileEvent::Revoke;
    return events;
}

bool fileEventsMeanGone(FileEvents events, bool followedNewFile)
{
    // This is equality, not a bit test: Delete together with Write does not count as gone.
    return !followedNewFile && (events == FileEvent::Delete || events == FileEvent::Rename);
}

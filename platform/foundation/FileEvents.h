#pragma once
#include <QFlags>
#include <sys/types.h>

// What happened to a watched file, in the words of the list-file observer.
enum class FileEvent : unsigned {
    Delete = 1u << 0,  // the file's last name went away
    Write = 1u << 1,   // its contents changed
    Extend = 1u << 2,  // it grew
    Attrib = 1u << 3,  // owner, mode or times changed
    Link = 1u << 4,    // it gained or lost a name
    Rename = 1u << 5,  // it was moved to another name
    Revoke = 1u << 6,  // its file system went away
};
Q_DECLARE_FLAGS(FileEvents, FileEvent)
Q_DECLARE_OPERATORS_FOR_FLAGS(FileEvents)

// The file's size and link count before and after one batch of events.
struct FileState {
    qint64 size = 0;
    nlink_t links = 1;
};

// The events an inotify mask (IN_MODIFY, IN_ATTRIB, IN_MOVE_SELF,
// IN_DELETE_SELF, IN_UNMOUNT) stands for. inotify says neither "grew" nor
// "lost its last name", so the file's state tells them apart.
FileEvents fileEventsFromInotify(quint32 mask, FileState before, FileState after);

// Whether a batch means the file left its path for good: exactly a delete
// or exactly a rename, and no new file was found there to follow.
bool fileEventsMeanGone(FileEvents events, bool followedNewFile);

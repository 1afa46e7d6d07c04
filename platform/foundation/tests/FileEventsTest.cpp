/*
 * Checks how an inotify mask, together with the state of the file before and after, turns into
 * FileEvents, and which of these events mean that the file is gone.
 */
#include "platform/foundation/FileEvents.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

namespace {

TEST(FileEvents, InotifyMasksInTheObserversWords)
{
    using E = FileEvent;
    const FileState same {100, 1};
    // IN_MODIFY adds Extend only when the first number grows: 100 to 120 does, 100 to 10 does not.
    // IN_ATTRIB is read by the second number: 1 to 0 gives Delete, 1 to 2 gives Link, and no
    // change gives Attrib.
    const struct {
        quint32 mask;
        FileState before, after;
        FileEvents events;
    } cases[] = {
        {IN_MODIFY, same, same, E::Write},
        {IN_MODIFY, same, {120, 1}, E::Write | E::Extend},
        {IN_MODIFY, same, {10, 1}, E::Write},
        {IN_ATTRIB, same, same, E::Attrib},
        {IN_ATTRIB, same, {100, 0}, E::Delete},
        {IN_ATTRIB, same, {100, 2}, E::Link},
        {IN_MOVE_SELF, same, same, E::Rename},
        {IN_DELETE_SELF, same, {100, 0}, E::Delete},
        {IN_UNMOUNT, same, same, E::Revoke},
        {IN_MODIFY | IN_ATTRIB, same, {150, 1}, E::Write | E::Extend | E::Attrib},
        {IN_IGNORED, same, same, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fileEventsFromInotify(c.mask, c.before, c.after), c.events) << std::hex << c.mask;
}

// The second argument tells whether something stands at the path again, which overrules even a
// lone Delete or Rename.
TEST(FileEvents, OnlyALoneDeleteOrRenameMeansTheFileIsGone)
{
    using E = FileEvent;
    EXPECT_TRUE(fileEventsMeanGone(E::Delete, false));
    EXPECT_TRUE(fileEventsMeanGone(E::Rename, false));
    EXPECT_FALSE(fileEventsMeanGone(E::Delete, true)) << "an atomic save put a new file there";
    EXPECT_FALSE(fileEventsMeanGone(E::Rename, true));
    EXPECT_FALSE(fileEventsMeanGone(E::Delete | E::Attrib, false));
    EXPECT_FALSE(fileEventsMeanGone(E::Delete | E::Rename, false));
    EXPECT_FALSE(fileEventsMeanGone(E::Write | E::Extend, false));
}

} // namespace

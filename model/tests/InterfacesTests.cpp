/*
 * Checks how the model reports network interfaces and the paths of running processes. The joining
 * of interface names is tested on fixed lists, where the result is known exactly. The live queries
 * rely only on what the host surely has: the loopback and this very process. The last test swaps
 * the process table for a temporary directory, through a setting shared by the whole process that
 * has to be put back afterwards.
 */
#include "model/CVGetAllPath.h"
#include "model/TRVUtils.h"
#include "model/TVCInterface.h"
#include "platform/system/ProcInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(TVCInterface, NamesCollapseOnlyWhenConsecutive)
{
    // Only neighbouring repeats merge, so lo0, en0, lo0 stays three names. Each name is followed
    // by a space, the last one included.
    const struct {
        QStringList entries;
        const char *text;
    } cases[] = {
        {{}, ""},
        {{"lo0", "lo0", "en0", "en0", "en0"}, "lo0 en0 "},
        {{"lo0", "en0", "lo0"}, "lo0 en0 lo0 "},
        {{"en1"}, "en1 "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TVCInterface::interfacesText(c.entries), c.text) << c.entries.join(',').toStdString();
}

TEST(TVCInterface, TextStopsAtTheLastWholeNameThatFits)
{
    QStringList entries;
    // The 200 names take 1490 characters with their spaces. That must stay above kMaxText: if all
    // of them fitted, entries[names.size()] below would read past the end.
    for (int i = 0; i < 200; ++i)
        entries << QStringLiteral("utun%1").arg(i);
    const QString text = TVCInterface::interfacesText(entries);
    EXPECT_LE(text.size(), TVCInterface::kMaxText);
    ASSERT_TRUE(text.endsWith(' '));
    const QStringList names = text.split(' ', Qt::SkipEmptyParts);
    EXPECT_EQ(names, entries.mid(0, names.size())) << "every name is whole";
    // The extra 1 is the space that would follow the next name.
    EXPECT_GT(text.size() + entries[names.size()].size() + 1, TVCInterface::kMaxText) << "the next did not fit";
}

TEST(TVCInterface, SystemListReportsLoopbackOnceAsLo0)
{
    const QString text = TVCInterface().interfacce();
    ASSERT_TRUE(text.endsWith(' ')) << text.toStdString();
    const QStringList names = text.split(' ', Qt::SkipEmptyParts);
    // The loopback has an IPv4 and an IPv6 address and still shows once.
    EXPECT_EQ(names.count("lo0"), 1) << text.toStdString();
    EXPECT_FALSE(names.contains("lo"));
    for (const QString &name : names)
        EXPECT_EQ(names.count(name), 1) << name.toStdString();
}

TEST(TRVUtils, InterfaceQueries)
{
    const TRVUtils utils;
    EXPECT_EQ(utils.getInterfaceIP("lo0"), "127.0.0.1");
    // The overlong name must be refused outright, not cut to the buffer's size and looked up.
    for (const char *missing : {"nosuchif0", "", "an-interface-name-far-longer-than-the-system-buffer", "pflog0"}) {
        EXPECT_EQ(utils.getInterfaceIP(missing), "") << missing;
        EXPECT_FALSE(utils.checkInterface(missing)) << missing;
    }
    EXPECT_TRUE(utils.checkInterface("lo0"));
    EXPECT_FALSE(utils.checkInterface("lo")) << "the loopback goes by the suite's name only";
    EXPECT_FALSE(utils.checkInterface("lo00"));
}

TEST(CVGetAllPath, OnePathPerProcessIncludingThisOne)
{
    // The link leads to this test's own executable. The other processes are unknown, so the test
    // asks only that the list contains it.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    ASSERT_FALSE(self.isEmpty());
    EXPECT_TRUE(CVGetAllPath().getAllPath().contains(self));
}

TEST(CVGetAllPath, ProcessesWithoutAReadablePathKeepTheirEntry)
{
    // A fixed process table: the live one changes while it is read.
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    const QDir root(proc.path());
    // Directory 4 gets an exe link and 9 does not, so 9 must show as an empty string. The name
    // self is not a process number and must add no entry.
    ASSERT_TRUE(root.mkpath(QStringLiteral("4")) && root.mkpath(QStringLiteral("9")) && root.mkpath(QStringLiteral("self")));
    // The link is only read, not followed, so its target need not exist.
    ASSERT_EQ(::symlink("/bin/a", QFile::encodeName(proc.path() + QStringLiteral("/4/exe")).constData()), 0);
    setProcRoot(proc.path());
    const QStringList paths = CVGetAllPath().getAllPath();
    // The root is put back before the check, so later tests do not read a directory that is
    // removed when this test ends.
    setProcRoot(QString());
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/bin/a"), QString()}));
}

} // namespace

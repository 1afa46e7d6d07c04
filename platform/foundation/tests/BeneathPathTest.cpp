/*
 * Tests that file operations on paths relative to an open folder descriptor stay inside that
 * folder. A fixture makes two sibling folders in a temporary one, opens the first, and hands the
 * descriptor to the calls under test. The tests cover ordinary use, paths and links that lead out,
 * and a folder that another thread keeps swapping for a link. Each test runs once per path-walking
 * mode. That mode is a process-wide setting, so it must be chosen before the folder is opened and
 * put back afterwards.
 */
#include "platform/foundation/BeneathPath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <thread>
#include <unistd.h>

namespace {

class BeneathPathTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        BeneathPath::useComponentWalkForTesting(GetParam());
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + QStringLiteral("/profiles");
        outside = dir.path() + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
        ASSERT_TRUE(QDir().mkpath(outside));
        fd = BeneathPath::openFolder(folder);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion ended SetUp early, and then fd may still be -1.
        if (fd >= 0)
            ::close(fd);
        BeneathPath::useComponentWalkForTesting(false);
    }
    QByteArray raw(const QString &path) const { return QFile::encodeName(path); }

    QTemporaryDir dir;
    QString folder, outside;
    int fd = -1;
};

TEST_P(BeneathPathTest, FilesInsideAreWrittenReadAndRemoved)
{
    QString error;
    ASSERT_TRUE(BeneathPath::writeFile(fd, QStringLiteral("sub/a.plist"), "one", 0600, &error)) << error.toStdString();
    // The doubled slash names the same file, so this write must replace "one" rather than fail or
    // make a second file.
    ASSERT_TRUE(BeneathPath::writeFile(fd, QStringLiteral("sub//a.plist"), "two", 0600, &error));
    const int r = BeneathPath::open(fd, QStringLiteral("sub/a.plist"), O_RDONLY);
    ASSERT_GE(r, 0);
    char buf[8] = {};
    EXPECT_EQ(::read(r, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "two");
    ::close(r);
    // The one entry is a.plist itself: hidden files are listed too, so a temporary file left by
    // either write would make the count 2.
    EXPECT_EQ(QDir(folder + QStringLiteral("/sub")).entryList(QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_TRUE(BeneathPath::removeFile(fd, QStringLiteral("sub/a.plist")));
    EXPECT_TRUE(BeneathPath::removeFile(fd, QStringLiteral("sub/a.plist")));   // already gone
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/sub/a.plist")));
}

TEST_P(BeneathPathTest, PathsLeavingTheFolderOrThroughLinksAreRefused)
{
    QFile secret(outside + QStringLiteral("/secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("keep");
    secret.close();
    ASSERT_EQ(::symlink(raw(outside).constData(), raw(folder + QStringLiteral("/away")).constData()), 0);
    ASSERT_EQ(::symlink(raw(outside + QStringLiteral("/secret")).constData(),
                        raw(folder + QStringLiteral("/sub/link")).constData()),
              0);
    // The list covers climbing out with "..", an absolute path, names that stand for a folder
    // rather than a file, a link in the middle of the path, and a link as its last part.
    for (const char *bad : {"../outside/secret", "sub/../../outside/secret", "/etc/passwd", "", ".", "sub/.",
                            "away/secret", "sub/link"}) {
        SCOPED_TRACE(bad);
        QString error;
        EXPECT_FALSE(BeneathPath::writeFile(fd, QString::fromLatin1(bad), "x", 0600, &error));
        EXPECT_LT(BeneathPath::open(fd, QString::fromLatin1(bad), O_RDONLY), 0);
    }
    // Removing a link removes the link alone.
    EXPECT_FALSE(BeneathPath::removeFile(fd, QStringLiteral("away/secret")));
    EXPECT_TRUE(BeneathPath::removeFile(fd, QStringLiteral("sub/link")));
    QFile check(outside + QStringLiteral("/secret"));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("keep"));
}

TEST_P(BeneathPathTest, AFolderSwappedForALinkMidWayWritesNothingOutside)
{
    QFile victim(outside + QStringLiteral("/victim"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.close();
    ASSERT_EQ(::symlink(raw(outside).constData(), raw(folder + QStringLiteral("/swap")).constData()), 0);
    // "sub" is a folder and a link to the outside in turn, as fast as the
    // kernel swaps them.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const QByteArray a = raw(folder + QStringLiteral("/sub")), b = raw(folder + QStringLiteral("/swap"));
        // RENAME_EXCHANGE swaps both names in one step, so "sub" exists at each moment, either as
        // the real folder or as the link.
        while (!stop)
            ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
    });
    // Many rounds, until a good number of writes landed while the swapper ran.
    int written = 0;
    for (int i = 0; i < 20000 && written < 200; ++i) {
        written += BeneathPath::writeFile(fd, QStringLiteral("sub/p%1.plist").arg(i), "profile", 0600);
        // The outside folder holds a file called victim, so a removal that followed the link would
        // delete it and fail the last check.
        BeneathPath::removeFile(fd, QStringLiteral("sub/victim"));
    }
    // The flag must be set before join, or the swapper would loop for ever. No assertion may
    // return between starting the thread and joining it, because destroying a joinable std::thread
    // ends the process.
    stop = true;
    swapper.join();
    EXPECT_GT(written, 0);
    EXPECT_EQ(QDir(outside).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("victim")});
}

INSTANTIATE_TEST_SUITE_P(Walks, BeneathPathTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ComponentWalk" : "KernelWalk"; });

} // namespace

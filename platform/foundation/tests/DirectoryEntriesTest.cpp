#include "platform/foundation/DirectoryEntries.h"
#include "platform/foundation/TestRoot.h"

#include <QFile>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A folder descriptor read once already, by this function or by its holder,
// still lists every name, and the holder's own reading is left where it was.
TEST(DirectoryEntries, EveryReadingOfOneDescriptorListsTheWholeFolder)
{
    TestRoot root;
    const QString path = root.makeDir(QStringLiteral("/folder"));
    for (const char *name : {"a", ".hidden", "b"})
        root.writeFile(QStringLiteral("/folder/") + QLatin1String(name), "x");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    const auto sorted = [](std::vector<QByteArray> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<QByteArray> expected{".hidden", "a", "b"};
    EXPECT_EQ(sorted(directoryEntries(fd)), expected);
    EXPECT_EQ(sorted(directoryEntries(fd)), expected);

    const off_t before = ::lseek(fd, 0, SEEK_CUR);
    directoryEntries(fd);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), before);
    ::close(fd);
}

// A folder someone else fills costs its reader no more than it asks for.
TEST(DirectoryEntries, ALimitedReadingStopsAtTheLimit)
{
    TestRoot root;
    const QString path = root.makeDir(QStringLiteral("/filled"));
    for (int i = 0; i < 500; ++i)
        root.writeFile(QStringLiteral("/filled/entry%1").arg(i), {});
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::vector<QByteArray> some = directoryEntries(fd, 10);
    EXPECT_EQ(some.size(), 10u);
    for (const QByteArray &name : some)
        EXPECT_TRUE(name.startsWith("entry")) << name.constData();
    EXPECT_EQ(directoryEntries(fd).size(), 500u);
    ::close(fd);
}

} // namespace

#include "platform/codesign/FileDigests.h"
#include "platform/foundation/TestRoot.h"

#include <QCryptographicHash>
#include <QFile>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a process of its own, as a daemon started again: its digest memory
// kept in `store`, the file's digest. Answers whether it read the file
// whole, or -1 when the digest was wrong or missing.
int readsInANewProcess(const QString &store, const QString &file, const QByteArray &expected)
{
    const pid_t child = fork();
    if (child == 0) {
        FileDigests::rememberIn(store);
        const std::optional<QByteArray> digest = FileDigests::ofFile(file);
        _exit(digest != expected ? 2 : FileDigests::filesRead() > 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) < 2 ? WEXITSTATUS(status) : -1;
}

} // namespace

// A digest outlives the process for the same file only: a touch or a copy
// in its place is read again; a store anyone else could have written is
// not used.
TEST(FileDigestMemory, ADigestOutlivesTheProcessForTheSameFileOnly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only a file of root's is remembered; run the tests as root";
    TestRoot root;
    const QString file = root.path() + QStringLiteral("/program");
    QByteArray bytes(3 * 1024 * 1024, 'p');
    root.writeFile(QStringLiteral("/program"), bytes);
    ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0755), 0);
    const QString store = root.path() + QStringLiteral("/digests");
    auto digest = [&] { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); };
    auto touch = [&] {
        const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
        utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
    };
    auto replace = [&] {
        bytes[0] = 'q';
        root.writeFile(QStringLiteral("/program.new"), bytes);
        chmod(QFile::encodeName(file + QStringLiteral(".new")).constData(), 0755);
        ::rename(QFile::encodeName(file + QStringLiteral(".new")).constData(), QFile::encodeName(file).constData());
    };
    struct Case {
        const char *name;
        std::function<void()> change;
        int reads;
    };
    const Case cases[] = {
        {"first", {}, 1},
        {"again", {}, 0},
        {"touched", touch, 1},
        {"again after the touch", {}, 0},
        {"a copy put in its place", replace, 1},
        {"the copy again", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change)
            c.change();
        EXPECT_EQ(readsInANewProcess(store, file, digest()), c.reads);
    }
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(store).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Open to others, or a link to the store: read afresh every time.
    ASSERT_EQ(chmod(QFile::encodeName(store).constData(), 0644), 0);
    EXPECT_EQ(readsInANewProcess(store, file, digest()), 1);
    ASSERT_EQ(chmod(QFile::encodeName(store).constData(), 0600), 0);
    const QString link = root.path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(store, link));
    EXPECT_EQ(readsInANewProcess(link, file, digest()), 1);
    EXPECT_EQ(readsInANewProcess(store, file, digest()), 0);
}

/*
 * Checks that keepFileAside moves whatever stands at a path to a free name beside it, together
 * with its companions, or moves nothing at all. The rules are in one function that returns its
 * complaints as text, so that they can run twice: once directly, and once in a forked child where
 * renameat2 is made to fail. The child sends its text back through a pipe, and in both runs an
 * empty text means success.
 */
#include "platform/foundation/KeptAside.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What stands at a path, or the defaults when nothing does. Type and inode together show that an
// entry was moved, since a rename keeps the inode and a copy gets a new one.
struct Entry {
    bool there = false;
    mode_t type = 0;
    ino_t inode = 0;
};

Entry entryAt(const QString &path)
{
    struct stat st {};
    // lstat looks at a link itself, so a dangling link still counts as being there.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, mode_t(st.st_mode & S_IFMT), st.st_ino};
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// Every rule of keepFileAside, run in `folder`; answers what went wrong,
// one line each (run in a child process too, where no test macro reports).
QStringList keepAsideProblems(const QString &folder)
{
    QStringList problems;
    const auto expect = [&](bool holds, const QString &what) {
        if (!holds)
            problems << what;
    };
    const QString path = folder + QStringLiteral("/kept.db");
    const QByteArray name = QFile::encodeName(path);
    // Each case starts from an empty folder, so names left by the one before cannot push the kept
    // file to another number.
    const auto clear = [&] {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    };

    // Whatever stands there moves as itself, never followed.
    const std::pair<const char *, std::function<void()>> kinds[] = {
        {"a file", [&] { writeFile(path, "damaged"); }},
        {"a link", [&] { writeFile(folder + "/target", "target"); (void)!::symlink("target", name.constData()); }},
        {"a dangling link", [&] { (void)!::symlink("/no/such/file", name.constData()); }},
        {"a folder", [&] { QDir().mkpath(path + "/inside"); }},
        {"a FIFO", [&] { (void)!::mkfifo(name.constData(), 0600); }},
    };
    for (const auto &[kind, make] : kinds) {
        clear();
        make();
        // Taken before the move, because afterwards there is nothing at this path to compare with.
        const Entry before = entryAt(path);
        QString error;
        const std::optional<QString> kept = keepFileAside(path, path + ".aside", &error);
        // An empty optional is unequal to any string, so a refusal is reported here as well, with
        // its error.
        expect(kept == path + ".aside", QStringLiteral("%1: kept at %2 (%3)").arg(kind, kept.value_or("nothing"), error));
        const Entry after = entryAt(path + ".aside");
        expect(after.there && after.type == before.type && after.inode == before.inode,
               QStringLiteral("%1: not moved as itself").arg(kind));
        expect(!entryAt(path).there, QStringLiteral("%1: still at its name").arg(kind));
        // A move that followed the link would have taken the target away and left the link behind.
        if (QLatin1String(kind) == QLatin1String("a link"))
            expect(entryAt(folder + "/target").type == S_IFREG, QStringLiteral("the link's target moved"));
    }

    // A name taken is never written over: the next free one is used.
    clear();
    // The plain name is taken by a file and the one ending in -2 by a folder, so the third choice,
    // -3, is the first free one.
    writeFile(path, "damaged");
    writeFile(path + ".aside", "kept earlier");
    QDir().mkpath(path + ".aside-2");
    const std::optional<QString> next = keepFileAside(path, path + ".aside");
    expect(next == path + ".aside-3", QStringLiteral("a taken name: kept at %1").arg(next.value_or("nothing")));
    expect(entryAt(path + ".aside").type == S_IFREG && entryAt(path + ".aside-2").type == S_IFDIR,
           QStringLiteral("a taken name was written over"));

    // Companions go with it; one that is not there is no fault.
    clear();
    writeFile(path, "db");
    writeFile(path + "-wal", "wal");
    // A companion's suffix goes on the end of both names: kept.db-wal becomes kept.db.aside-wal.
    const std::optional<QString> withWal = keepFileAside(path, path + ".aside", nullptr, {"-wal", "-shm"});
    expect(withWal && entryAt(path + ".aside-wal").there && !entryAt(path + "-wal").there &&
               !entryAt(path + ".aside-shm").there,
           QStringLiteral("the companion did not go with it"));

    // A companion that cannot go: nothing moves, and the caller is told.
    clear();
    writeFile(path, "db");
    writeFile(path + "-wal", "wal");
    writeFile(path + "-shm", "shm");
    // A folder at the name meant for the second companion is what stops it. The answer is then a
    // refusal and not a move to the next number.
    QDir().mkpath(path + ".aside-shm");
    const Entry db = entryAt(path);
    QString error;
    const std::optional<QString> stuck = keepFileAside(path, path + ".aside", &error, {"-wal", "-shm"});
    expect(!stuck, QStringLiteral("a companion that could not go was not told"));
    expect(error.contains(path + "-shm"), QStringLiteral("the failure does not name the companion: ") + error);
    // The same inode at the old path shows that the file itself is there and not a copy of it.
    expect(entryAt(path).inode == db.inode && entryAt(path + "-wal").there && entryAt(path + "-shm").there &&
               !entryAt(path + ".aside").there && !entryAt(path + ".aside-wal").there,
           QStringLiteral("what had moved was not put back"));

    // Nothing there to keep.
    clear();
    // The case before left its message here, which would satisfy the check below by itself.
    error.clear();
    expect(!keepFileAside(path, path + ".aside", &error) && !error.isEmpty(),
           QStringLiteral("nothing there was kept, or not told"));
    return problems;
}

TEST(KeptAsideTest, MovesWhateverIsThereAsItselfNeverOverAnotherAndWithItsCompanionsOrNotAtAll)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(keepAsideProblems(dir.filePath(QStringLiteral("here"))).join('\n').toStdString(), "");
}

// The same rules where rename cannot refuse an existing name (as on NFS and
// CIFS, whose RENAME_NOREPLACE fails with EINVAL): a child whose renameat2
// always answers so.
TEST(KeptAsideTest, HoldsTheSameRulesWhereRenameCannotRefuseAnExistingName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("here"));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The filter set below cannot be taken off again, so it goes on a child and leaves the test
    // process as it was.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // Loads the number of the system call. If it is renameat2 the next instruction answers
        // EINVAL; otherwise the jump skips one instruction and the call is allowed.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        QByteArray said;
        // Without this flag the kernel refuses a filter from a process that has no special
        // privileges.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
            said = "no seccomp filter";
        } else if (::syscall(SYS_renameat2, AT_FDCWD, "/a", AT_FDCWD, "/b", RENAME_NOREPLACE) == 0 || errno != EINVAL) {
            // Tried once before the rules run: if the call were not stopped, the child would only
            // repeat the test above.
            said = "the filter does not hold";
        } else {
            said = keepAsideProblems(folder).join('\n').toUtf8();
        }
        (void)!::write(pipeFds[1], said.constData(), size_t(said.size()));
        // Ends at once, without running destructors or exit handlers, so the child does not delete
        // the temporary folder that it shares with its parent.
        std::_Exit(0);
    }
    ::close(pipeFds[1]);
    QByteArray said;
    char buffer[4096];
    // Reads until the child has closed its end, which needs the parent's own write end closed
    // first. Reading before waitpid matters too: a long answer could fill the pipe and leave the
    // child waiting for a reader.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Only a filter that could not be set skips the test. Other text from the child counts as a
    // failure.
    if (said == "no seccomp filter")
        GTEST_SKIP() << "this kernel takes no seccomp filter";
    EXPECT_EQ(said.toStdString(), "");
}

} // namespace

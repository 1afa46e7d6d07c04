// The helper's file primitives for client-named paths: a name placed in a
// folder's real path, a staged file taken over only when it is the client's
// own plain file, and the private staging folder.
#include "helper/core/HelperFiles.h"
#include "platform/foundation/TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the file functions on real files below a TestRoot that each test makes for itself. Two
// tests go through tables of inputs, each with its expected result and a part of the error text;
// the other two change one folder or file step by step and check it after each step. Results are
// read back from the disk with lstat, stat or readAll, not taken from the return value alone.
// readAll answers empty bytes for a file it cannot open, so comparing it with real content also
// fails when the file is missing.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ContainedPath, PlacesPlainNamesInTheFoldersRealPathOnly)
{
    TestRoot root;
    const QString profiles = root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/Profiles"));
    root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/Configuration"));
    // The expected paths are built on this one because containedPath answers with links resolved,
    // and the test root may itself lie behind a link.
    const QString real = QFileInfo(profiles).canonicalFilePath();
    // A link inside the folder that leads out of it, and the folder reached
    // through a link of its own.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), profiles + QStringLiteral("/out.tarvo2Preset")));
    const QString linkedFolder = root.path() + QStringLiteral("/linked");
    ASSERT_TRUE(QFile::link(profiles, linkedFolder));

    struct Case {
        const char *what;
        QString folder;
        QString name;
        QString expected;   // empty: refused
        // A part of the message, which shows that the refusal came from the rule under test and
        // not from another one.
        const char *reason;
    };
    // 255 and 256 bytes stand on either side of the length limit for one name. The link has an
    // acceptable name and is refused for what it is: opening it would lead to /etc/passwd. The
    // name with a blank comes back after the loop, where the caller allows that character.
    const Case cases[] = {
        {"a plain name", profiles, QStringLiteral("home.tarvo2Preset"), real + QStringLiteral("/home.tarvo2Preset"), ""},
        {"through a linked folder", linkedFolder, QStringLiteral("a-b_c.1"), real + QStringLiteral("/a-b_c.1"), ""},
        {"a climb out", profiles, QStringLiteral("../Configuration/tarvo.conf"), {}, "not allowed"},
        {"the folder itself", profiles, QString(), {}, "empty"},
        {"dot", profiles, QStringLiteral("."), {}, "not a file name"},
        {"dot dot", profiles, QStringLiteral(".."), {}, "not a file name"},
        {"a slash", profiles, QStringLiteral("a/b"), {}, "not allowed"},
        {"a NUL", profiles, QStringLiteral("a") + QChar(0) + QStringLiteral("b"), {}, "not allowed"},
        {"a blank", profiles, QStringLiteral("my profile"), {}, "not allowed"},
        {"256 bytes", profiles, QString(256, QLatin1Char('a')), {}, "longer than 255"},
        {"255 bytes", profiles, QString(255, QLatin1Char('a')), real + QLatin1Char('/') + QString(255, QLatin1Char('a')), ""},
        {"a link in the folder", profiles, QStringLiteral("out.tarvo2Preset"), {}, "symbolic link"},
        {"a missing folder", root.path() + QStringLiteral("/none"), QStringLiteral("x"), {}, "does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        // None of the accepted names exists in the folder, so a path is also given for a file that
        // is still to be made.
        EXPECT_EQ(containedPath(c.folder, c.name, &error), c.expected);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
    // A caller may allow more characters.
    EXPECT_EQ(containedPath(profiles, QStringLiteral("my profile"), nullptr, QStringLiteral(" ")),
              real + QStringLiteral("/my profile"));
}

TEST(TakeStagedFile, TakesOnlyTheClientsOwnPlainFile)
{
    TestRoot root;
    const QString tmp = root.makeDir(QStringLiteral("/tmp"));
    // Files made here belong to this user. Passing me + 1 as the client gives the case of another
    // owner without a chown, which would need root.
    const uid_t me = ::geteuid();
    struct Case {
        const char *what;
        // Puts the thing under test at the path; the missing case does nothing.
        std::function<void(const QString &path)> make;
        uid_t client;
        bool taken;
        const char *reason;
    };
    // Returns a maker for a plain file with the given mode. The mode is set by chmod after the
    // write: the umask cannot change it then, and a 0400 file can still be filled first.
    auto plain = [](mode_t mode) {
        return [mode](const QString &path) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("staged");
            f.close();
            ::chmod(QFile::encodeName(path).constData(), mode);
        };
    };
    // 0664 and 0646 each add a single write bit to 0644, one for the group and one for others, so
    // the two checks are told apart.
    const Case cases[] = {
        {"the client's own", plain(0644), me, true, ""},
        {"read-only", plain(0400), me, true, ""},
        {"another user's", plain(0644), me + 1, false, "not by the client's user"},
        {"group-writable", plain(0664), me, false, "writable by others"},
        {"world-writable", plain(0646), me, false, "writable by others"},
        {"a symbolic link", [&](const QString &path) {
             // The target would be accepted if it were named directly, so only the link can be the
             // reason for the refusal.
             plain(0644)(tmp + QStringLiteral("/target"));
             ASSERT_TRUE(QFile::link(tmp + QStringLiteral("/target"), path));
         }, me, false, "symbolic link"},
        {"a hard link", [&](const QString &path) {
             plain(0644)(tmp + QStringLiteral("/other"));
             // The second name raises the file's link count to 2, the number in the message.
             // Through that other name the content could still be changed after the checks.
             ASSERT_EQ(::link(QFile::encodeName(tmp + QStringLiteral("/other")).constData(),
                              QFile::encodeName(path).constData()), 0);
         }, me, false, "2 links"},
        {"a FIFO", [](const QString &path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0); },
         me, false, "not a regular file"},
        {"over the cap", [](const QString &path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // One byte more than the cap of 16 passed below; the accepted files hold 6 bytes.
             f.write(QByteArray(17, 'x'));
         }, me, false, "larger than 16 bytes"},
        {"missing", [](const QString &) {}, me, false, "does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = tmp + QStringLiteral("/worldCIDR.plist");
        c.make(path);
        QString error;
        const std::optional<QByteArray> data = takeStagedFile(path, 16, c.client, &error);
        EXPECT_EQ(data.has_value(), c.taken) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        struct stat st {};
        // lstat looks at the name itself, so a symbolic link counts as left whatever its target
        // is.
        const bool left = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
        if (c.taken) {
            EXPECT_EQ(*data, QByteArray("staged"));
            // Taking a file also removes it from the client's folder, while a refused one stays
            // where it was.
            EXPECT_FALSE(left);
        } else {
            // Wrapped in std::string because comparing two char pointers would compare addresses,
            // not text.
            EXPECT_EQ(left, std::string(c.what) != "missing");
        }
        // The cases share these names, and link and mkfifo fail on a name that already exists.
        for (const char *name : {"/worldCIDR.plist", "/target", "/other"})
            QFile::remove(tmp + QLatin1String(name));
    }
}

TEST(StagingFolder, IsTheHelpersOwnAndIsMadeAgainOverAnythingElse)
{
    TestRoot root;
    // Without the slash that helperStagingFolder adds, since lstat on a name ending in one would
    // follow a link instead of reporting it.
    const QString folder = root.path() + QStringLiteral("/var/run/tarvoapp.pf.helper");
    EXPECT_EQ(helperStagingFolder(), folder + QLatin1Char('/'));
    const QString outside = root.writeFile(QStringLiteral("/outside/keep"), "keep");
    // Called again after each disturbance. It uses lstat, so a link to a good folder does not
    // pass, and the mask 07777 covers the setuid, setgid and sticky bits besides the permissions.
    auto check = [&] {
        QString error;
        ASSERT_TRUE(prepareStagingFolder(&error)) << error.toStdString();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    };
    check();
    // A file, a link and a folder open to others are all replaced; the
    // link's target is left alone.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // The check before left a folder here, which had to go first so that a plain file could take
    // its name.
    root.writeFile(QStringLiteral("/var/run/tarvoapp.pf.helper"), "file");
    check();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(QFileInfo(outside).absolutePath(), folder));
    check();
    // Removing through the link instead of removing the link itself would have deleted this file.
    EXPECT_EQ(readAll(outside), QByteArray("keep"));
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    // The folder is a real one with the right owner this time, and only its mode is wrong.
    check();

    // Tool inputs live there until they are used.
    QString path;
    {
        const std::optional<ToolInput> input = ToolInput::write("pipe 1 config bw 1Mbit/s\n");
        ASSERT_TRUE(input);
        // Copied out because the input removes its file at the end of this block, and the last
        // check needs the path after that.
        path = input->path();
        EXPECT_TRUE(path.startsWith(folder + QLatin1Char('/')));
        EXPECT_EQ(readAll(path), QByteArray("pipe 1 config bw 1Mbit/s\n"));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

// The hosts file is rewritten in place; a write that fails part way puts
// the content before back.
TEST(RewriteFileInPlace, WritesInPlaceAndPutsTheOldContentBackOnFailure)
{
    TestRoot root;
    const QString path = root.writeFile(QStringLiteral("/etc/hosts"), "127.0.0.1 localhost\n");
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    QString error;
    ASSERT_TRUE(rewriteFileInPlace(path, "10.0.0.1 nas\n", &error)) << error.toStdString();
    EXPECT_EQ(readAll(path), QByteArray("10.0.0.1 nas\n"));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // The same inode shows that the file was written over and not replaced by a rename, so other
    // hard links and open descriptors still see the current content.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tarvo-backup")));
    // Empty content is a valid request and has to cut the file to zero bytes, with nothing of the
    // longer text left.
    ASSERT_TRUE(rewriteFileInPlace(path, {}, &error));
    EXPECT_EQ(QFileInfo(path).size(), 0);
    // Gives the failing write below something to put back.
    ASSERT_TRUE(rewriteFileInPlace(path, "10.0.0.1 nas\n", &error));

    // Files may not grow past 4 KiB for a moment: the new text stops there.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error that the function can handle.
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges.
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Of the 65536 bytes, 4096 fit under the limit before the write fails, so the old text is
    // already overwritten by then. Putting back its 13 bytes stays well below the limit.
    const bool written = rewriteFileInPlace(path, QByteArray(64 * 1024, 'x'), &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handling apply to the whole process, so both are restored before the checks
    // below can write any output.
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot write ") + path)) << error.toStdString();
    EXPECT_EQ(readAll(path), QByteArray("10.0.0.1 nas\n"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tarvo-backup")));
}

} // namespace

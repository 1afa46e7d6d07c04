/*
 * Checks which folder userRuntimeFolder picks for different states of XDG_RUNTIME_DIR. Each case
 * gets a new TestRoot, may build a session folder or plant a link under it, sets the variable and
 * then asks for the folder. The answer must be the session's folder, a private fallback, or a
 * refusal with an error text.
 */
#include "platform/foundation/PrivateFolder.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserFolders.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(PrivateFolder, TheRuntimeFolderIsTheUsersAloneAndNeverALink)
{
    const testhelpers::ScopedEnvironment restore("XDG_RUNTIME_DIR", qgetenv("XDG_RUNTIME_DIR"));
    struct Case {
        const char *name;
        std::function<QByteArray(TestRoot &)> runtimeDir;   // empty: unset
        std::function<void(TestRoot &)> plant;
        bool session;    // the session's folder is taken
        bool fallback;   // else the folder in the user's temporary folder, when sound
    };
    // The explicit chmod gives the folder its exact mode whatever the umask is. An empty return
    // means the chown failed, which the loop's assertion reports.
    const auto folder = [](mode_t mode, uid_t owner) {
        return [mode, owner](TestRoot &root) {
            const QString path = root.makeDir(QStringLiteral("/run/user/x"));
            ::chmod(QFile::encodeName(path).constData(), mode);
            if (owner != ::geteuid() && ::lchown(QFile::encodeName(path).constData(), owner, owner) != 0)
                return QByteArray();
            return QFile::encodeName(path);
        };
    };
    // The link replaces the fallback's parent folder, not the fallback itself, so a check of the
    // last path component alone would miss it.
    const auto link = [](TestRoot &root) {
        const QString elsewhere = root.makeDir(QStringLiteral("/elsewhere"));
        root.makeDir(QStringLiteral("/var/folders"));
        QFile::link(elsewhere, sysPath(userTemporaryFolderPath(::geteuid())));
    };
    std::vector<Case> cases = {
        {"the session's own folder", folder(0700, ::geteuid()), {}, true, false},
        {"unset", {}, {}, false, true},
        {"open to the group", folder(0750, ::geteuid()), {}, false, true},
        {"open to everyone", folder(0777, ::geteuid()), {}, false, true},
        {"a relative path", [](TestRoot &) { return QByteArray("run/user"); }, {}, false, true},
        {"unset, and a link planted where the fallback goes", {}, link, false, false},
    };
    // Giving a folder to another uid needs root, so other users skip this case.
    if (::geteuid() == 0)
        cases.push_back({"another user's folder", folder(0700, 65534), {}, false, true});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot root;
        QByteArray session;
        if (c.runtimeDir) {
            session = c.runtimeDir(root);
            ASSERT_FALSE(session.isEmpty());
        }
        restore.set(session);
        if (c.plant)
            c.plant(root);
        QString error;
        const auto got = userRuntimeFolder(&error);
        const QString fallback = sysPath(userTemporaryFolderPath(::geteuid())) + QStringLiteral("/tarvo-runtime");
        if (c.session) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, QFile::decodeName(session));
        } else if (c.fallback) {
            ASSERT_TRUE(got) << qPrintable(error);
            EXPECT_EQ(*got, fallback);
            // lstat does not follow a link, so S_ISDIR fails if the fallback itself is one.
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(fallback).constData(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, ::geteuid());
        } else {
            EXPECT_FALSE(got);
            EXPECT_FALSE(error.isEmpty());
            // A refusal is not enough: nothing may have been created through the link before it.
            EXPECT_TRUE(QDir(sysPath(QStringLiteral("/elsewhere"))).isEmpty());
        }
    }
}

} // namespace

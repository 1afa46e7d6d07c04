/*
 * Checks how absolute system paths are redirected under a test root, and how program paths resolve
 * to a file in that root or on the host. Two tests hold a TestRoot while they call in; the other
 * runs with TARVO_ROOT unset and then set to "/".
 */
#include "platform/foundation/SysPath.h"

#include <QFile>
#include "platform/foundation/TestRoot.h"

#include <gtest/gtest.h>

TEST(SysPath, MapsUnderTheRoot)
{
    TestRoot root;
    const QString r = root.path();
    const struct {
        QString in, out;
    } cases[] = {
        {"/etc/tarvo/pf.conf", r + "/etc/tarvo/pf.conf"},
        {"/Library/Application Support/Tarvo/", r + "/Library/Application Support/Tarvo/"},
        {"/private/tmp/x", r + "/tmp/x"},
        {"/private/var/log/pf.db", r + "/var/log/pf.db"},
        {"/private/etc", r + "/etc"},
        {"/private/other", r + "/private/other"},
        {"/privatetmp", r + "/privatetmp"},
        {r + "/etc/hosts", r + "/etc/hosts"}, // already inside: not mapped twice
        {"relative/path", "relative/path"},
        {"/", r + "/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sysPath(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(systemRoot(), r);
}

TEST(SysPath, WithoutARootPathsStayButPrivateAliasesFold)
{
    qunsetenv("TARVO_ROOT");
    EXPECT_EQ(sysPath("/etc/tarvo/"), "/etc/tarvo/");
    EXPECT_EQ(sysPath("/private/tmp/a"), "/tmp/a");
    // A root of "/" counts as no root at all: /dev/pf comes back as it was, with no doubled slash.
    qputenv("TARVO_ROOT", "/");
    EXPECT_EQ(sysPath("/dev/pf"), "/dev/pf");
    qunsetenv("TARVO_ROOT");
}

TEST(SysPath, ProgramsResolveInsideTheRootOrOnTheHostButNeverWalkOut)
{
    TestRoot root;
    root.makeDir(QStringLiteral("/sbin"));
    QFile own(root.path() + QStringLiteral("/sbin/pfctl"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    own.close();
    QString error;
    EXPECT_EQ(resolveProgramPath(QStringLiteral("/sbin/pfctl"), &error), root.path() + QStringLiteral("/sbin/pfctl"));
    // Nothing was put at /bin/sh inside the root, so the host's path comes back.
    EXPECT_EQ(resolveProgramPath(QStringLiteral("/bin/sh"), &error), QStringLiteral("/bin/sh"));
    for (const char *bad : {"/../../../../bin/sh", "/sbin/../../bin/sh", "/sbin/..", "bin/sh", "sh", "./sh", ""}) {
        SCOPED_TRACE(bad);
        // Emptied for each path, so that a message left by the previous one cannot satisfy the
        // check below.
        error.clear();
        EXPECT_TRUE(resolveProgramPath(QString::fromLatin1(bad), &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
}

// PF tables fed from address lists: what a list file loads, with whose
// rights it is read, and the pfctl runs of loading, emptying and deleting,
// against a recording pfctl in a private root.
#include "RecordedRuns.h"
#include "helper/core/HelperFiles.h"
#include "helper/services/ListTables.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace listtables;

// Appends its arguments to <tool>.log, one run a line, '|' after each; the
// file after "-f" is copied to <tool>.input as the run sees it.
constexpr const char *kRecordingPfctl = R"SH(#!/bin/sh
for a in "$@"; do printf '%s|' "$a"; done >> "$0.log"
echo >> "$0.log"
prev=
for a in "$@"; do [ "$prev" = "-f" ] && cat "$a" > "$0.input"; prev=$a; done
echo "deleted \"1\""
printf 'no such\taddress\n' >&2
)SH";

// GoogleTest builds a new fixture for each test, so each one starts with its own root, its own
// recording pfctl and an empty log capture. No real table is touched.
class ListTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString pfctl = root.writeFile(QStringLiteral("/sbin/pfctl"), kRecordingPfctl);
        // The tool is run as a program, so the written script needs the execute bit; without it no
        // run would be recorded.
        QFile::setPermissions(pfctl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Hands over the runs since the last call and forgets them. That is why a test can check one
    // command, go on, and then compare the next result with that command alone.
    QList<QStringList> runs() const { return takeRecordedRuns(root.path() + QStringLiteral("/sbin/pfctl.log")); }
    // The marker text keeps "pfctl was never given a file" apart from "pfctl was given an empty
    // file", which is a real load that empties the table.
    QByteArray loadedInput() const
    {
        QFile f(root.path() + QStringLiteral("/sbin/pfctl.input"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no load)");
    }
    QStringList logged() const { return capture.logs(); }
    // The process's own ids, so files are read with the rights the test already has and most tests
    // run without root.
    ClientUser me() const { return {::geteuid(), ::getegid()}; }

    TestRoot root;
    testhelpers::PrintCapture capture;
};

TEST(ListTextAddresses, TakesTheFirstWholeAddressOfEachLine)
{
    struct Case {
        const char *what;
        QByteArray text;
        const char *loaded;
    };
    // Output lines end in LF whatever the input used, and a lone CR also ends a line. Leading
    // zeros are read as decimal: "010" becomes 10, not the 8 that an octal reading would give.
    const Case cases[] = {
        {"block, comment, host line, IPv6", "10.0.0.0/8\n# blocked hosts\nhost 192.168.1.10 gateway\nfe80::1\n",
         "10.0.0.0\n192.168.1.10\n"},
        {"an address inside a longer number", "300.1.1.1\n1.2.3.4.5\n1.2.3.4.\n.1.2.3.4\n1234.1.1.1\n", ""},
        {"a later whole address on the line", "300.1.1.1 then 8.8.8.8\n", "8.8.8.8\n"},
        {"one address without a line end", "192.0.2.1", "192.0.2.1\n"},
        {"CR LF ends", "192.0.2.1\r\n192.0.2.2\r\n", "192.0.2.1\n192.0.2.2\n"},
        {"mixed ends", "192.0.2.1\n192.0.2.2\r\n192.0.2.3\r192.0.2.4\n\r192.0.2.5", "192.0.2.1\n192.0.2.2\n192.0.2.3\n"
                                                                                  "192.0.2.4\n192.0.2.5\n"},
        {"only the first of two", "192.0.2.1 192.0.2.2\n", "192.0.2.1\n"},
        {"octets over 255", "256.1.1.1\n1.1.1.256\n255.255.255.255\n", "255.255.255.255\n"},
        {"leading zeros in plain decimal", "010.001.000.9\n", "10.1.0.9\n"},
        {"around punctuation", "[203.0.113.7]:443,x\n", "203.0.113.7\n"},
        {"a line end only", "\n", ""},
        {"no digits", "just words\n", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listTextAddresses(c.text), QByteArray(c.loaded)) << c.what;

    // A list saved as UTF-16 with its byte order mark.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    // In UTF-16 each of these characters takes two bytes, so a search over the raw bytes would
    // find zero bytes between the digits. The byte order mark is what tells the reader to decode
    // first.
    const QByteArray wide = utf16(QStringLiteral("a 198.51.100.4 b\r\n"));
    EXPECT_EQ(listTextAddresses(wide), QByteArray("198.51.100.4\n"));
}

// A load must tell a list that is meant to be empty from a file that is no list. Comments and
// blank lines alone empty the table; a file of no bytes, or one whose other lines hold no address,
// leaves it as it was. Otherwise a failed download, such as the error page here, would wipe a
// working table.
TEST_F(ListTablesTest, ListFilesLoadTheirAddressesOrChangeNothing)
{
    struct Case {
        const char *what;
        QByteArray text;
        const char *loaded;   // nullptr: no pfctl run
    };
    const Case cases[] = {
        {"four lines", "10.0.0.0/8\n# comment\nhost 192.168.1.10 gateway\nfe80::1\n", "10.0.0.0\n192.168.1.10\n"},
        {"lines without an address", "300.1.1.1\n", nullptr},
        {"an error page", "<html>\n<head><title>502 Bad Gateway</title></head>\n</html>\n", nullptr},
        {"comments and blank lines alone", "# nothing blocked now\n\n", ""},
        {"no line end", "192.0.2.1", "192.0.2.1\n"},
        {"an empty file", "", nullptr},
        {"a line end alone empties the table", "\n", ""},
        {"a zeroed file", QByteArray(64, '\0'), nullptr},
        {"another format", QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10), nullptr},
    };
    for (const Case &c : cases) {
        const QString path = root.writeFile(QStringLiteral("/Users/me/list.txt"), c.text);
        // Removes the previous case's copy, so loadedInput() cannot pass on old content if this
        // run loads nothing.
        QFile::remove(root.path() + QStringLiteral("/sbin/pfctl.input"));
        loadListFile(path, QStringLiteral("my_list"), me());
        const QList<QStringList> done = runs();
        if (!c.loaded) {
            EXPECT_TRUE(done.isEmpty()) << c.what;
            continue;
        }
        ASSERT_EQ(done.size(), 1) << c.what;
        // The command is "replace", so addresses absent from the new list leave the table in the
        // same step.
        const QStringList args = done.first();
        ASSERT_EQ(args.size(), 6) << c.what;
        EXPECT_EQ(args.mid(0, 5), (QStringList{"-t", "my_list", "-T", "replace", "-f"})) << c.what;
        // A fresh file in the private staging folder, gone after the load.
        EXPECT_TRUE(args[5].startsWith(helperStagingFolder())) << args[5].toStdString();
        EXPECT_FALSE(QFileInfo::exists(args[5])) << c.what;
        // The staged file is already gone here, so its content is checked through the copy the
        // recording pfctl made during the run.
        EXPECT_EQ(loadedInput(), QByteArray(c.loaded)) << c.what;
    }

    // The empty and damaged files above, a missing file and a folder change
    // nothing and say so.
    loadListFile(root.path() + QStringLiteral("/Users/me/none.txt"), QStringLiteral("my_list"), me());
    loadListFile(root.path() + QStringLiteral("/Users/me"), QStringLiteral("my_list"), me());
    EXPECT_TRUE(runs().isEmpty());
    // Five cases above have no load, and the missing file and the folder make seven. Loads that
    // went through must not log this line.
    EXPECT_EQ(logged().filter(QStringLiteral("table my_list left unchanged")).size(), 7) << logged().join('\n').toStdString();
}

// Each address is an argument of its own, with no shell between, and the anchor is named by "-a".
// The first check also takes the flush out of the record, so the second sees the delete alone.
TEST_F(ListTablesTest, EmptyingAndDeletingRunPfctlWithOneArgumentEach)
{
    emptyTable(QStringLiteral("my_list"));
    EXPECT_EQ(runs(), (QList<QStringList>{{"-t", "my_list", "-T", "flush"}}));

    removeAddresses(QStringLiteral("/tarvo.knocking"), QStringLiteral("authorized_ips"),
                    {QStringLiteral("192.0.2.1"), QStringLiteral("2001:db8::/32")});
    EXPECT_EQ(runs(), (QList<QStringList>{{"-a", "/tarvo.knocking", "-t", "authorized_ips", "-T", "delete",
                                           "192.0.2.1", "2001:db8::/32"}}));
    // The log holds what pfctl printed and what it complained of as a quoted pair. Quotes and line
    // ends are escaped, while the tab stays a real tab.
    EXPECT_TRUE(logged().contains(QStringLiteral("TARVO2: (\"deleted \\\"1\\\"\\n\", \"no such\taddress\\n\")")))
        << logged().join('\n').toStdString();

    // One bad element deletes nothing.
    for (const QVariantList &addresses :
         {QVariantList{QStringLiteral("192.0.2.1"), QStringLiteral("-Fa")}, QVariantList{QStringLiteral("10.0.0.1 10.0.0.2")},
          QVariantList{QStringLiteral("192.0.2.1"), qlonglong(3)}}) {
        // The whole list is checked before pfctl runs, so a good first address is not deleted when
        // a later one is bad. "-Fa" would be taken for an option, the second list hides two
        // addresses in one string, and the third holds a number instead of a string.
        removeAddresses(QStringLiteral("/tarvo.inbound"), QStringLiteral("bruteforce"), addresses);
        EXPECT_TRUE(runs().isEmpty());
    }
    EXPECT_EQ(logged().filter(QStringLiteral("nothing deleted from table bruteforce")).size(), 3);
}

// Each of the five operations has to refuse a bad name itself, so all are called with every name.
// The record is checked after each name, which shows in the failure text which one got through.
TEST_F(ListTablesTest, TableNamesThatAreNoPFTableNameAreRefused)
{
    const QString path = root.writeFile(QStringLiteral("/Users/me/list.txt"), "192.0.2.1\n");
    for (const QString &table : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                                 QStringLiteral("with blank"), QString(32, QLatin1Char('t'))}) {
        loadListFile(path, table, me());
        emptyTable(table);
        removeAddresses(QStringLiteral("/tarvo.inbound"), table, {QStringLiteral("192.0.2.1")});
        installListJob(table, ::geteuid());
        removeListJob(table);
        EXPECT_TRUE(runs().isEmpty()) << table.toStdString();
    }
    // PF keeps a table name in 32 bytes including the closing zero, so 31 characters are the
    // longest name and 32 are refused above.
    EXPECT_TRUE(isListTableName(QString(31, QLatin1Char('t'))));
    EXPECT_TRUE(isListTableName(QStringLiteral("a.b-c_d")));
}

TEST_F(ListTablesTest, FilesAreReadWithTheUsersRights)
{
    // A FIFO is not read (and does not block); nor is a file over the limit.
    const QString fifo = root.path() + QStringLiteral("/fifo");
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QString error;
    EXPECT_FALSE(readFileAsUser(fifo, me(), 1024, &error));
    EXPECT_EQ(error, QStringLiteral("not a regular file"));
    const QString big = root.writeFile(QStringLiteral("/big"), QByteArray(40000, 'x'));
    // The limit is inclusive: 40000 bytes are refused at 39999 and read in full at 40000. A file
    // that is too long is refused, not cut, since a shortened list would silently lose addresses.
    EXPECT_FALSE(readFileAsUser(big, me(), 39999, &error));
    EXPECT_EQ(readFileAsUser(big, me(), 40000, &error), QByteArray(40000, 'x'));

    if (::geteuid() != 0)
        GTEST_SKIP() << "taking another user's rights needs root";
    constexpr uid_t kNobody = 65534;
    // The root and a folder in it that everybody may pass through.
    const QString open = root.makeDir(QStringLiteral("/Users/shared"));
    // If a folder on the way were closed, the refusal below would say nothing about the file's own
    // mode, and nobody's own file could not be read either.
    for (const QString &folder : {root.path(), root.path() + QStringLiteral("/Users"), open})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    // Writes the file as root, then hands it to the owner, whose number also serves as the group.
    // Mode 0600 leaves the owner as the only ordinary user who can read it.
    auto file = [&](const char *name, uid_t owner) {
        const QString path = open + QLatin1Char('/') + QString::fromLatin1(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("192.0.2.77\n");
        f.close();
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    };
    const QString roots = file("roots.txt", 0);
    const QString nobodys = file("nobodys.txt", kNobody);
    EXPECT_FALSE(readFileAsUser(roots, {kNobody, kNobody}, 1024, &error));
    // The exact error shows that the rights were the obstacle, not a wrong path.
    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(EACCES)));
    EXPECT_EQ(readFileAsUser(nobodys, {kNobody, kNobody}, 1024), QByteArray("192.0.2.77\n"));

    // A user of the root alone reads by the groups the root's own files
    // give it, as every other part of the suite reads that user.
    constexpr uid_t kRootsUser = 64321;
    constexpr gid_t kListGroup = 64000;
    // The user's own group is 64321; membership in 64000 stands only in the group file. ClientUser
    // carries just one group, so the reader has to look up the others for the read below to
    // succeed.
    root.writeFile(QStringLiteral("/etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n"
                                                  "applylists:x:64321:64321::/Users/applylists:/bin/sh\n");
    root.writeFile(QStringLiteral("/etc/group"), "lists:x:64000:applylists\n");
    for (const QString &name : {QStringLiteral("/etc"), QStringLiteral("/etc/passwd"), QStringLiteral("/etc/group")})
        ASSERT_EQ(::chmod(QFile::encodeName(root.path() + name).constData(), name == QLatin1String("/etc") ? 0755 : 0644), 0);
    const QString grouped = file("grouped.txt", 0);
    // The file belongs to root and mode 0640 gives others nothing, so group 64000 is the only way
    // in. The refusal of nobody below confirms it.
    ASSERT_EQ(::chown(QFile::encodeName(grouped).constData(), 0, kListGroup), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(grouped).constData(), 0640), 0);
    EXPECT_EQ(readFileAsUser(grouped, {kRootsUser, kRootsUser}, 1024, &error), QByteArray("192.0.2.77\n"))
        << error.toStdString();
    EXPECT_FALSE(readFileAsUser(grouped, {kNobody, kNobody}, 1024));

    // Through the load: the file the client cannot read changes nothing.
    loadListFile(roots, QStringLiteral("my_list"), {kNobody, kNobody});
    EXPECT_TRUE(runs().isEmpty());
    loadListFile(nobodys, QStringLiteral("my_list"), {kNobody, kNobody});
    EXPECT_EQ(runs().size(), 1);
    EXPECT_EQ(loadedInput(), QByteArray("192.0.2.77\n"));
}

} // namespace

/*
 * Checks how hosts file text becomes records, how lines are added and removed, and how
 * switched-off records are stored outside the file. Parsing yields the records of the text
 * followed by the switched-off ones handed in, while adding and removing work on the text itself
 * and return a new one. The fixture collects printed messages in one shared list, which is emptied
 * before each test, so a test can compare the complete output.
 */
#include "model/TRVHostsRecord.h"
#include "platform/foundation/SystemLog.h"

#include <gtest/gtest.h>

namespace {

QStringList printed;
void capturePrinted(int, const QString &message, bool isPrint)
{
    // Other log messages also reach the sink; only printed ones are kept, so that the exact
    // comparisons below are not disturbed.
    if (isPrint)
        printed << message;
}

class HostsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        printed.clear();
        setLogSink(capturePrinted);
    }
    // The sink is global and would otherwise go on collecting messages from tests outside this
    // fixture.
    void TearDown() override { setLogSink(nullptr); }
};

TEST_F(HostsFile, SystemEntriesAreHardcoded)
{
    const QString text = "##\n# Host Database\n##\n127.0.0.1\tlocalhost\n255.255.255.255\tbroadcasthost\n"
                         "::1             localhost\n";
    const QList<TRVHostsRecord::Ptr> records = parseHostsRecords(text, {});
    ASSERT_EQ(records.size(), 3);
    for (const auto &r : records) {
        EXPECT_TRUE(r->hardcoded) << r->address.toStdString();
        EXPECT_TRUE(r->enabled);
    }
    EXPECT_EQ(records[2]->filestring, "::1             localhost");
    // Address and name decide together: a loopback address with another name is an ordinary
    // record, and so is localhost on fe80::1%lo0.
    EXPECT_FALSE(TRVHostsRecord::make("127.0.0.1", "myhost", "")->hardcoded);
    EXPECT_FALSE(TRVHostsRecord::make("fe80::1%lo0", "localhost", "")->hardcoded);
    EXPECT_TRUE(printed.isEmpty());
}

TEST_F(HostsFile, LinesAreReadWordByWord)
{
    const QString text = "10.0.0.1   server    # the file server\n"
                         "\t\n"
                         "10.0.0.9\n"
                         "    \n"
                         " # indented\n"
                         "10.0.0.2 a b c\r\n";
    const TRVHostsRecord::Ptr off = TRVHostsRecord::fromDictionary({{"address", "10.0.0.3"}, {"hostname", "old"}});
    ASSERT_TRUE(off);
    const QList<TRVHostsRecord::Ptr> records = parseHostsRecords(text, {off});
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[0]->hostname, "server");
    EXPECT_EQ(records[0]->filestring, "10.0.0.1   server    # the file server");
    EXPECT_EQ(records[1]->address, "#");
    EXPECT_EQ(records[1]->hostname, "indented") << "only a # in the first column is a comment";
    EXPECT_EQ(records[2]->hostname, "a");
    // Lines are split at the line feed only, so the carriage return stays in the kept file line.
    // Of the names a, b and c only the first becomes the hostname.
    EXPECT_EQ(records[2]->filestring, "10.0.0.2 a b c\r");
    // The switched-off record comes after those from the text and is the very object passed in,
    // not a copy.
    EXPECT_EQ(records[3], off);
    // A lone tab and an address without a name are reported, while the line of four spaces is
    // passed over silently.
    EXPECT_EQ(printed, QStringList({"error, invalid record: <<<\t>>>", "error, invalid record: <<<10.0.0.9>>>"}));
}

TEST_F(HostsFile, AppendingAndRemovingLines)
{
    // The added line brings its own leading line break, so it never runs into existing text; a
    // text that already ends in one gets an empty line between.
    EXPECT_EQ(appendHostsRecordLine("", "10.0.0.1", "a"), "\n10.0.0.1 a");
    EXPECT_EQ(appendHostsRecordLine("x\n", "10.0.0.1", "a"), "x\n\n10.0.0.1 a");

    const QString text = "127.0.0.1 localhost\n10.0.0.1 a b\n10.0.0.2 c\n10.0.0.1 a b\n10.0.0.1  a";
    const QList<TRVHostsRecord::Ptr> records = parseHostsRecords(text, {});
    ASSERT_EQ(records.size(), 5);
    // Removing one record takes every identical line with it, but not a line
    // that only differs in spacing, and never a hard-coded one.
    EXPECT_EQ(removeRecordsFromHostsFile(text, {records[1], records[0]}), "127.0.0.1 localhost\n10.0.0.2 c\n10.0.0.1  a");
    EXPECT_TRUE(*records[1] == *records[4]) << "equality ignores the file line";
    EXPECT_FALSE(*records[1] == *records[2]);
}

TEST_F(HostsFile, TextsAHostsFileCannotHoldAreNeverWritten)
{
    // Each pair would damage the line format: a line break starts a second record, a space or tab
    // a second name, and a "#" a comment. A zone after "%" must not be empty, contain a space or
    // follow an IPv4 address. Adding a line and reading a dictionary both have to refuse them.
    const struct {
        const char *address, *hostname;
    } bad[] = {
        {"10.0.0.1", "a\n10.0.0.2 evil"}, {"10.0.0.1\n", "a"},     {"10.0.0.1", "a b"},   {"10.0.0.1", "a#b"},
        {"10.0.0.1", ""},                 {"", "a"},               {"10.0.0.1 ", "a"},    {"example.com", "a"},
        {"10.0.0.1", "a\tb"},             {"fe80::1%", "a"},       {"10.0.0.1%en0", "a"}, {"10.0.0.1", "a\rb"},
        {"fe80::1%en 0", "a"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(std::string(b.address) + " / " + b.hostname);
        EXPECT_FALSE(appendHostsRecordLine("x", b.address, b.hostname));
        EXPECT_FALSE(TRVHostsRecord::fromDictionary({{"address", b.address}, {"hostname", b.hostname}}));
    }
    EXPECT_EQ(appendHostsRecordLine("", "fe80::1%lo0", "my-host.local"), "\nfe80::1%lo0 my-host.local");
    EXPECT_FALSE(TRVHostsRecord::fromDictionary({{"address", qlonglong(1)}, {"hostname", "a"}}));
}

TEST_F(HostsFile, SwitchedOffRecordsKeepAddressAndFirstName)
{
    const TRVHostsRecord::Ptr r = TRVHostsRecord::make("10.0.0.1", "a", "10.0.0.1   a  b");
    const QVariantMap d = r->toDictionary();
    EXPECT_EQ(d, (QVariantMap{{"tarvoClassName", "TRVHostRecord"}, {"address", "10.0.0.1"}, {"hostname", "a"}}));
    const TRVHostsRecord::Ptr back = TRVHostsRecord::fromDictionary(d);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->filestring, "10.0.0.1 a");
    EXPECT_FALSE(back->enabled || back->hardcoded);
    EXPECT_EQ(back->color, kDisabledHostsRecordColour);
    back->setRecordStatus();
    EXPECT_EQ(printed, QStringList{"setting enabled = false for record 10.0.0.1 a"});
}

} // namespace

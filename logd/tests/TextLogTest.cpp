/*
 * Feeds built pflog packets through a capture into the text log and checks the lines, the elapsed
 * times, the rotation and the file's permissions. Each test makes a TextLog with a start time, and
 * handle() passes packets to it with an explicit arrival time, so the elapsed part of a line is
 * predictable. Files lie under a temporary root, and printed lines are caught because the log
 * prints what it writes.
 */
#include "logd/PflogDecoder.h"
#include "PflogPacketBuilder.h"
#include "logd/TextLog.h"
#include "model/logdb/LogDatabase.h"
#include "logd/pflogger.h"

#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

timeval at(time_t sec, suseconds_t usec)
{
    return timeval{sec, usec};
}

// A file that cannot be opened reads as empty, so a test for absence has to ask QFile::exists()
// instead.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Pins the time zone to UTC for the length of a test, since the lines carry local times; the print
// capture lives as long as the test does.
class TextLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        root.makeDir(QStringLiteral("/var/log"));
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }
    TextLog::Options options(bool enabled, qint64 maxBytes = 50LL * 1024 * 1024)
    {
        return {root.path() + QStringLiteral("/var/log/pf.log"), enabled, maxBytes, "host"};
    }
    // Hands the packet to a capture that writes only the text log.
    void handle(TextLog &log, const PflogPacket &packet, timeval now)
    {
        // The capture is new for every packet, so whatever has to last from one packet to the
        // next, such as the time of the previous one, must be held by the TextLog.
        pflogger capture({nullptr, {}, &log});
        const QByteArray bytes = packet.bytes();
        capture.handlePacket(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), now);
    }
    TestRoot root;
    testhelpers::PrintCapture printed;
};

} // namespace

TEST_F(TextLogTest, GoldenLine)
{
    // 13 December, 15:04:05 UTC; the previous packet 1.25 s earlier.
    const time_t now = 1765638245;
    // The start time serves as the previous packet's time: (now - 2) + 0.75 s lies 1.25 s before
    // now, which gives 00:00:01.250000.
    TextLog log(options(true), at(now - 2, 750000));
    PflogPacket p;
    p.subrulenr = 0xFFFFFFFFu;
    handle(log, p, at(now, 0));
    const QByteArray line = "12 13 15:04:05 host pf 00:00:01.250000 rule 12/0(match): block in on en0: "
                            "192.0.2.7.51000 > 198.51.100.2.22: tcp\n";
    EXPECT_EQ(readAll(options(true).path), line);
    ASSERT_EQ(printed.prints().size(), 1);
    EXPECT_EQ(printed.prints().first(), QString::fromLatin1(line));
}

TEST_F(TextLogTest, ElapsedTimes)
{
    // 850000 - 950000 microseconds is negative, so one second is borrowed: 1850000 - 950000 =
    // 900000, and the seconds go from 1 to 0.
    EXPECT_EQ(TextLog::elapsedText(at(100, 950000), at(101, 850000)), "00:00:00.900000 ") << "one second borrowed";
    EXPECT_EQ(TextLog::elapsedText(at(0, 0), at(3 * 3600 + 4 * 60 + 5, 42)), "03:04:05.000042 ");
    // Whole days are dropped: 25 hours read as 01.
    EXPECT_EQ(TextLog::elapsedText(at(0, 0), at(25 * 3600, 0)), "01:00:00.000000 ");
}

TEST_F(TextLogTest, IcmpAndIpv6Lines)
{
    TextLog log(options(true), at(1000, 0));
    PflogPacket icmp;
    icmp.protocol = 1;
    handle(log, icmp, at(1000, 0));
    PflogPacket v6;
    v6.ipVersion = 6;
    v6.protocol = 17;
    v6.src = "2001:db8::7";
    v6.dst = "2001:db8::2";
    v6.sport = 5353;
    v6.dport = 53;
    handle(log, v6, at(1000, 0));
    const QList<QByteArray> lines = readAll(options(true).path).split('\n');
    // The text after the last newline is an empty piece, so two lines split into three; the check
    // guards the two indexes used below.
    ASSERT_GE(lines.size(), 2);
    // ICMP has no ports, yet the line keeps the address.port form with 0 for both.
    EXPECT_TRUE(lines[0].endsWith("on en0: 192.0.2.7.0 > 198.51.100.2.0: icmp")) << lines[0].constData();
    EXPECT_TRUE(lines[1].endsWith("on en0: 2001:db8::7.5353 > 2001:db8::2.53: udp")) << lines[1].constData();
}

TEST_F(TextLogTest, OffWritesAndPrintsNothing)
{
    TextLog log(options(false), at(1000, 0));
    handle(log, PflogPacket(), at(1001, 0));
    EXPECT_FALSE(QFile::exists(options(false).path));
    EXPECT_TRUE(printed.prints().isEmpty());
}

TEST_F(TextLogTest, RotatesAtTheCapAndRecreatesAMovedFile)
{
    // A line like the one in GoldenLine is 113 bytes: two make 226, a third would make 339 and
    // pass the cap of 300, so five packets are enough to force a rotation.
    const TextLog::Options o = options(true, 300);
    TextLog log(o, at(1000, 0));
    for (int i = 0; i < 5; ++i)
        handle(log, PflogPacket(), at(1000 + i, 0));
    const qint64 size = QFileInfo(o.path).size();
    EXPECT_GT(size, 0);
    EXPECT_LE(size, 300);
    const qint64 rotated = QFileInfo(o.path + ".1").size();
    EXPECT_GT(rotated, 0);
    EXPECT_LE(rotated, 300);

    // The same TextLog stays in use after the removal. One that simply went on writing to its open
    // file would put the line where no path leads.
    QFile::remove(o.path);
    handle(log, PflogPacket(), at(2000, 0));
    EXPECT_TRUE(QFile::exists(o.path)) << "the next packet recreates a removed file";
}

TEST_F(TextLogTest, TheFileAndItsRotatedCopyAreKeptAsTheDatabaseIs)
{
    const QString database = root.path() + QStringLiteral("/var/log/pf.db");
    ASSERT_TRUE(prepareLogDatabaseFile(database));
    struct stat db{};
    ASSERT_EQ(stat(QFile::encodeName(database).constData(), &db), 0);

    // An open mask, and a file an older daemon made readable by everyone.
    const mode_t mask = umask(0);
    const TextLog::Options o = options(true, 300);
    root.writeFile(QStringLiteral("/var/log/pf.log"), QByteArray());
    // Starting from mode 0644 shows that an existing file is tightened too, not just one the log
    // creates itself.
    chmod(QFile::encodeName(o.path).constData(), 0644);
    TextLog log(o, at(1000, 0));
    for (int i = 0; i < 5; ++i)
        handle(log, PflogPacket(), at(1000 + i, 0));
    // The mask belongs to the whole process, so it is put back before the assertions below, which
    // may leave the test early.
    umask(mask);

    for (const QString &path : {o.path, o.path + QStringLiteral(".1")}) {
        SCOPED_TRACE(path.toStdString());
        struct stat st{};
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
        // 07777 keeps the permission, set-id and sticky bits and drops the file type.
        EXPECT_EQ(st.st_mode & 07777, db.st_mode & 07777);
        EXPECT_EQ(st.st_uid, db.st_uid);
        EXPECT_EQ(st.st_gid, db.st_gid);
    }
}

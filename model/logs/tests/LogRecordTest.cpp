/*
 * Checks how log rows become TRVLog records and how reverse lookups change those records later.
 * Records share an environment that points at the fixture's own tables for port names, cached uid
 * names and listed users, so a test can fill a table and see its effect. The same row is turned
 * into a record from its dictionary and from compact values, and both must agree. The lookup tests
 * put in queries that are answered by hand, while time-outs come from real timers and need the
 * event loop to run. Two smaller tests cover reading an epoch from text and telling numeric
 * addresses from names.
 */
#include "model/logdb/LogRows.h"
#include "model/logs/TRVLog.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/system/TRVSystemUser.h"

#include <QCoreApplication>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

using testhelpers::waitUntil;

// The defaults show both port cases: "22" is in the fixture's port table, "0" is not.
QVariantMap row(const QString &uid, const QString &action = QStringLiteral("pass"),
                const QString &direction = QStringLiteral("in"))
{
    return {{"date", "2024/03/01 10:00:00"}, {"epoch", "1709287200.25"}, {"uid", uid},
            {"rule", "12.tarvo.inbound.3/"}, {"action", action}, {"direction", direction},
            {"interface", "en0"}, {"srcip", "192.0.2.7"}, {"srcport", "22"}, {"dstip", "2001:db8::2"},
            {"dstport", "0"}, {"proto", "tcp"}};
}

// The tables a reader gives its records.
class LogRecordTest : public ::testing::Test {
protected:
    // The environment gets plain pointers to the fixture's members, so changes a test makes to
    // them later are seen by its records. getuser notes the uids it is asked for and gives an
    // empty name for one without an account.
    void SetUp() override
    {
        environment->portNames = &ports;
        environment->uidNameCache = &cache;
        environment->systemUsers = &users;
        environment->getuser = [this](quint32 uid) {
            asked.append(uid);
            return accounts.value(uid);
        };
    }

    QHash<QString, QString> ports{{"22", "ssh"}};
    QHash<qlonglong, QString> cache;
    QHash<quint32, QString> accounts{{1234, "_daemonuser"}};
    QList<quint32> asked;

    QList<std::shared_ptr<TRVSystemUser>> users;
    // Declared after the tables it points to, so the fixture releases it before they are
    // destroyed.
    const std::shared_ptr<TRVLog::Environment> environment = std::make_shared<TRVLog::Environment>();
};

TEST_F(LogRecordTest, RowsBecomeRecords)
{
    auto person = std::make_shared<TRVSystemUser>();
    person->posixName = "anna";
    person->posixID = 501;
    person->picturePath = "/Users/anna/picture.png";
    // A listed user without a picture must get the general icon "NSUser".
    auto noPicture = std::make_shared<TRVSystemUser>();
    noPicture->posixName = "ben";
    noPicture->posixID = 502;
    users = {person, noPicture};

    struct Case {
        QString uid, action, direction;
        QString username, usericon, arrow;
    };
    // The uid -2 and its unsigned form 4294967294 name the same user, while 4294967296 no longer
    // fits 32 bits and gives none. For the arrow, "scrub" counts as a pass, and only "block" picks
    // the blocked images.
    const Case cases[] = {
        {"", "pass", "in", "", "", "action_passdn"},
        {"-2", "block", "out", "nobody", "NSUser", "blockedup"},
        {"-1", "block", "in", "nobody", "NSUser", "blockeddown"},
        {"4294967294", "scrub", "out", "nobody", "NSUser", "action_passup"},
        {"501", "pass", "out", "anna", "/Users/anna/picture.png", "action_passup"},
        {"502", "pass", "in", "ben", "NSUser", "action_passdn"},
        {"1234", "pass", "in", "_daemonuser", "NSUser", "action_passdn"},
        {"777", "pass", "in", "", "NSUser", "action_passdn"},   // no account at all
        // Not from the database: no user.
        {"abc", "pass", "in", "", "", "action_passdn"},
        {"-3", "pass", "in", "", "", "action_passdn"},
        {"4294967296", "pass", "in", "", "", "action_passdn"},
        {"12.5", "pass", "in", "", "", "action_passdn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid.toStdString() + " " + c.action.toStdString() + " " + c.direction.toStdString());
        const auto log = TRVLog::create(row(c.uid, c.action, c.direction), environment);
        EXPECT_EQ(log->uid, c.uid);
        EXPECT_EQ(log->username, c.username);
        EXPECT_EQ(log->usericon, c.usericon);
        EXPECT_EQ(log->imageActionDirection, c.arrow);
    }
    // Names of accounts that are not listed are asked once and kept.
    TRVLog::create(row("1234"), environment);
    // 1234 was used by two records but asked for once, and so was 777, which has no account. The
    // exact list also shows that nobody's uids, the listed users and the malformed texts never
    // reach getuser.
    EXPECT_EQ(asked, (QList<quint32>{1234, 777}));
    EXPECT_EQ(cache.value(777), QString());

    const auto log = TRVLog::create(row("501"), environment);
    EXPECT_EQ(log->date, "2024/03/01 10:00:00");
    EXPECT_DOUBLE_EQ(log->epoch, 1709287200.25);
    EXPECT_EQ(log->addresssrcip, "192.0.2.7");
    EXPECT_EQ(log->addressdstip, "2001:db8::2");
    EXPECT_EQ(log->srcportname, "ssh");
    // The port "0" has no entry in the table, so its name stays empty.
    EXPECT_EQ(log->dstportname, "");
    EXPECT_EQ(log->proto, "tcp");
    EXPECT_EQ(log->rule, "12.tarvo.inbound.3/");
    EXPECT_FALSE(log->hasBeenReversed);

    // Missing keys read as empty texts, an epoch that is no number as 0.
    const auto sparse = TRVLog::create({{"epoch", "soon"}, {"srcport", "22"}}, environment);
    EXPECT_EQ(sparse->epoch, 0);
    EXPECT_EQ(sparse->date, "");
    EXPECT_EQ(sparse->srcportname, "ssh");
    EXPECT_EQ(sparse->username, "");
    // "inf" can be read as a number but is not finite, so it gives 0 as well.
    EXPECT_EQ(TRVLog::create({{"epoch", "inf"}}, environment)->epoch, 0);
}

// Each record reads the environment its reader made it in: two readers side
// by side keep their own tables, and a record made in none reads no table.
TEST_F(LogRecordTest, EachRecordReadsItsOwnEnvironment)
{
    // The copy keeps the same users and the same getuser, and just the two tables set below
    // differ. A uid asked for on behalf of either record would therefore show up in asked.
    auto other = std::make_shared<TRVLog::Environment>(*environment);
    QHash<QString, QString> otherPorts{{"22", "secure-shell"}};
    QHash<qlonglong, QString> otherCache{{1234, "cached"}};
    other->portNames = &otherPorts;
    other->uidNameCache = &otherCache;
    const auto mine = TRVLog::create(row("1234"), environment);
    const auto theirs = TRVLog::create(row("1234"), other);
    EXPECT_EQ(mine->srcportname, "ssh");
    EXPECT_EQ(theirs->srcportname, "secure-shell");
    EXPECT_EQ(mine->username, "_daemonuser");
    EXPECT_EQ(theirs->username, "cached");
    // The second record found 1234 in its own cache, so the single question came from the first.
    EXPECT_EQ(asked, QList<quint32>{1234});
    EXPECT_EQ(cache.value(1234), "_daemonuser");
    // The name found for the first record was not written into the other cache.
    EXPECT_EQ(otherCache.size(), 1);

    const auto bare = TRVLog::create(row(""), nullptr);
    EXPECT_EQ(bare->srcportname, "");
    EXPECT_EQ(bare->username, "");
}

// An answer keeps its rows compact; each row must still give the
// dictionary the statement gives for it on its own, and the record built
// from its values must be the one built from that dictionary. The rows
// cover texts that are NULL, empty, repeated, of another length, not ASCII,
// and numbers at their edges or stored as texts.
TEST_F(LogRecordTest, AnswersGiveEachRowsDictionaryAndRecord)
{
    // One listed user, so the rows below reach a name in different ways: 501 through this list,
    // 1234 through getuser, and 777 through neither.
    auto person = std::make_shared<TRVSystemUser>();
    person->posixName = "anna";
    person->posixID = 501;
    person->picturePath = "/Users/anna/picture.png";
    users = {person};

    const char *rows[] = {
        "1709287200.25, 501, 'r/', 'pass', 'in', 'en0', '192.0.2.1', 22, '2001:db8::2', 0, 'tcp'",
        "1709287200.75, 501, 'r/', 'pass', 'in', 'en0', '192.0.2.10', 22, '2001:db8::2', 0, 'tcp'",
        "1709287201, 2147483647, 'r/', 'block', 'out', 'en0', '192.0.2.1', 51000, '2001:db8::2', 443, 'tcp'",
        "-86400.5, 4294967294, '', '', NULL, 'en0', NULL, -1, '', 2147483648, 'udp'",
        "0.001, -1, NULL, '', '', 'en0', '', 65535, NULL, 22, 'udp'",
        "'soon', 'abc', 'règle/é', 'pass', 'in', 'bridge0', 'fe80::1%en0', '80', '198.51.100.2', 443.7, 'icmp'",
        "9e999, 1234, 'règle/é', 'pass', 'in', 'bridge0', 'fe80::1%en0', NULL, '198.51.100.2', 'x', ''",
        "4102444800.125, 0, 'r/', 'scrub', 'out', 'en0', '192.0.2.1', 0, '198.51.100.2', 22, 'tcp'",
        "2147483648.5, 777, 'r/', 'scrub', 'out', 'en0', '192.0.2.1', 0, '198.51.100.2', 22, 'tcp'",
    };
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Closed after the statements below are finalized.
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> closer(db, sqlite3_close);
    // The twelve columns without their types or constraints, so that any
    // value can stand in them.
    ASSERT_TRUE(runLogStatement(db, "CREATE TABLE LOGS (ID INTEGER PRIMARY KEY, EPOCH, UID, RULE, ACTION, DIRECTION,"
                                    " INTERFACE, SRCIP, SRCPORT, DSTIP, DSTPORT, PROTO)"));
    for (const char *row : rows)
        ASSERT_TRUE(runLogStatement(db, (QByteArray("INSERT INTO LOGS VALUES (NULL, ") + row + ")").constData()));

    // The order by ID is the order of insertion, so the same index means the same row in rows,
    // answer, dictionaries and expected.
    const char *select = "SELECT * FROM LOGS ORDER BY ID";
    LogStatement compact(db, select);
    const LogRows answer = LogRows::read(compact.get());
    const QVariantList dictionaries = answer;
    // A second statement over the same rows steps on its own and gives the reference dictionaries
    // one row at a time.
    LogStatement each(db, select);
    QList<QVariantMap> expected;
    while (sqlite3_step(each.get()) == SQLITE_ROW)
        expected.append(logRowDictionary(each.get()));
    ASSERT_EQ(expected.size(), qsizetype(std::size(rows)));
    ASSERT_EQ(answer.size(), expected.size());
    ASSERT_EQ(dictionaries.size(), expected.size());

    // Gathers the record's texts in one list, so a single comparison covers them and a failure
    // prints both lists. The epoch is left out and compared by its bits below.
    const auto fields = [](const TRVLog &log) {
        return QStringList{log.date, log.uid, log.username, log.usericon, log.rule, log.action, log.direction,
                           log.interface, log.imageActionDirection, log.srcip, log.addresssrcip, log.srcport,
                           log.srcportname, log.dstip, log.addressdstip, log.dstport, log.dstportname, log.proto};
    };
    // One object serves all the rows, so a text wrongly carried over from the row before would
    // show as a difference.
    LogRowTexts texts;
    for (qsizetype i = 0; i < answer.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        const QVariantMap dictionary = dictionaries[i].toMap();
        EXPECT_EQ(dictionary, expected[i]);
        ASSERT_EQ(dictionary.keys(), expected[i].keys());
        // A null QString equals an empty one, so the map comparison above cannot tell NULL from
        // ''. This loop checks that difference key by key.
        for (auto it = expected[i].cbegin(); it != expected[i].cend(); ++it)
            EXPECT_EQ(dictionary.value(it.key()).toString().isNull(), it->toString().isNull()) << it.key().toStdString();

        const auto fromValues = TRVLog::create(answer.values(i), texts, environment);
        const auto fromDictionary = TRVLog::create(expected[i], environment);
        EXPECT_EQ(fields(*fromValues), fields(*fromDictionary));
        // Comparing bits also tells -0 from 0, which == does not.
        EXPECT_EQ(std::bit_cast<quint64>(fromValues->epoch), std::bit_cast<quint64>(fromDictionary->epoch));
    }
    // 4294967294 reads as -2 in signed 32 bits.
    EXPECT_EQ(expected[3].value("uid"), "-2");
    EXPECT_EQ(expected[6].value("epoch"), "inf");
}

// The epoch is read from its text without QString's conversions; every
// text reads as QString::toDouble() reads it, and what is no finite number
// as 0.
TEST(LogRecordEpoch, ReadAsTheTextsNumber)
{
    // Besides plain epochs, the list holds the largest finite double, the smallest values above
    // zero, blanks at either end, signs, a missing digit before or after the point, digits that
    // are not ASCII, and a fraction far longer than a double can hold.
    const char *const texts[] = {"1709287200.25", "1709287201.0", "0.001", "-86400.5", "4102444800.125", "1e3",
                                 "1.7976931348623157e308", "4.9e-324", "2.2250738585072014e-308", " 12.5",
                                 "12.5 ", "+7", "-0", ".5", "5.", "inf", "-inf", "nan", "9e999", "soon", "",
                                 "0x10", "1,5", "12.5.1", "١٢", "1709287200.2500000000000000000000000000000000000001"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const QString value = QString::fromUtf8(text);
        bool ok = false;
        const double read = value.toDouble(&ok);
        // A text that does not convert and one that converts to infinity or NaN both count as 0.
        // For example, "soon" fails the first condition and "inf" the second.
        const double expected = ok && std::isfinite(read) ? read : 0;
        // Bits are compared so that "-0" must keep its sign; with == a plain 0 would pass too.
        EXPECT_EQ(std::bit_cast<quint64>(TRVLog::epochFromText(value)), std::bit_cast<quint64>(expected));
    }
}

TEST(NumericSocketAddress, OnlyNumericAddresses)
{
    const auto v4 = numericSocketAddress("192.0.2.1");
    ASSERT_TRUE(v4);
    // The returned bytes start with a sockaddr, whose family tells IPv4 from IPv6.
    EXPECT_EQ(reinterpret_cast<const sockaddr *>(v4->constData())->sa_family, AF_INET);
    const auto v6 = numericSocketAddress("2001:db8::1");
    ASSERT_TRUE(v6);
    EXPECT_EQ(reinterpret_cast<const sockaddr *>(v6->constData())->sa_family, AF_INET6);
    // A name gives no address even when it could be resolved, as "localhost" could. 999 is too
    // large for one part of an IPv4 address, and g is no hexadecimal digit.
    for (const char *text : {"", "localhost", "host.example", "999.1.1.1", "2001:db8::g"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(numericSocketAddress(QString::fromLatin1(text)));
    }
}

// A lookup the test answers by hand.
class ScriptedQuery : public HostNameQueryLog {
public:
    // Uses new inside the class, since std::make_shared could not call a constructor that is not
    // public.
    static std::shared_ptr<ScriptedQuery> make(const QByteArray &address, const QString &ip, const QString &kind)
    {
        return std::shared_ptr<ScriptedQuery>(new ScriptedQuery(address, ip, kind));
    }
    void answer(const QStringList &names) { end(names, ResolverDomain::None, 0); }
    void fail() { end({}, ResolverDomain::Netdb, EAI_NONAME); }

protected:
    using HostNameQueryLog::HostNameQueryLog;
    // Does nothing, so the query stays open until the test calls answer() or fail().
    void resolve() override {}
};

class LookupTest : public LogRecordTest {
protected:
    void SetUp() override
    {
        LogRecordTest::SetUp();
        // Keeps the queries by kind, "srcip" or "dstip", so a test can answer the one it means. A
        // later query of the same kind would take the place of the earlier one, which TearDown()
        // would then miss.
        environment->lookupFactory = [this](const QByteArray &address, const QString &ip,
                                                     const QString &kind) {
            auto q = ScriptedQuery::make(address, ip, kind);
            made[kind] = q;
            return q;
        };
    }
    // The empty uid keeps user names out of these tests. The callback is set once the record is
    // built, so changes counts just what happens afterwards.
    std::shared_ptr<TRVLog> record(const QString &srcip = QStringLiteral("192.0.2.7"))
    {
        QVariantMap r = row("");
        r["srcip"] = srcip;
        auto log = TRVLog::create(r, environment);
        log->changed = [this](const TRVLog &) { ++changes; };
        return log;
    }
    void TearDown() override
    {
        // Unanswered queries hold themselves until they end.
        for (const auto &q : std::as_const(made))
            q->answer({});
    }
    QHash<QString, std::shared_ptr<ScriptedQuery>> made;
    int changes = 0;
};

TEST_F(LookupTest, BothAnswered)
{
    const auto log = record();
    log->startReverseLookups();
    ASSERT_EQ(made.size(), 2);
    EXPECT_TRUE(log->hasBeenReversed);
    EXPECT_EQ(log->query("srcip", "192.0.2.7"), made["srcip"]);
    EXPECT_EQ(log->query("dstip", "2001:db8::2"), made["dstip"]);
    // Of several names the first is shown. The name goes into addresssrcip, while srcip keeps the
    // numeric address.
    made["srcip"]->answer({"src.example", "other.example"});
    made["dstip"]->answer({"dst.example"});
    EXPECT_EQ(log->addresssrcip, "src.example");
    EXPECT_EQ(log->addressdstip, "dst.example");
    EXPECT_EQ(log->srcip, "192.0.2.7");
    // One notification for each of the two answers.
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(log->timerIsActive("srcip"));
    EXPECT_FALSE(log->timerIsActive("dstip"));
    EXPECT_FALSE(log->query("srcip", "192.0.2.7"));
    EXPECT_FALSE(log->query("dstip", "2001:db8::2"));
    EXPECT_TRUE(log->hasBeenReversed);   // resolved for good
}

TEST_F(LookupTest, EmptyAnswerEndsByTimeOutWithoutTellingTheRecord)
{
    // Short, so that the time-out comes well within the wait below.
    environment->lookupTimeout = std::chrono::milliseconds(30);
    const auto log = record();
    log->startReverseLookups();
    // An answer without names changes nothing yet: the address, the timer and the query all stay
    // until the time-out.
    made["srcip"]->answer({});
    EXPECT_EQ(log->addresssrcip, "192.0.2.7");
    EXPECT_TRUE(log->timerIsActive("srcip"));
    EXPECT_EQ(log->query("srcip", "192.0.2.7"), made["srcip"]);
    // Each address has its own timer; under load the two can fire in different passes of the event loop.
    ASSERT_TRUE(waitUntil([&] { return !log->hasBeenReversed && !log->timerIsActive("dstip"); }));
    EXPECT_FALSE(log->query("srcip", "192.0.2.7"));
    // The still-running destination query was stopped and forgotten; a late
    // answer reaches nobody.
    EXPECT_FALSE(made["dstip"]->isRunning());
    EXPECT_FALSE(log->query("dstip", "2001:db8::2"));
    // The record has let go of this query, so its address stays numeric and no change is
    // announced.
    made["dstip"]->answer({"late.example"});
    EXPECT_EQ(log->addressdstip, "2001:db8::2");
    EXPECT_EQ(changes, 0);
}

TEST_F(LookupTest, EmptySourceStartsNoQueryAndTimesOut)
{
    environment->lookupTimeout = std::chrono::milliseconds(30);
    const auto log = record(QString());
    log->startReverseLookups();
    // No query is made for an empty address, yet its timer runs all the same. When it fires it
    // takes back hasBeenReversed, although the destination was resolved.
    EXPECT_EQ(made.keys(), QStringList{"dstip"});
    EXPECT_TRUE(log->timerIsActive("srcip"));
    made["dstip"]->answer({"dst.example"});
    ASSERT_TRUE(waitUntil([&] { return !log->hasBeenReversed; }));
    EXPECT_EQ(log->addressdstip, "dst.example");
}

TEST_F(LookupTest, FailureKeepsTheAddressAndTheReversedMark)
{
    const auto log = record();
    log->startReverseLookups();
    // Unlike an empty answer, a failure ends its own side at once: the timer stops and the query
    // is dropped. The source side keeps waiting, and the record still counts as reversed.
    made["dstip"]->fail();
    EXPECT_EQ(log->addressdstip, "2001:db8::2");
    EXPECT_FALSE(log->timerIsActive("dstip"));
    EXPECT_TRUE(log->timerIsActive("srcip"));
    EXPECT_FALSE(log->query("dstip", "2001:db8::2"));
    EXPECT_TRUE(log->hasBeenReversed);
    EXPECT_EQ(changes, 0);
}

} // namespace

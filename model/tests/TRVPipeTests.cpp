/*
 * Checks pipes and their queues, both held in TRVPipe: loading from and saving to dictionaries,
 * editing through setters, and writing the config lines for dummynet. Number, speed and unit are
 * kept as text that goes into those lines, where a newline would start another command, so
 * loading, factories and setters refuse bad values. Parent lookups and free numbers are worked out
 * from a whole list of pipes, here the global allPipes().
 */
#include "model/TRVPipe.h"
#include "model/state/FirewallModel.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

// allPipes() outlives a single test, so it is emptied before and after each one: pipes left over
// would change the free numbers and the file text seen by the next.
class TRVPipeTest : public ::testing::Test {
protected:
    void SetUp() override { allPipes().clear(); }
    void TearDown() override { allPipes().clear(); }
};

QVariantMap pipeDictionary()
{
    return {{"tarvoClassName", "TRVPipe"}, {"number", "1"}, {"speed", "10"}, {"unit", "Mbit/s"}};
}

TEST_F(TRVPipeTest, MinimalDictionaryTakesTheDefaults)
{
    const TRVPipe::Ptr p = TRVPipe::fromDictionary(pipeDictionary());
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->isQueue);
    EXPECT_EQ(p->slotCount, 50);
    EXPECT_EQ(p->delay, 0);
    EXPECT_EQ(p->lossrate, 0);
    EXPECT_TRUE(p->queues.isEmpty());
    EXPECT_EQ(p->name(), "Pipe 1");
    EXPECT_EQ(p->info(), "10Mbit/s");
    EXPECT_EQ(p->image, "runtimepipesTemplate");
    // These three have no default. Each is refused both when missing and when stored as a number,
    // since text is expected.
    for (const char *key : {"number", "speed", "unit"}) {
        QVariantMap lacking = pipeDictionary();
        lacking.remove(key);
        EXPECT_FALSE(TRVPipe::fromDictionary(lacking)) << key;
        lacking[key] = qlonglong(1);
        EXPECT_FALSE(TRVPipe::fromDictionary(lacking)) << key;
    }
    // Optional entries of the wrong type are ignored and the default stays, so the text "80"
    // leaves 50 slots.
    QVariantMap mistyped = pipeDictionary();
    mistyped["slots"] = "80";
    mistyped["queues"] = "none";
    const TRVPipe::Ptr fallback = TRVPipe::fromDictionary(mistyped);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->slotCount, 50);
    EXPECT_TRUE(fallback->queues.isEmpty());
}

TEST_F(TRVPipeTest, ValuesThatCouldReachDnctlAsOtherLinesAreRefused)
{
    // Unlike a wrong type in an optional entry, a number out of range refuses the whole pipe.
    // Limits are tried just outside, such as 0 and 65536 for the pipe number; a trailing space or
    // other letter case fails too.
    const struct {
        const char *key;
        QVariant value;
    } bad[] = {
        {"number", "1\npipe flush"}, {"number", "0"},       {"number", "65536"},     {"number", "1 "},
        {"number", ""},              {"speed", "10\nflush"}, {"speed", "0"},          {"speed", "10000"},
        {"speed", "1.5"},            {"speed", "10 "},       {"unit", "Mbit/s\nflush"}, {"unit", "Gbit/s"},
        {"unit", "mbit/s"},          {"slots", qlonglong(0)}, {"slots", qlonglong(101)}, {"delay", qlonglong(-1)},
        {"delay", qlonglong(10001)}, {"lossrate", qlonglong(101)}, {"lossrate", qlonglong(-5)},
    };
    for (const auto &b : bad) {
        QVariantMap d = pipeDictionary();
        d[b.key] = b.value;
        EXPECT_FALSE(TRVPipe::fromDictionary(d)) << b.key << " " << b.value.toString().toStdString();
    }
    QVariantMap plus = pipeDictionary();
    plus["speed"] = "+12";
    ASSERT_TRUE(TRVPipe::fromDictionary(plus)) << "the editor's own syntax";

    // A queue's weight must be stored as a number, so the text "50" fails, while its own number
    // must be text.
    const struct {
        const char *key;
        QVariant value;
    } badQueue[] = {{"number", "2\npipe 1 config bw 1Kbit/s"}, {"number", "x"}, {"weight", qlonglong(0)},
                    {"weight", qlonglong(101)}, {"weight", "50"}, {"slots", qlonglong(1000)}};
    for (const auto &b : badQueue) {
        QVariantMap q = {{"number", "1"}, {"weight", qlonglong(50)}};
        q[b.key] = b.value;
        EXPECT_FALSE(TRVPipe::fromQueueDictionary(q)) << b.key;
        QVariantMap d = pipeDictionary();
        // The bad queue comes first, so finding queue 3 at index 0 shows that it was skipped and
        // reading went on.
        d["queues"] = QVariantList{q, QVariantMap{{"number", "3"}, {"weight", qlonglong(10)}}};
        const TRVPipe::Ptr p = TRVPipe::fromDictionary(d);
        ASSERT_TRUE(p) << "a bad queue leaves the pipe";
        ASSERT_EQ(p->queues.size(), 1);
        EXPECT_EQ(p->queues[0]->number(), "3");
    }
}

TEST_F(TRVPipeTest, SavingAndLoadingKeepsEveryStoredValue)
{
    QVariantMap d = pipeDictionary();
    d["slots"] = qlonglong(30);
    d["delay"] = qlonglong(20);
    d["lossrate"] = qlonglong(5);
    d["queues"] = QVariantList{QVariantMap{{"number", "1"}, {"weight", qlonglong(50)}},
                               QVariantMap{{"number", "7"}, {"weight", qlonglong(10)}, {"slots", qlonglong(20)},
                                           {"lossrate", qlonglong(2)}, {"delay", qlonglong(40)}}};
    const TRVPipe::Ptr p = TRVPipe::fromDictionary(d);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->queues.size(), 2);
    EXPECT_EQ(p->queues[0]->slotCount, 50);
    EXPECT_EQ(p->queues[1]->delay, 0) << "a queue has no delay";
    EXPECT_EQ(p->queues[1]->name(), "Queue 7");
    EXPECT_EQ(p->queues[1]->info(), "weight: 10");
    EXPECT_EQ(p->queues[1]->image, "runtimequeueTemplate");

    const QVariantMap saved = p->toDictionary();
    EXPECT_EQ(saved.value("slots"), qlonglong(30));
    const QVariantList queues = saved.value("queues").toList();
    ASSERT_EQ(queues.size(), 2);
    EXPECT_EQ(queues[0].toMap().value("slots"), qlonglong(50));
    // QMap gives its keys sorted, hence this order. The delay of 40 set above is gone, as a queue
    // does not store one.
    EXPECT_EQ(queues[1].toMap().keys(), QStringList({"lossrate", "number", "slots", "weight"}));
    const TRVPipe::Ptr back = TRVPipe::fromDictionary(saved);
    ASSERT_TRUE(back);
    // Compared with saved and not with d, because the first load fills in 50 slots for queue 1 and
    // drops the delay of queue 7.
    EXPECT_EQ(back->toDictionary(), saved);
}

TEST_F(TRVPipeTest, ConfigLinesAndTheDummynetFile)
{
    EXPECT_EQ(dummynetFileText(allPipes()), "") << "empty, and still sent";
    const TRVPipe::Ptr pipe = TRVPipe::makePipe(1, 10, true);
    pipe->queues.append(TRVPipe::makeQueue(1, 50));
    const TRVPipe::Ptr slow = TRVPipe::makePipe(2, 512, false);
    slow->delay = 40;
    slow->queues.append(TRVPipe::makeQueue(2, 5));
    allPipes() = {pipe, slow};
    // Numbers do not follow the locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    slow->lossrate = 5;
    slow->queues[0]->lossrate = 50;
    // Each pipe is followed by its own queues, whose lines name the parent and carry no delay. The
    // false passed to makePipe gives Kbit/s, and no newline ends the text.
    EXPECT_EQ(dummynetFileText(allPipes()), "pipe 1 config bw 10Mbit/s queue 50 delay 0 plr 0\n"
                                  "queue 1 config pipe 1 weight 50 queue 50 plr 0\n"
                                  "pipe 2 config bw 512Kbit/s queue 50 delay 40 plr 0.05\n"
                                  "queue 2 config pipe 2 weight 5 queue 50 plr 0.5");
    QLocale::setDefault(QLocale::c());
    // The percentage is divided by 100 and written without trailing zeros: 10 gives 0.1 and 100
    // gives 1.
    const struct {
        int percent;
        const char *plr;
    } losses[] = {{0, "0"}, {1, "0.01"}, {5, "0.05"}, {10, "0.1"}, {15, "0.15"}, {50, "0.5"}, {99, "0.99"}, {100, "1"}};
    for (const auto &l : losses) {
        pipe->lossrate = l.percent;
        EXPECT_TRUE(pipe->configLine(allPipes()).endsWith(QStringLiteral(" plr ") + l.plr)) << l.percent;
    }
}

TEST_F(TRVPipeTest, ParentsFreeNumbersAndEquality)
{
    EXPECT_EQ(nextFreePipeNumber(allPipes()), 1);
    EXPECT_EQ(nextFreeQueueNumber(allPipes()), 1);
    const TRVPipe::Ptr p1 = TRVPipe::makePipe(1, 1, true), p2 = TRVPipe::makePipe(2, 1, true),
                       p4 = TRVPipe::makePipe(4, 1, true);
    p1->queues.append(TRVPipe::makeQueue(1, 50));
    p4->queues.append(TRVPipe::makeQueue(2, 50));
    allPipes() = {p1, p2, p4};
    // The lowest gap is taken: 1, 2 and 4 are in use, so 3 is next. Queue numbers are shared by
    // all pipes, so queues 1 and 2 in different pipes also lead to 3.
    EXPECT_EQ(nextFreePipeNumber(allPipes()), 3);
    EXPECT_EQ(nextFreeQueueNumber(allPipes()), 3);
    EXPECT_EQ(p4->queues[0]->parentPipeNumber(allPipes()), "4");
    EXPECT_EQ(TRVPipe::makeQueue(9, 50)->parentPipeNumber(allPipes()), "");

    // Equality looks at kind and number; speed and unit do not count.
    EXPECT_FALSE(*TRVPipe::makePipe(1, 1, true) == *TRVPipe::makeQueue(1, 50));
    EXPECT_TRUE(*TRVPipe::makePipe(1, 1, true) == *TRVPipe::makePipe(1, 99, false));

    // The derived texts follow their fields.
    p2->setSpeed("5");
    p2->setUnit("Kbit/s");
    EXPECT_EQ(p2->info(), "5Kbit/s");
    p2->setNumber("12");
    EXPECT_EQ(p2->name(), "Pipe 12");
    p1->queues[0]->setWeight(7);
    EXPECT_EQ(p1->queues[0]->info(), "weight: 7");
}

TEST_F(TRVPipeTest, EditsKeepEveryValueALineCanHold)
{
    const TRVPipe::Ptr p = TRVPipe::makePipe(1, 10, true);
    ASSERT_TRUE(p);
    // A setter answers false to a refused value and keeps the old one, which the config line below
    // confirms for these five calls at once.
    EXPECT_FALSE(p->setSpeed("10\npipe 2 config bw 1Kbit/s"));
    EXPECT_FALSE(p->setSpeed("0"));
    EXPECT_FALSE(p->setUnit("Mbit/s "));
    EXPECT_FALSE(p->setNumber("1 delay 0"));
    EXPECT_FALSE(p->setNumber("65536"));
    EXPECT_EQ(p->configLine(allPipes()), "pipe 1 config bw 10Mbit/s queue 50 delay 0 plr 0") << "nothing changed";
    // The factories hold to limits as well and return null when a value lies outside them.
    EXPECT_FALSE(TRVPipe::makePipe(0, 10, true));
    EXPECT_FALSE(TRVPipe::makePipe(1, 10000, true));
    EXPECT_FALSE(TRVPipe::makeQueue(1, 0));
    EXPECT_FALSE(TRVPipe::makeQueue(70000, 50));
    const TRVPipe::Ptr q = TRVPipe::makeQueue(3, 50);
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->setWeight(101));
    EXPECT_EQ(q->weight(), 50);
}

} // namespace

// Rows drawn from the chain's pool: slots of rows that went serve new rows,
// whichever thread let the old ones go.
#include "statewatcher/StatesFixture.h"
#include "statewatcher/TRVState.h"

#include <gtest/gtest.h>
#include <thread>

using namespace statewatcher;

TEST(RowPool, SlotsOfRowsThatWentAreReused)
{
    auto pool = std::make_shared<RowPool>();
    const QVariantMap record = fixture::record(fixture::Flow{});
    std::vector<StatePtr> rows;
    for (int i = 0; i < 1000; ++i)
        rows.push_back(TRVState::fromRecord(RecordTexts(record), false, {}, pool));
    EXPECT_EQ(pool->slotsInUse(), 1000u);
    const std::size_t taken = pool->slotCount();
    EXPECT_EQ(rows[999]->flowhash, record.value(QStringLiteral("flowhash")).toString());

    // Half go on another thread, as rows go on the worker.
    std::vector<StatePtr> leaving(rows.begin(), rows.begin() + 500);
    rows.erase(rows.begin(), rows.begin() + 500);
    std::thread([&] { leaving.clear(); }).join();
    EXPECT_EQ(pool->slotsInUse(), 500u);

    for (int i = 0; i < 500; ++i)
        rows.push_back(TRVState::fromRecord(RecordTexts(record), false, {}, pool));
    EXPECT_EQ(pool->slotCount(), taken);
    EXPECT_EQ(pool->slotsInUse(), 1000u);

    // The rows keep the pool: it ends with the last of them.
    std::weak_ptr<RowPool> weak = pool;
    pool.reset();
    EXPECT_FALSE(weak.expired());
    rows.clear();
    EXPECT_TRUE(weak.expired());
}

TEST(RowPool, OtherSizesGoToTheOrdinaryAllocator)
{
    RowPool pool;
    void *row = pool.allocate(600);
    void *larger = pool.allocate(4096);
    EXPECT_EQ(pool.slotsInUse(), 1u);
    pool.deallocate(larger, 4096);
    pool.deallocate(row, 600);
    EXPECT_EQ(pool.slotsInUse(), 0u);
    EXPECT_EQ(pool.allocate(600), row);
    pool.deallocate(row, 600);
}

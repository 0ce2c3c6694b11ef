#include "plugins/MsgBase.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The waits test only after a full period: a lower bound, not a speed goal.
constexpr double kPeriod = 0.05;

TEST(MsgBaseFlags, RaisedFlagSatisfiesOneWaitAfterOnePeriod)
{
    std::atomic<bool>& flag = MsgBase::bLidarProcessIsEnd;
    MsgBase::SetBool(flag);
    MsgBase::SetBool(flag);  // a second raise is not remembered
    EXPECT_TRUE(flag.load());

    const auto t0 = Clock::now();
    MsgBase::WaitBool(flag);
    EXPECT_GE(SecondsSince(t0), kPeriod);
    EXPECT_FALSE(flag.load()) << "a second wait would be satisfied too";
}

TEST(MsgBaseFlags, WaitReturnsOnceAnotherThreadRaises)
{
    std::atomic<bool>& flag = MsgBase::bAllRoisConnersCheckIsEnd;
    flag = false;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        MsgBase::WaitBool(flag);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_FALSE(returned.load()) << "returned without the flag";
    MsgBase::SetBool(flag);
    waiter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(flag.load());
}

TEST(MsgBaseStateWords, PendingValueIsTakenOnceAfterOnePeriod)
{
    MsgBase::SetState(MsgBase::nCameraState, 3);
    const auto t0 = Clock::now();
    EXPECT_EQ(MsgBase::WaitState(MsgBase::nCameraState), 3);
    EXPECT_GE(SecondsSince(t0), kPeriod);
    std::lock_guard<std::mutex> lock(MsgBase::mtx);
    EXPECT_EQ(MsgBase::nCameraState, 0);
}

TEST(MsgBaseStateWords, LatestValueWinsAndZeroWithdraws)
{
    // Replaced before any test: only the later value is seen.
    MsgBase::SetState(MsgBase::nHostCommand, 1);
    MsgBase::SetState(MsgBase::nHostCommand, 2);
    EXPECT_EQ(MsgBase::WaitState(MsgBase::nHostCommand), 2);

    // Withdrawn before the waiter starts: the waiter sees only the next value.
    MsgBase::SetState(MsgBase::nHostCommand, 3);
    MsgBase::SetState(MsgBase::nHostCommand, 0);
    std::atomic<int32_t> got{-1};
    std::thread waiter([&] { got = MsgBase::WaitState(MsgBase::nHostCommand); });
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(got.load(), -1) << "took a withdrawn value";
    MsgBase::SetState(MsgBase::nHostCommand, 1);
    waiter.join();
    EXPECT_EQ(got.load(), 1);
}

TEST(MsgBaseStateWords, WordsAreIndependent)
{
    MsgBase::SetState(MsgBase::nHostCommand, 2);
    MsgBase::SetState(MsgBase::nCameraState, 1);
    EXPECT_EQ(MsgBase::WaitState(MsgBase::nCameraState), 1);
    EXPECT_EQ(MsgBase::WaitState(MsgBase::nHostCommand), 2);
}

// ---- design-plate table ----

// The host's table on the heap at its exact size, so a read past its last
// item is an out-of-bounds read under the address sanitizer.
std::unique_ptr<LibapiBimData> HostTable(int32_t count)
{
    auto t = std::make_unique<LibapiBimData>();
    std::memset(t.get(), 0, sizeof(LibapiBimData));
    t->count = count;
    for (int i = 0; i < LIBAPI_MAX_BIM_ITEMS; ++i) {
        LibapiBimItem& item = t->items[i];
        item.nReserved0 = 100 + i;
        std::snprintf(item.szName, sizeof(item.szName), "B%02d", i);
        item.fX = static_cast<float>(i);
        item.fY = static_cast<float>(-i);
        item.fA = 400.f + static_cast<float>(i);
        item.fB = 200.f + static_cast<float>(i);
    }
    return t;
}

bool IsZero(const void* p, size_t n)
{
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

TEST(MsgBaseBimData, StoresCountAndOnlyTheValidItems)
{
    const struct {
        int32_t count;
        int32_t storedCount;
        int copied;
    } cases[] = {
        {0, 0, 0}, {2, 2, 2}, {-1, -1, 0}, {32, 32, 32}, {40, 32, 32}, {INT32_MAX, 32, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const auto host = HostTable(c.count);
        MsgBase::SetBimData(host.get());
        const LibapiBimData stored = MsgBase::GetBimData();
        EXPECT_EQ(stored.count, c.storedCount);
        for (int i = 0; i < LIBAPI_MAX_BIM_ITEMS; ++i) {
            const LibapiBimItem& s = stored.items[i];
            if (i >= c.copied) {
                EXPECT_TRUE(IsZero(&s, sizeof(s))) << "item " << i;
                continue;
            }
            EXPECT_EQ(std::memcmp(&s, &host->items[i], sizeof(s)), 0) << "item " << i;
        }
        EXPECT_EQ(std::memcmp(&stored, &MsgBase::bimData, sizeof(stored)), 0);
    }
    const LibapiBimData zero{};
    MsgBase::SetBimData(&zero);
    EXPECT_TRUE(IsZero(&MsgBase::bimData, sizeof(LibapiBimData)));
}

TEST(MsgBaseBimData, UnterminatedNameIsCutAndTerminated)
{
    auto host = HostTable(2);
    std::memset(host->items[0].szName, 'n', sizeof(host->items[0].szName));
    MsgBase::SetBimData(host.get());
    const LibapiBimData stored = MsgBase::GetBimData();
    EXPECT_EQ(std::string(stored.items[0].szName), std::string(255, 'n'));
    EXPECT_EQ(stored.items[0].fX, 0.f) << "the name ran into fX";
    EXPECT_STREQ(stored.items[1].szName, "B01");
    EXPECT_EQ(stored.items[1].fB, 201.f);
}

TEST(MsgBaseBimData, NullTableKeepsTheLastOne)
{
    const auto host = HostTable(3);
    MsgBase::SetBimData(host.get());
    MsgBase::SetBimData(nullptr);
    EXPECT_EQ(MsgBase::GetBimData().count, 3);
    EXPECT_STREQ(MsgBase::GetBimData().items[2].szName, "B02");
}

// A host that hands in tables while a reader copies them: each copy is one
// whole table (TSan reports the race if the lock is missing).
TEST(MsgBaseBimData, ConcurrentSetAndGetGiveWholeTables)
{
    std::vector<std::unique_ptr<LibapiBimData>> tables;
    for (int n = 1; n <= 4; ++n)
        tables.push_back(HostTable(n));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const LibapiBimData t = MsgBase::GetBimData();
            if (t.count < 0 || t.count > 4) {
                ++torn;
                continue;
            }
            for (int i = 0; i < LIBAPI_MAX_BIM_ITEMS; ++i) {
                const bool valid = i < t.count;
                if (valid != (t.items[i].szName[0] != '\0'))
                    ++torn;
            }
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 400; ++round)
        MsgBase::SetBimData(tables[static_cast<size_t>(round % 4)].get());
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(MsgBaseConcurrency, SignalsBetweenThreads)
{
    // A ping-pong like a run: the lidar side waits for the camera's word,
    // the camera side waits for the lidar's flag.
    constexpr int kRounds = 5;
    std::atomic<int> handled{0};
    std::thread lidar([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (MsgBase::WaitState(MsgBase::nCameraState) == 1)
                ++handled;
            MsgBase::SetBool(MsgBase::bLidarProcessIsEnd);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        MsgBase::SetState(MsgBase::nCameraState, 1);
        MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd);
    }
    lidar.join();
    EXPECT_EQ(handled.load(), kRounds);
}

}  // namespace

namespace {

// Run-tagged signals: nothing of an earlier run is ever taken by a later one.
class RunTaggedSignals : public ::testing::Test {
protected:
    void SetUp() override
    {
        MsgBase::SetState(MsgBase::nCameraState, 0);
        MsgBase::bLidarProcessIsEnd = false;
    }
};

TEST_F(RunTaggedSignals, StateOfAnEarlierRunIsDiscarded)
{
    MsgBase::SetState(MsgBase::nCameraState, 1, 4);
    EXPECT_EQ(MsgBase::WaitState(MsgBase::nCameraState, 5, 0.2), 0) << "times out";
    EXPECT_EQ(MsgBase::nCameraState, 0) << "the stale value was dropped";
    MsgBase::SetState(MsgBase::nCameraState, 2, 5);
    EXPECT_EQ(MsgBase::WaitState(MsgBase::nCameraState, 5, 1.0), 2);
}

TEST_F(RunTaggedSignals, StateOfALaterRunEndsTheWaitAndStaysForItsOwner)
{
    MsgBase::SetState(MsgBase::nCameraState, 1, 8);
    EXPECT_EQ(MsgBase::WaitState(MsgBase::nCameraState, 7, 1.0), 3);
    EXPECT_EQ(MsgBase::WaitState(MsgBase::nCameraState, 8, 1.0), 1);
}

TEST_F(RunTaggedSignals, RunZeroTakesAnyValue)
{
    MsgBase::SetState(MsgBase::nHostCommand, 2);
    EXPECT_EQ(MsgBase::WaitState(MsgBase::nHostCommand, 0, 1.0), 2);
    MsgBase::SetState(MsgBase::nHostCommand, 3, 9);
    EXPECT_EQ(MsgBase::WaitState(MsgBase::nHostCommand, 0, 1.0), 3);
}

TEST_F(RunTaggedSignals, FlagOfAnEarlierRunIsDiscardedAndWaitsAreBounded)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, 3, 0.2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, 2);
    EXPECT_FALSE(MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, 3, 0.2));
    EXPECT_FALSE(MsgBase::bLidarProcessIsEnd.load());
    MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, 4);
    EXPECT_FALSE(MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, 3, 1.0)) << "a later run's raise";
    EXPECT_TRUE(MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, 4, 1.0));
}

TEST_F(RunTaggedSignals, RunNumbersPairUpWithOrWithoutTheExportsNumber)
{
    MsgBase numbered;
    numbered.SetValue(12);
    MsgBase plain;
    int32_t camera = 0;
    int32_t lidar = 0;
    EXPECT_EQ(MsgBase::TakeRunNumber(plain, camera), 1);
    EXPECT_EQ(MsgBase::TakeRunNumber(plain, lidar), 1);
    EXPECT_EQ(MsgBase::TakeRunNumber(numbered, camera), 12);
    EXPECT_EQ(MsgBase::TakeRunNumber(numbered, lidar), 12);
    EXPECT_EQ(MsgBase::TakeRunNumber(plain, camera), 13);
    EXPECT_EQ(MsgBase::TakeRunNumber(plain, lidar), 13);
}

}  // namespace

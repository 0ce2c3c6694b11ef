#include "plugins/MsgBase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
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
// Bound of waits that are expected to succeed; they end long before it.
constexpr double kGenerous = 30.0;

using Word = MsgBase::StateWord;

// Signals start every test with nothing pending.
class MsgBaseSignals : public ::testing::Test {
protected:
    void SetUp() override
    {
        MsgBase::SetState(Word::kCameraState, 0, 0);
        MsgBase::SetState(Word::kHostCommand, 0, 0);
        MsgBase::bLidarProcessIsEnd = false;
        MsgBase::bAllRoisConnersCheckIsEnd = false;
    }
};

TEST_F(MsgBaseSignals, RaisedFlagSatisfiesOneWaitAfterOnePeriod)
{
    std::atomic<bool>& flag = MsgBase::bLidarProcessIsEnd;
    MsgBase::SetBool(flag, 3);
    MsgBase::SetBool(flag, 3);  // a second raise is not remembered
    EXPECT_TRUE(flag.load());

    const auto t0 = Clock::now();
    EXPECT_TRUE(MsgBase::WaitBool(flag, 3, kGenerous));
    EXPECT_GE(SecondsSince(t0), kPeriod);
    EXPECT_FALSE(flag.load()) << "a second wait would be satisfied too";
}

TEST_F(MsgBaseSignals, WaitReturnsOnceAnotherThreadRaises)
{
    std::atomic<bool>& flag = MsgBase::bAllRoisConnersCheckIsEnd;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        returned = MsgBase::WaitBool(flag, 5, kGenerous);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_FALSE(returned.load()) << "returned without the flag";
    MsgBase::SetBool(flag, 5);
    waiter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(flag.load());
}

TEST_F(MsgBaseSignals, PendingValueIsTakenOnceAfterOnePeriod)
{
    MsgBase::SetState(Word::kCameraState, 3, 2);
    EXPECT_EQ(MsgBase::PeekState(Word::kCameraState), 3);
    const auto t0 = Clock::now();
    EXPECT_EQ(MsgBase::WaitState(Word::kCameraState, 2, kGenerous), 3);
    EXPECT_GE(SecondsSince(t0), kPeriod);
    EXPECT_EQ(MsgBase::PeekState(Word::kCameraState), 0);
}

TEST_F(MsgBaseSignals, LatestValueWinsAndZeroWithdraws)
{
    // Replaced before any test: only the later value is seen.
    MsgBase::SetState(Word::kHostCommand, 1, 4);
    MsgBase::SetState(Word::kHostCommand, 2, 4);
    EXPECT_EQ(MsgBase::WaitState(Word::kHostCommand, 4, kGenerous), 2);

    // Withdrawn before the waiter starts: the waiter sees only the next value.
    MsgBase::SetState(Word::kHostCommand, 3, 4);
    MsgBase::SetState(Word::kHostCommand, 0, 4);
    std::atomic<int32_t> got{-1};
    std::thread waiter([&] { got = MsgBase::WaitState(Word::kHostCommand, 4, kGenerous); });
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(got.load(), -1) << "took a withdrawn value";
    MsgBase::SetState(Word::kHostCommand, 1, 4);
    waiter.join();
    EXPECT_EQ(got.load(), 1);
}

TEST_F(MsgBaseSignals, WordsAreIndependent)
{
    MsgBase::SetState(Word::kHostCommand, 2, 6);
    MsgBase::SetState(Word::kCameraState, 1, 6);
    EXPECT_EQ(MsgBase::WaitState(Word::kCameraState, 6, kGenerous), 1);
    EXPECT_EQ(MsgBase::WaitState(Word::kHostCommand, 6, kGenerous), 2);
}

// A host command takes the run of the camera that stored the default, so
// the camera's wait of that run takes it, and a later run's default
// replaces a command that came too late.
TEST_F(MsgBaseSignals, HostCommandBelongsToTheRunThatAsked)
{
    MsgBase::SetState(Word::kHostCommand, 1, 7);
    MsgBase::SetHostCommand(3);
    EXPECT_EQ(MsgBase::WaitState(Word::kHostCommand, 7, kGenerous), 3);

    MsgBase::SetHostCommand(2);  // after the decision: stays until the next run
    EXPECT_EQ(MsgBase::PeekState(Word::kHostCommand), 2);
    MsgBase::SetState(Word::kHostCommand, 1, 8);
    EXPECT_EQ(MsgBase::WaitState(Word::kHostCommand, 8, kGenerous), 1);
}

TEST_F(MsgBaseSignals, SignalsBetweenThreads)
{
    // A ping-pong like a run: the lidar side waits for the camera's word,
    // the camera side waits for the lidar's flag.
    constexpr int kRounds = 5;
    std::atomic<int> handled{0};
    std::thread lidar([&] {
        for (int run = 1; run <= kRounds; ++run) {
            if (MsgBase::WaitState(Word::kCameraState, run, kGenerous) == 1)
                ++handled;
            MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, run);
        }
    });
    int released = 0;
    for (int run = 1; run <= kRounds; ++run) {
        MsgBase::SetState(Word::kCameraState, 1, run);
        released += MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, run, kGenerous) ? 1 : 0;
    }
    lidar.join();
    EXPECT_EQ(handled.load(), kRounds);
    EXPECT_EQ(released, kRounds);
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
    }
    const LibapiBimData zero{};
    MsgBase::SetBimData(&zero);
    const LibapiBimData stored = MsgBase::GetBimData();
    EXPECT_TRUE(IsZero(&stored, sizeof(LibapiBimData)));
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

}  // namespace

namespace {

// Nothing of an earlier run is ever taken by a later one; run 0 is earlier
// than every run, so an untagged raise releases no waiter of a run.
using RunTaggedSignals = MsgBaseSignals;

TEST_F(RunTaggedSignals, StateOfAnEarlierRunIsDiscarded)
{
    for (const int32_t stale : {0, 4}) {
        SCOPED_TRACE(stale);
        MsgBase::SetState(Word::kCameraState, 1, stale);
        EXPECT_EQ(MsgBase::WaitState(Word::kCameraState, 5, 0.2), 0) << "times out";
        EXPECT_EQ(MsgBase::PeekState(Word::kCameraState), 0) << "the stale value was dropped";
    }
    MsgBase::SetState(Word::kCameraState, 2, 5);
    EXPECT_EQ(MsgBase::WaitState(Word::kCameraState, 5, 1.0), 2);
}

TEST_F(RunTaggedSignals, StateOfALaterRunEndsTheWaitAndStaysForItsOwner)
{
    MsgBase::SetState(Word::kCameraState, 1, 8);
    EXPECT_EQ(MsgBase::WaitState(Word::kCameraState, 7, 1.0), 3);
    EXPECT_EQ(MsgBase::WaitState(Word::kCameraState, 8, 1.0), 1);
}

TEST_F(RunTaggedSignals, FlagOfAnEarlierRunIsDiscardedAndWaitsAreBounded)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, 3, 0.2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    for (const int32_t stale : {0, 2}) {
        SCOPED_TRACE(stale);
        MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, stale);
        EXPECT_FALSE(MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, 3, 0.2));
        EXPECT_FALSE(MsgBase::bLidarProcessIsEnd.load());
    }
    MsgBase::SetBool(MsgBase::bLidarProcessIsEnd, 4);
    EXPECT_FALSE(MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, 3, 1.0)) << "a later run's raise";
    EXPECT_TRUE(MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, 4, 1.0));
}

// An untagged raise while a run's waiter waits: the waiter stays until its
// own run's raise.
TEST_F(RunTaggedSignals, UntaggedRaiseDoesNotReleaseAWaitingRun)
{
    std::atomic<bool> released{false};
    std::thread waiter([&] { released = MsgBase::WaitBool(MsgBase::bAllRoisConnersCheckIsEnd, 9, kGenerous); });
    MsgBase::SetBool(MsgBase::bAllRoisConnersCheckIsEnd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(released.load()) << "released by a raise of no run";
    MsgBase::SetBool(MsgBase::bAllRoisConnersCheckIsEnd, 9);
    waiter.join();
    EXPECT_TRUE(released.load());
}

// ---- run numbers ----

// A push the queue takes or refuses.
std::function<int32_t()> Accepted()
{
    return [] { return 0; };
}

std::function<int32_t()> Refused()
{
    return [] { return -1; };
}

using Side = MsgBase::RunSide;

// Every numbered start message of a mix of start exports, lone messages and
// hand-pushed pairs: each number is used by at most one camera and at most
// one lidar message, a camera and a lidar message share a number only as
// halves of one pair, and the numbers grow in push order.
TEST(RunNumbers, NoTwoRunsShareANumber)
{
    enum Step { kCamera, kLidar, kExport, kCameraRefused, kExportLidarRefused };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        // Which pushed messages carry the same number: index pairs into the
        // accepted messages, in push order (camera and lidar alike).
        std::vector<std::pair<size_t, size_t>> pairs;
    };
    const std::vector<Row> rows = {
        {"lone camera, then an export", {kCamera, kExport}, {{1, 2}}},
        {"lone lidar, then an export", {kLidar, kExport}, {{1, 2}}},
        {"two exports", {kExport, kExport}, {{0, 1}, {2, 3}}},
        {"hand-pushed pair", {kCamera, kLidar}, {{0, 1}}},
        {"hand-pushed pair, lidar first", {kLidar, kCamera}, {{0, 1}}},
        {"two lone cameras, then a lidar", {kCamera, kCamera, kLidar}, {{1, 2}}},
        {"lone camera, export, lidar", {kCamera, kExport, kLidar}, {{1, 2}}},
        {"refused camera, then a lidar and a camera", {kCameraRefused, kLidar, kCamera}, {{0, 1}}},
        {"export with the lidar refused, then a lidar", {kExportLidarRefused, kLidar}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears any half pair left by the previous row.
        MsgBase::PushPair([] { return 0; });
        std::vector<std::pair<Side, int32_t>> pushed;
        auto push = [&](Side side, bool accept) {
            MsgBase msg;
            MsgBase::PushNumbered(msg, side, accept ? Accepted() : Refused());
            if (accept) pushed.emplace_back(side, msg.nValue);
            return accept ? 0 : -1;
        };
        for (const Step step : row.steps) {
            switch (step) {
            case kCamera: push(Side::kCamera, true); break;
            case kLidar: push(Side::kLidar, true); break;
            case kCameraRefused: push(Side::kCamera, false); break;
            case kExport:
            case kExportLidarRefused:
                MsgBase::PushPair([&] {
                    push(Side::kCamera, true);
                    return push(Side::kLidar, step == kExport);
                });
                break;
            }
        }
        for (size_t i = 0; i < pushed.size(); ++i) {
            EXPECT_GT(pushed[i].second, 0) << i;
            if (i > 0) {
                EXPECT_GE(pushed[i].second, pushed[i - 1].second) << i << ": numbers in push order";
            }
            for (size_t k = i + 1; k < pushed.size(); ++k) {
                const bool paired = std::find(row.pairs.begin(), row.pairs.end(), std::make_pair(i, k)) !=
                                    row.pairs.end();
                EXPECT_EQ(pushed[i].second == pushed[k].second, paired) << i << " and " << k;
                if (paired) {
                    EXPECT_NE(pushed[i].first, pushed[k].first) << "a pair has one message per side";
                }
            }
        }
    }
}

// A half that can pair no more is given up: the partner wait of its run ends
// at once, whatever its bound, while a half that can still pair waits on; a
// half whose partner wait failed is nobody's partner afterwards.
TEST(RunNumbers, HalvesThatCanPairNoMoreAreGivenUp)
{
    enum Then { kExport, kSameSide, kOtherSide, kNothing };
    struct Row {
        const char* name;
        Side side;
        Then then;
        bool givenUp;
    };
    const std::vector<Row> rows = {
        {"lone camera, then an export", Side::kCamera, kExport, true},
        {"lone lidar, then an export", Side::kLidar, kExport, true},
        {"lone camera, then another camera", Side::kCamera, kSameSide, true},
        {"lone lidar, then another lidar", Side::kLidar, kSameSide, true},
        {"lone camera, then its lidar", Side::kCamera, kOtherSide, false},
        {"lone camera alone", Side::kCamera, kNothing, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MsgBase::PushPair([] { return 0; });
        MsgBase::SetState(Word::kCameraState, 0, 0);
        MsgBase::bLidarProcessIsEnd = false;
        MsgBase lone;
        MsgBase::PushNumbered(lone, row.side, Accepted());
        MsgBase later;
        MsgBase partner;
        switch (row.then) {
        case kExport:
            MsgBase::PushPair([&] {
                MsgBase::PushNumbered(later, Side::kCamera, Accepted());
                return MsgBase::PushNumbered(partner, Side::kLidar, Accepted());
            });
            break;
        case kSameSide: MsgBase::PushNumbered(later, row.side, Accepted()); break;
        case kOtherSide:
            MsgBase::PushNumbered(later, row.side == Side::kCamera ? Side::kLidar : Side::kCamera, Accepted());
            break;
        case kNothing: break;
        }
        EXPECT_EQ(MsgBase::IsSuperseded(lone.nValue), row.givenUp);
        if (later.nValue != 0) {
            EXPECT_FALSE(MsgBase::IsSuperseded(later.nValue)) << "the later start's run goes on";
        }
        // Each side's wait on the other: a bound far beyond the test's, or a
        // short one for a half that still waits.
        const double bound = row.givenUp ? 600.0 : 0.2;
        const auto t0 = Clock::now();
        if (row.side == Side::kCamera) {
            EXPECT_FALSE(MsgBase::WaitBool(MsgBase::bLidarProcessIsEnd, lone.nValue, bound));
        } else {
            EXPECT_EQ(MsgBase::WaitState(Word::kCameraState, lone.nValue, bound), 0);
        }
        EXPECT_LT(SecondsSince(t0), kGenerous) << "the wait ran into its bound";
        if (row.then == kNothing) {
            // Its wait failed: a message of the other side starts a new run.
            MsgBase other;
            MsgBase::PushNumbered(other, Side::kLidar, Accepted());
            EXPECT_GT(other.nValue, lone.nValue);
        }
    }
}

// A message that reached a plug-in numbered keeps its number; one that did
// not is numbered from the same sequence, pairing with the other side.
TEST(RunNumbers, PlugInsNumberWhatArrivesUnnumbered)
{
    MsgBase::PushPair([] { return 0; });
    MsgBase exported;
    MsgBase::PushNumbered(exported, Side::kCamera, Accepted());
    EXPECT_EQ(MsgBase::TakeRunNumber(exported, Side::kCamera), exported.nValue);

    MsgBase camera;
    MsgBase lidar;
    const int32_t run = MsgBase::TakeRunNumber(lidar, Side::kLidar);
    EXPECT_EQ(run, exported.nValue) << "pairs with the camera half still waiting";
    const int32_t next = MsgBase::TakeRunNumber(camera, Side::kCamera);
    EXPECT_GT(next, run);
    EXPECT_EQ(camera.nValue, next);
}

}  // namespace

// The lidar device shell: a driver binds itself from a static initialiser,
// as a real driver compiled into the library does; bindings that could not
// work are refused.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "algorithm/LidarHelper.h"

namespace {

// Exercises driver binding on the single object that CLidarHelper::Get() returns. The first two
// tests rely on the binding made while the program loads, and the third removes it without putting
// it back, so their declaration order matters. The last test reads the global hand-over buffers
// and flags, which nothing here writes.
int g_handleSeen = 0;

// Runs during dynamic initialisation, before main.
const bool kBoundAtLoad = CLidarHelper::Get()->BindDriver(LidarDriverBinding{
    // Gives 11 only when the very pointer passed to Init arrives here; any other handle gives 10
    // and fails the test.
    [](void* handle) { return handle == &g_handleSeen ? 11 : 10; },
    [](int arg) { return arg == 120000 ? 21 : 20; },
    [] { return 31; },
    4.5});

TEST(LidarHelper, DriverBoundFromAStaticInitialiserIsReached)
{
    ASSERT_TRUE(kBoundAtLoad);
    CLidarHelper& lidar = *CLidarHelper::Get();
    EXPECT_TRUE(lidar.HasDriver());
    EXPECT_EQ(11, lidar.Init(&g_handleSeen));
    EXPECT_EQ(21, lidar.Start(120000));
    EXPECT_EQ(31, lidar.Stop());
    EXPECT_DOUBLE_EQ(4.5, lidar.FrameTimeoutSeconds());
    EXPECT_EQ(&lidar, CLidarHelper::Get());
}

TEST(LidarHelper, RefusedBindingKeepsTheEarlierOne)
{
    CLidarHelper& lidar = *CLidarHelper::Get();
    LidarDriverBinding partial;
    partial.init = [](void*) { return 1; };
    partial.start = [](int) { return 2; };
    // stop is left unset, so two callables out of three are not enough.
    EXPECT_FALSE(lidar.BindDriver(partial));
    // NaN fails every ordered comparison and infinity is greater than zero, so a plain sign test
    // would not catch both.
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        LidarDriverBinding b{[](void*) { return 1; }, [](int) { return 2; }, [] { return 3; }, bad};
        EXPECT_FALSE(lidar.BindDriver(b)) << bad;
    }
    EXPECT_EQ(31, lidar.Stop());
    EXPECT_DOUBLE_EQ(4.5, lidar.FrameTimeoutSeconds());
}

TEST(LidarHelper, UnboundOperationsDoNothingAndSucceed)
{
    CLidarHelper& lidar = *CLidarHelper::Get();
    // Later tests in the same process find no driver unless they bind one.
    lidar.UnbindDriver();
    EXPECT_FALSE(lidar.HasDriver());
    EXPECT_EQ(0, lidar.Init(&g_handleSeen));
    EXPECT_EQ(0, lidar.Start(120000));
    EXPECT_EQ(0, lidar.Stop());
    EXPECT_DOUBLE_EQ(LIDAR_DEFAULT_FRAME_TIMEOUT_S, lidar.FrameTimeoutSeconds());
}

TEST(LidarHelper, HandOverStateStartsZero)
{
    EXPECT_EQ(0, LidarDataReady.load());
    EXPECT_EQ(0, LidarDataTaken.load());
    EXPECT_EQ(0, LidarInited);
    EXPECT_EQ(nullptr, LidarInitArg);
    EXPECT_EQ(9600000u, sizeof(LidarPointBuffer));
    EXPECT_EQ(static_cast<size_t>(LIDAR_BUFFER_RECORDS), sizeof(LidarTagBuffer) / sizeof(LidarTagBuffer[0]));
    EXPECT_EQ(0.0f, LidarPointBuffer[LIDAR_BUFFER_RECORDS - 1].z);
}

}  // namespace

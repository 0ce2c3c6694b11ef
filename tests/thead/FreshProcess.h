#pragma once
// Runs a test body in a new process of the same test program, for checks
// that need process-wide state as it is at load (ids from 0, empty stage list
// and registries) whatever ran before and however often the test repeats.
// The threadsafe death-test style re-executes the program instead of forking
// it, so nothing of this process reaches the child.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

template <typename F>
void ExpectPassesInFreshProcess(F&& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::fflush(nullptr);
            // No unload: the body's stages may still be running.
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << "the failures are printed above by the child";
}

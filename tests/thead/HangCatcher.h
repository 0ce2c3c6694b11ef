#pragma once
// Runs a call that could block for ever on a helper thread. When it has not
// finished within a generous bound the failure is reported and the process
// ends: nothing could reclaim the blocked thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

template <typename F>
void ExpectFinishes(const std::string& what, F&& f,
                    std::chrono::seconds bound = std::chrono::seconds(10)) {
    auto done = std::async(std::launch::async, std::forward<F>(f));
    if (done.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not finish";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    done.get();
}

/*
 * Exercises the base thread: its queue registration, its start, stop, pause and resume calls, and
 * the body that pops messages, runs the plug-in and releases them. A message gets its reference
 * before it is pushed, and its release, seen through g_freedMessages, tells the test that the body
 * is done with it. Plug-ins are declared before the thread that uses them, so they outlive it. The
 * last tests cover the delay functions.
 */
#include "thead/LibapiThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "HangCatcher.h"
#include "TestMessages.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class CountingRunnable : public BaseRunnable {
public:
    // Atomic because the body's thread counts while the test's thread reads.
    std::atomic<int> calls{0};
    int OnProcess(LibapiThread*, LibapiMsg*) override {
        ++calls;
        return 0;
    }
};

// Checks the predicate first and the deadline second, sleeping 1 ms between tries, so it gives up
// with false after the limit instead of blocking the test run.
template <typename Pred>
bool WaitFor(Pred pred, milliseconds limit = 5000ms) {
    const auto end = steady_clock::now() + limit;
    while (!pred()) {
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(LibapiThread, ExplicitIdAndQueueOfTheSameName) {
    LibapiThread t(7000, "plain_7000", nullptr);
    EXPECT_EQ(t.getId(), 7000);
    ASSERT_NE(t.getQueue(), nullptr);
    EXPECT_EQ(findQueueByName("plain_7000"), t.getQueue());
    EXPECT_EQ(t.getQueue()->getId(), 7000);
    EXPECT_EQ(t.getState(), THREAD_STOPPED);
}

// Without a running body there is nothing to wait for, so stop and join must return at once, and
// pause must not leave the state at paused.
TEST(LibapiThread, ControlsOnAnUnstartedThreadDoNothing) {
    LibapiThread t(7001, "plain_7001", nullptr);
    t.stop();
    t.pause();
    t.resume();
    t.join();
    EXPECT_EQ(t.getState(), THREAD_STOPPED);
}

TEST(LibapiThread, StartStopRestartAndDestructionUnregisters) {
    testing::internal::CaptureStdout();
    {
        LibapiThread t(7002, "plain_7002", nullptr);
        t.start();
        // Starting a running thread has no effect, so it adds no second start line to the output.
        t.start();
        EXPECT_EQ(t.getState(), THREAD_RUNNING);
        t.stop();
        EXPECT_EQ(t.getState(), THREAD_STOPPED);
        t.start();
        EXPECT_EQ(t.getState(), THREAD_RUNNING);
    }
    // Read after the block, so it also covers the destruction of a thread that is still running.
    const std::string out = testing::internal::GetCapturedStdout();
    size_t starts = 0;
    for (size_t p = out.find("plain_7002 thread start! "); p != std::string::npos;
         p = out.find("plain_7002 thread start! ", p + 1))
        ++starts;
    // Three start calls but two bodies: the first start and the one after stop.
    EXPECT_EQ(starts, 2u) << out;
    EXPECT_EQ(findQueueByName("plain_7002"), nullptr);
}

TEST(LibapiThread, BaseBodyProcessesAndFreesMessages) {
    CountingRunnable plugin;
    LibapiThread t(7003, "plain_7003", &plugin);
    t.start();
    const int freedBefore = g_freedMessages;
    for (int i = 0; i < 5; ++i) {
        CountedMsg* m = NewCountedMsg(i);
        m->AddRef();
        ASSERT_TRUE(t.push(m));
    }
    EXPECT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 5; }));
    // The release comes after OnProcess, so once five messages are freed the count of calls is
    // final.
    EXPECT_EQ(plugin.calls, 5);
    // Stopping wakes the body that blocks in pop on its empty queue.
    t.stop();
    EXPECT_EQ(t.getState(), THREAD_STOPPED);
}

TEST(LibapiThread, PauseHoldsMessagesUntilResume) {
    CountingRunnable plugin;
    LibapiThread t(7004, "plain_7004", &plugin);
    t.start();
    CountedMsg* first = NewCountedMsg();
    first->AddRef();
    // Comes before the push: the body is expected to be past its pause check, blocked in pop, and
    // so takes one more message before it holds.
    t.pause();
    EXPECT_EQ(t.getState(), THREAD_PAUSED);
    t.push(first);
    // The base body honours the pause after each message: the first goes through.
    EXPECT_TRUE(WaitFor([&] { return plugin.calls == 1; }));
    CountedMsg* second = NewCountedMsg();
    second->AddRef();
    t.push(second);
    // Leaves time for a body that ignored the pause to take the second message.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(plugin.calls, 1);
    t.resume();
    EXPECT_TRUE(WaitFor([&] { return plugin.calls == 2; }));
    t.pause();
    t.stop();  // a stop also ends a pause wait
}

TEST(LibapiThread, BodyEndsWhenItsQueueIsUnbound) {
    CountingRunnable plugin;
    LibapiThread t(7005, "plain_7005", &plugin);
    t.start();
    destroyQueue(t.getQueue().get());
    // Without a stop request: a join ends only if the body itself ends.
    ExpectFinishes("join after unbind", [&] { t.join(); });
    // Must also cope with a body that has ended by itself and been joined.
    t.stop();
    EXPECT_EQ(plugin.calls, 0);
}

// Throws for the message tagged 1, in the way given.
class ThrowingRunnable : public BaseRunnable {
public:
    // True throws a std::exception type whose text is reported; false throws an int, which has no
    // text to report.
    explicit ThrowingRunnable(bool standard) : m_standard(standard) {}
    std::atomic<int> calls{0};
    int OnProcess(LibapiThread*, LibapiMsg* pMsg) override {
        ++calls;
        if (static_cast<CountedMsg*>(pMsg)->tag == 1) {
            if (m_standard) throw std::runtime_error("boom");
            throw 42;
        }
        return 0;
    }

private:
    const bool m_standard;
};

TEST(LibapiThread, ThrowingPluginIsReportedAndTheBodyGoesOn) {
    const struct {
        bool standard;
        const char* line;
    } cases[] = {
        {true, "plain_7010 OnProcess exception: boom"},
        {false, "plain_7011 OnProcess exception: unknown exception"},
    };
    // Runs in step with the table: the first case uses 7010 and the second 7011, the names its
    // expected lines begin with.
    int id = 7010;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ThrowingRunnable plugin(c.standard);
        LibapiThread t(id, "plain_" + std::to_string(id), &plugin);
        ++id;
        testing::internal::CaptureStdout();
        t.start();
        const int freedBefore = g_freedMessages;
        for (int tag : {1, 2}) {
            CountedMsg* m = NewCountedMsg(tag);
            m->AddRef();
            ASSERT_TRUE(t.push(m));
        }
        EXPECT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 2; }))
            << "both messages released, the one that threw included";
        // Stopping before the capture is read makes sure the body has finished printing.
        t.stop();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(plugin.calls, 2);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

// The name differs, but the id 7006 is taken, and that is enough for b to get no queue and refuse
// every push.
TEST(LibapiThread, DuplicateQueueMakesAnInertThread) {
    LibapiThread a(7006, "plain_7006", nullptr);
    CountingRunnable plugin;
    LibapiThread b(7006, "plain_7006_b", &plugin);
    EXPECT_EQ(b.getQueue(), nullptr);
    CountedMsg* m = NewCountedMsg();
    EXPECT_FALSE(b.push(m));
    ExpectFinishes("start and stop of an inert thread", [&] {
        b.start();
        b.stop();
    });
    // The refused push took nothing over, so the message still belongs to the test.
    LibapiMsg::FreeMsg(m);
    EXPECT_EQ(findQueueByName("plain_7006"), a.getQueue()) << "the inert thread removed nothing";
}

TEST(DelaySeconds, WaitsAtLeastTheGivenTime) {
    for (double s : {0.05, 0.012}) {
        const auto begin = steady_clock::now();
        delaySeconds(s);
        // Compares in microseconds: 0.05 s must take at least 50000 and 0.012 s at least 12000.
        EXPECT_GE(duration_cast<microseconds>(steady_clock::now() - begin).count(), s * 1e6);
    }
    const auto begin = steady_clock::now();
    // Zero and negative times must return without waiting; the 500 ms bound leaves room for a busy
    // machine.
    delaySeconds(0);
    delaySeconds(-3);
    EXPECT_LT(steady_clock::now() - begin, 500ms);
}

TEST(DelayMs, WaitsMoreThanTheGivenTime) {
    const auto begin = system_clock::now();
    delayMs(20);
    // The cast cuts off fractions, so the wait must reach at least 20001 microseconds; exactly 20
    // ms would fail.
    EXPECT_GT(duration_cast<microseconds>(system_clock::now() - begin).count(), 20000);
}

}  // namespace

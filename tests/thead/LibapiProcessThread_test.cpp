/*
 * Builds small pipelines of running stages and checks which messages each plug-in saw, in what
 * order, and when each message was freed. A test links stages as next stages or sub-threads,
 * starts them, sends tagged messages and then polls, because the work happens on the stages' own
 * threads. Completion is mostly judged by g_freedMessages, read before sending and compared as a
 * difference, so what earlier tests freed does not matter. Messages travel with one reference
 * taken by the sender; fillers carry none and are freed by hand. Stages share a list through which
 * the first one destroyed stops the others.
 */
#include "thead/LibapiProcessThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HangCatcher.h"
#include "TestMessages.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Polls about once a millisecond and tests the predicate before the deadline, so a condition that
// already holds returns true at once. A condition that never comes true gives false after the
// limit, which lets the test fail instead of hanging. The predicate runs on the caller's thread
// and must do its own locking.
template <typename Pred>
bool WaitFor(Pred pred, milliseconds limit = 5000ms) {
    const auto end = steady_clock::now() + limit;
    while (!pred()) {
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Records which messages it saw, in order; can refuse, delay or block.
class Recorder : public BaseRunnable {
public:
    // Held while the plug-in writes processed, ended and lastStart on the stage's thread, and
    // while the accessors below copy or count them for the test's thread.
    std::mutex mutex;
    std::vector<int> processed;
    std::vector<int> ended;
    // What OnProcess returns. With -1 the stage skips OnProcessEnd and forwarding.
    std::atomic<int> result{0};
    std::atomic<int> delayMs{0};
    // While true, OnProcess stays in its first loop; a test that sets it must clear it again
    // before the stage can finish.
    std::atomic<bool> hold{false};
    // The message with tag throwTag makes the plug-in throw where given.
    enum Throw { kNoThrow, kProcessStd, kProcessOther, kEndStd };
    std::atomic<Throw> throwWhere{kNoThrow};
    // Has no effect while throwWhere is kNoThrow, so the default 0 does not clash with tests that
    // send a message tagged 0.
    std::atomic<int> throwTag{0};
    // Copy of m_startTime taken under the mutex, so the test's thread need not read the field
    // while the stage may be setting it.
    steady_clock::time_point lastStart{};
    // Counted before the hold loop, so it shows that the plug-in is inside OnProcess while
    // processed has no entry yet.
    std::atomic<int> entered{0};

    // Counts the entry, holds, delays, records, and only then throws or returns. A tag in
    // processed therefore means that hold and delay are over, and a message that throws is
    // recorded too.
    int OnProcess(LibapiThread*, LibapiMsg* pMsg) override {
        ++entered;
        while (hold) std::this_thread::sleep_for(1ms);
        if (delayMs > 0) std::this_thread::sleep_for(milliseconds(delayMs.load()));
        // The cast is unchecked: every message that reaches this plug-in must be a CountedMsg.
        const int tag = static_cast<CountedMsg*>(pMsg)->tag;
        {
            // Covers the recording alone. Holding it during the waits above would block the test's
            // thread in seen() or processedCount() for just as long.
            std::lock_guard<std::mutex> lock(mutex);
            processed.push_back(tag);
            lastStart = m_startTime;
        }
        if (tag == throwTag && throwWhere == kProcessStd) throw std::runtime_error("boom");
        // An int does not derive from std::exception, so this takes the stage's catch-all path and
        // is reported as an unknown exception.
        if (tag == throwTag && throwWhere == kProcessOther) throw 42;
        return result;
    }
    // Records the tag before it may throw, so an end step that throws still appears in ended.
    void OnProcessEnd(LibapiThread*, LibapiMsg* pMsg) override {
        const int tag = static_cast<CountedMsg*>(pMsg)->tag;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended.push_back(tag);
        }
        if (tag == throwTag && throwWhere == kEndStd) throw std::runtime_error("boom");
    }
    // Returns a copy, so the caller can compare it after the lock is gone while the stage keeps
    // appending.
    std::vector<int> endedSoFar() {
        std::lock_guard<std::mutex> lock(mutex);
        return ended;
    }
    size_t processedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return processed.size();
    }
    std::vector<int> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return processed;
    }
};

struct Stage;

// The stages of the running test (used on the test's thread only).
std::vector<Stage*>& LiveStages() {
    // Plain pointers without ownership: the Stage constructor adds its own and the destructor
    // takes it out.
    static std::vector<Stage*> stages;
    return stages;
}

// Each test uses its own id range so that queue names never collide.
struct Stage {
    // Declared before thread on purpose: members are destroyed in reverse order, so the thread
    // that was given this plug-in's address goes first.
    Recorder plugin;
    std::unique_ptr<LibapiProcessThread> thread;
    // With withPlugin false the stage gets a null plug-in, and the plugin member here records
    // nothing.
    Stage(int id, const std::string& name, bool withPlugin = true)
        : thread(std::make_unique<LibapiProcessThread>(id, name, withPlugin ? &plugin : nullptr)) {
        // Runs only once the thread has been built, so a constructor that throws leaves no
        // dangling entry in the list.
        LiveStages().push_back(this);
    }
    // The first stage to go stops them all, as unload does: when a test's
    // last check passes, a stage may still be inside a push to another or
    // a report to its parent.
    ~Stage() {
        for (Stage* s : LiveStages()) {
            // Some tests reset the thread themselves, hence the null check. Later destructors call
            // stop again on stages that are already stopped.
            if (s->thread) s->thread->stop();
        }
        auto& live = LiveStages();
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
    }
    // The list holds this object's address and the thread holds the plug-in's, so a Stage must
    // stay where it was built. Tests that need a growing number keep them in unique_ptr.
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
};

// Takes the sender's reference before the push, because the queue leaves counts alone and a
// running stage may release the message before push even returns. The ASSERT leaves only this
// helper on failure, not the calling test.
void Send(LibapiProcessThread& stage, int tag) {
    CountedMsg* m = NewCountedMsg(tag);
    m->AddRef();
    ASSERT_TRUE(stage.push(m));
}

// Checks that the rotation starts at the first next stage, wraps after the tenth and keeps its
// position between rounds.
TEST(LibapiProcessThread, RotatesOverTenNextStagesAcrossRounds) {
    Stage head(8000, "rot_head");
    std::vector<std::unique_ptr<Stage>> workers;
    for (int i = 0; i < 10; ++i) {
        workers.push_back(std::make_unique<Stage>(8001 + i, "rot_w" + std::to_string(i)));
        head.thread->addNextThread(workers.back()->thread.get());
    }
    for (auto& w : workers) w->thread->start();
    head.thread->start();
    const int freedBefore = g_freedMessages;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10; ++i) Send(*head.thread, round * 10 + i);
        // Lets each round drain before the next begins: the targets are 10 and then 20 frees above
        // the start. The second round thus shows that an idle spell does not reset the rotation.
        ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 10 * (round + 1); }));
    }
    Send(*head.thread, 20);
    ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 21; }));
    for (int i = 0; i < 10; ++i) {
        // Worker 3, for example, gets tags 3 and 13. Tag 20 is the 21st message, and 20 mod 10 is
        // 0, so it goes to worker 0 alone.
        std::vector<int> expected = {i, i + 10};
        if (i == 0) expected.push_back(20);
        EXPECT_EQ(workers[i]->plugin.seen(), expected) << "worker " << i;
    }
}

// With a, b and c in rotation, tag 1 goes to a, 2 is refused by b, 3 goes to c and 4 comes back to
// a. A cursor that stayed on b after the refusal would have lost 3 and 4 as well.
TEST(LibapiProcessThread, RefusedHandOffIsDroppedAndTheCursorMovesOn) {
    Stage head(8100, "full_head");
    Stage a(8101, "full_a"), b(8102, "full_b"), c(8103, "full_c");
    for (Stage* s : {&a, &b, &c}) head.thread->addNextThread(s->thread.get());
    // b is not started and its queue is filled to the limit, so it refuses.
    std::vector<CountedMsg*> filler;
    // A queue takes 33 messages and refuses the next one. The fillers get no AddRef, since no
    // stage will ever process or release them.
    for (int i = 0; i < 33; ++i) {
        filler.push_back(NewCountedMsg(-1));
        ASSERT_TRUE(b.thread->push(filler.back()));
    }
    a.thread->start();
    c.thread->start();
    head.thread->start();
    const int freedBefore = g_freedMessages;
    for (int tag = 1; tag <= 4; ++tag) Send(*head.thread, tag);
    ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 4; }))
        << "every message is freed, the refused one included";
    EXPECT_EQ(a.plugin.seen(), (std::vector<int>{1, 4}));
    EXPECT_EQ(c.plugin.seen(), (std::vector<int>{3}));
    EXPECT_EQ(head.plugin.seen(), (std::vector<int>{1, 2, 3, 4}));
    // The head must stop before b's thread goes, so that it cannot be inside a push to b at that
    // moment.
    head.thread->stop();
    b.thread.reset();  // drops the fillers without releasing them
    // Only now does no queue hold these pointers any more, so they can be freed by hand.
    for (CountedMsg* m : filler) LibapiMsg::FreeMsg(m);
}

TEST(LibapiProcessThread, MinusOneSkipsEndAndForwarding) {
    Stage head(8200, "skip_head");
    Stage next(8201, "skip_next");
    head.thread->addNextThread(next.thread.get());
    head.plugin.result = -1;
    next.thread->start();
    head.thread->start();
    const int freedBefore = g_freedMessages;
    Send(*head.thread, 1);
    // The message is released even though it went nowhere, and that release marks the point at
    // which the head is done with it.
    ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 1; }));
    EXPECT_EQ(head.plugin.seen().size(), 1u);
    EXPECT_TRUE(head.plugin.ended.empty());
    EXPECT_TRUE(next.plugin.seen().empty());
    // Other results are not looked at.
    head.plugin.result = -2;
    Send(*head.thread, 2);
    // The end step comes before forwarding, so once next has the message, the head's ended list
    // already holds tag 2.
    ASSERT_TRUE(WaitFor([&] { return next.plugin.processedCount() == 1; }));
    EXPECT_EQ(head.plugin.ended, (std::vector<int>{2}));
}

// A null plug-in leaves nothing to run, yet the message still moves on: tags 0 and 2 go to a, 1
// and 3 to b.
TEST(LibapiProcessThread, StageWithoutPluginForwardsInRotation) {
    Stage head(8300, "bare_head", /*withPlugin=*/false);
    Stage a(8301, "bare_a"), b(8302, "bare_b");
    head.thread->addNextThread(a.thread.get());
    head.thread->addNextThread(b.thread.get());
    a.thread->start();
    b.thread->start();
    head.thread->start();
    for (int tag = 0; tag < 4; ++tag) Send(*head.thread, tag);
    // Waits on the sum of both counts, because a and b work independently and either may finish
    // last.
    ASSERT_TRUE(WaitFor([&] { return a.plugin.processedCount() + b.plugin.processedCount() == 4; }));
    EXPECT_EQ(a.plugin.seen(), (std::vector<int>{0, 2}));
    EXPECT_EQ(b.plugin.seen(), (std::vector<int>{1, 3}));
}

// A start time taken before the blocking pop, rather than after it, would normally lie earlier
// than the moment just before Send and fail the last check.
TEST(LibapiProcessThread, StartTimeIsSetWhenTheMessageIsPopped) {
    Stage s(8400, "start_time");
    EXPECT_EQ(s.plugin.m_startTime, steady_clock::time_point{});
    s.thread->start();
    const auto before = steady_clock::now();
    Send(*s.thread, 0);
    ASSERT_TRUE(WaitFor([&] { return s.plugin.processedCount() == 1; }));
    // Needed because lastStart is a plain field written on the stage's thread.
    std::lock_guard<std::mutex> lock(s.plugin.mutex);
    EXPECT_GE(s.plugin.lastStart, before);
}

// The parent hands its message to both sub-threads and may call OnProcessEnd only after the slower
// one has reported.
TEST(LibapiProcessThread, WaitsForEverySubThreadBeforeEnding) {
    Stage parent(8500, "sub_parent");
    Stage fast(8501, "sub_fast"), slow(8502, "sub_slow");
    ASSERT_TRUE(parent.thread->addSubThread(fast.thread.get()));
    // Linking from the child's side must have the same effect as addSubThread: slow gets the
    // message and is waited for.
    ASSERT_TRUE(slow.thread->setParent(parent.thread.get()));
    EXPECT_EQ(slow.thread->getParent(), parent.thread.get());
    slow.plugin.delayMs = 100;
    fast.thread->start();
    slow.thread->start();
    parent.thread->start();
    const int freedBefore = g_freedMessages;
    Send(*parent.thread, 1);
    ASSERT_TRUE(WaitFor([&] { return fast.plugin.processedCount() == 1; }));
    // Gives a parent that failed to wait the time to end too early. The 30 ms stay below the 100
    // ms that slow needs.
    std::this_thread::sleep_for(30ms);
    {
        std::lock_guard<std::mutex> lock(parent.plugin.mutex);
        EXPECT_TRUE(parent.plugin.ended.empty()) << "the slow sub-thread has not reported";
    }
    ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 1; }));
    EXPECT_EQ(parent.plugin.ended, (std::vector<int>{1}));
    EXPECT_EQ(slow.plugin.seen(), (std::vector<int>{1}));
}

// A sub-thread that refuses the message can never report it. If the parent waited for it all the
// same, OnProcessEnd would never run and the wait below would time out.
TEST(LibapiProcessThread, RefusingSubThreadCountsAsDone) {
    Stage parent(8600, "subfull_parent");
    Stage ok(8601, "subfull_ok"), full(8602, "subfull_full");
    parent.thread->addSubThread(ok.thread.get());
    parent.thread->addSubThread(full.thread.get());
    std::vector<CountedMsg*> filler;
    // Since full is never started, its queue stays at the limit of 33 and refuses the parent's
    // message.
    for (int i = 0; i < 33; ++i) {
        filler.push_back(NewCountedMsg(-1));
        full.thread->push(filler.back());
    }
    ok.thread->start();
    parent.thread->start();
    Send(*parent.thread, 5);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(parent.plugin.mutex);
        return parent.plugin.ended.size() == 1;
    }));
    // Same order as for any unstarted stage with fillers: stop the sender, destroy the queue, then
    // free the messages.
    parent.thread->stop();
    full.thread.reset();
    for (CountedMsg* m : filler) LibapiMsg::FreeMsg(m);
}

// A result of -1 drops the sub-thread's own end step and forwarding, but not its report to the
// parent. Without that report the parent would keep its reference and the message would not be
// freed.
TEST(LibapiProcessThread, SubThreadReturningMinusOneStillReports) {
    Stage parent(8700, "subskip_parent");
    Stage sub(8701, "subskip_sub");
    parent.thread->addSubThread(sub.thread.get());
    sub.plugin.result = -1;
    sub.thread->start();
    parent.thread->start();
    const int freedBefore = g_freedMessages;
    Send(*parent.thread, 9);
    EXPECT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 1; }))
        << "the parent must not wait for ever";
}

// Covers the refusals of addSubThread and setParent, then drives the done flags by hand on stages
// that are never started, so no running body changes them meanwhile.
TEST(LibapiProcessThread, RefusedSubThreadsAndDoneFlags) {
    Stage parent(8800, "flags_parent"), other(8810, "flags_other");
    Stage a(8801, "flags_a"), sameId(8802, "flags_b"), sameName(8803, "flags_c");
    EXPECT_TRUE(parent.thread->isAllSubThreadDone()) << "no sub-threads: all done";
    ASSERT_TRUE(parent.thread->addSubThread(a.thread.get()));
    // Refusals are announced on stdout. The capture must be ended by GetCapturedStdout before
    // another one may begin.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parent.thread->addSubThread(a.thread.get()));
    EXPECT_FALSE(other.thread->addSubThread(a.thread.get())) << "already has a parent";
    // Setting a parent goes through the same refusal as adding a sub-thread, so a keeps the parent
    // it has.
    EXPECT_FALSE(a.thread->setParent(other.thread.get()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("flags_parent 添加重名子线程 flags_a"), std::string::npos) << out;
    EXPECT_NE(out.find("flags_other pSubThread->m_parent != nullptr flags_a"), std::string::npos);
    EXPECT_EQ(a.thread->getParent(), parent.thread.get());
    // Refused calls must add no entry: an entry for a would be pending here and make this false.
    EXPECT_TRUE(other.thread->isAllSubThreadDone());

    EXPECT_FALSE(parent.thread->isAllSubThreadDone());
    parent.thread->setSubThreadDone(sameId.thread.get());  // not a sub-thread
    EXPECT_FALSE(parent.thread->isAllSubThreadDone());
    parent.thread->setSubThreadDone(a.thread.get());
    EXPECT_TRUE(parent.thread->isAllSubThreadDone());
    // Puts a's flag back to pending, so the same sub-thread has to report again.
    parent.thread->resetSubThreadDone();
    EXPECT_FALSE(parent.thread->isAllSubThreadDone());
    (void)sameName;
}

// The checks do not stop at the first finding: c clashes with a by id, with b by name, and has a
// parent already, which gives three lines.
TEST(LibapiProcessThread, AddSubThreadPrintsEveryFindingBeforeRefusing) {
    Stage parent(8820, "dup_p"), other(8823, "dup_o");
    Stage a(8821, "dup_a"), b(8822, "dup_b");
    ASSERT_TRUE(parent.thread->addSubThread(a.thread.get()));
    ASSERT_TRUE(parent.thread->addSubThread(b.thread.get()));
    // Same id as a, same name as b (so its queue is refused), and parented.
    Stage c(8821, "dup_b");
    // c has no queue, because its id and name are taken, but it can still be linked as a
    // sub-thread.
    ASSERT_TRUE(other.thread->addSubThread(c.thread.get()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parent.thread->addSubThread(c.thread.get()));
    const std::string out = testing::internal::GetCapturedStdout();
    // The first two lines are equal because both print c's name, once for the id clash and once
    // for the name clash. Comparing the whole text also shows that nothing else was printed.
    EXPECT_EQ(out,
              "dup_p 添加重名子线程 dup_b\n"
              "dup_p 添加重名子线程 dup_b\n"
              "dup_p pSubThread->m_parent != nullptr dup_b\n");
    EXPECT_EQ(c.thread->getParent(), other.thread.get());
    parent.thread->setSubThreadDone(a.thread.get());
    parent.thread->setSubThreadDone(b.thread.get());
    EXPECT_TRUE(parent.thread->isAllSubThreadDone()) << "c got no entry";
}

// Length 1 is a stage adding itself; lengths 2 and 3 need the walk up through the parents to find
// the loop.
TEST(LibapiProcessThread, RefusesItselfAndItsParentsAsSubThreads) {
    // A chain s0 <- s1 <- ... (each the sub-thread of the one before); the
    // last one may not take s0, which would wait for itself round the loop.
    for (int length : {1, 2, 3}) {
        SCOPED_TRACE(length);
        // Gives the bases 8840, 8850 and 8860, so the three chains share no id or queue name.
        const int base = 8830 + 10 * length;
        std::vector<std::unique_ptr<Stage>> chain;
        for (int i = 0; i < length; ++i) {
            chain.push_back(std::make_unique<Stage>(base + i, "loop" + std::to_string(base + i)));
            if (i > 0) {
                ASSERT_TRUE(chain[i - 1]->thread->addSubThread(chain[i]->thread.get()));
            }
        }
        LibapiProcessThread& first = *chain.front()->thread;
        LibapiProcessThread& last = *chain.back()->thread;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(last.addSubThread(&first));
        EXPECT_FALSE(first.setParent(&last));
        const std::string out = testing::internal::GetCapturedStdout();
        // Both calls name last as the one that refuses, whether the request came through
        // addSubThread or setParent, so the same line is expected twice.
        const std::string line =
            last.getName() + " pSubThread == this || ancestor " + first.getName() + "\n";
        EXPECT_EQ(out, line + line);
        EXPECT_EQ(first.getParent(), nullptr);
        EXPECT_TRUE(last.isAllSubThreadDone()) << "no entry was added";

        for (auto& s : chain) s->thread->start();
        const int freedBefore = g_freedMessages;
        // A loop would leave each stage waiting for the one below it, and the message would never
        // be freed.
        Send(first, 1);
        EXPECT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 1; }))
            << "the chain must not wait for itself";
        for (auto& s : chain) EXPECT_EQ(s->plugin.seen(), (std::vector<int>{1}));
    }
}

TEST(LibapiProcessThread, ThrowingPluginIsReportedAndTheStageGoesOn) {
    // parent -> sub (throws for message 1) -> next
    const struct {
        Recorder::Throw where;
        const char* line;
    } cases[] = {
        {Recorder::kProcessStd, "OnProcess exception: boom"},
        {Recorder::kProcessOther, "OnProcess exception: unknown exception"},
        {Recorder::kEndStd, "OnProcessEnd exception: boom"},
    };
    // Each case uses three ids from here and moves on by ten: 8870, 8880, 8890.
    int base = 8870;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Stage parent(base, "throw_p" + std::to_string(base));
        Stage sub(base + 1, "throw_s" + std::to_string(base));
        Stage next(base + 2, "throw_n" + std::to_string(base));
        base += 10;
        ASSERT_TRUE(parent.thread->addSubThread(sub.thread.get()));
        sub.thread->addNextThread(next.thread.get());
        sub.plugin.throwTag = 1;
        sub.plugin.throwWhere = c.where;
        // Listed from the end of the pipeline to its start, so each receiver is started before the
        // stage that feeds it.
        for (Stage* s : {&next, &sub, &parent}) s->thread->start();
        testing::internal::CaptureStdout();
        const int freedBefore = g_freedMessages;
        Send(*parent.thread, 1);
        // Kept in a variable so that the capture is ended before an ASSERT can leave the test.
        const bool freed = WaitFor([&] { return g_freedMessages == freedBefore + 1; });
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(freed) << "the parent got its done flag and the message was released";
        EXPECT_NE(out.find(sub.thread->getName() + " " + c.line), std::string::npos) << out;
        EXPECT_EQ(parent.plugin.endedSoFar(), (std::vector<int>{1}));
        EXPECT_TRUE(next.plugin.seen().empty()) << "a message that threw is not forwarded";

        // Tag 2 does not match throwTag, so it takes the full path, which shows that the
        // sub-thread's body survived the exception and that forwarding still works.
        Send(*parent.thread, 2);
        ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 2; }));
        EXPECT_EQ(sub.plugin.seen(), (std::vector<int>{1, 2}));
        EXPECT_EQ(next.plugin.seen(), (std::vector<int>{2}));
        EXPECT_EQ(parent.plugin.endedSoFar(), (std::vector<int>{1, 2}));
    }
}

TEST(LibapiProcessThread, BodyEndsWhenItsQueueIsUnbound) {
    Stage s(8910, "unbound_stage");
    s.thread->start();
    // Closes the queue under the blocked body; its pop then returns null, and the body has to take
    // that as its end.
    destroyQueue(s.thread->getQueue().get());
    // Without a stop request: a join ends only if the body itself ends.
    ExpectFinishes("join after unbind", [&] { s.thread->join(); });
    EXPECT_EQ(s.plugin.processedCount(), 0u);
}

// The second stage finds its name taken and gets no queue. Every control call on it must still
// return, and none may disturb the stage that owns the name.
TEST(LibapiProcessThread, InertStageStartsStopsAndGoes) {
    Stage owner(8920, "inert_name");
    // Held by pointer so that its destruction can run inside the time-checked block below.
    auto inert = std::make_unique<Stage>(8921, "inert_name");
    ASSERT_EQ(inert->thread->getQueue(), nullptr);
    ExpectFinishes("start, stop and destruction of an inert stage", [&] {
        inert->thread->start();
        inert->thread->stop();
        inert->thread->start();
        inert.reset();
    });
    EXPECT_EQ(findQueueByName("inert_name"), owner.thread->getQueue());
}

TEST(LibapiProcessThread, StopWakesABodyBlockedOnItsQueue) {
    Stage s(8900, "stop_blocked");
    s.thread->start();
    // Gives the body time to reach its blocking pop, the state in which stop has to wake it.
    std::this_thread::sleep_for(20ms);
    const auto begin = steady_clock::now();
    s.thread->stop();
    EXPECT_LT(steady_clock::now() - begin, 2s);
    s.thread->start();  // a stopped stage can run again
    Send(*s.thread, 3);
    EXPECT_TRUE(WaitFor([&] { return s.plugin.processedCount() == 1; }));
}

// The head and a worker release the same message on different threads, so two frees or none would
// show up in the total.
TEST(LibapiProcessThread, ReferenceCountReachesZeroExactlyOnce) {
    // A plate message: pushed to the start stage, forwarded to one worker;
    // whichever finishes last frees it.
    Stage head(8950, "once_head");
    std::vector<std::unique_ptr<Stage>> workers;
    for (int i = 0; i < 3; ++i) {
        workers.push_back(std::make_unique<Stage>(8951 + i, "once_w" + std::to_string(i)));
        head.thread->addNextThread(workers.back()->thread.get());
        workers.back()->thread->start();
    }
    head.thread->start();
    const int freedBefore = g_freedMessages;
    constexpr int kMessages = 300;
    for (int i = 0; i < kMessages; ++i) {
        CountedMsg* m = NewCountedMsg(i);
        // Taken once, outside the retry loop: 300 messages outrun a queue of 33, and a refused
        // push leaves the count as it was. A worker's full queue may drop a hand-off too, but that
        // message is still freed and counted.
        m->AddRef();
        while (!head.thread->push(m)) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + kMessages; }));
    // A second free could come shortly after the first, so the count is checked again after a
    // pause.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_freedMessages, freedBefore + kMessages);
}

// ---- a destroyed stage leaves no link behind ----

TEST(LibapiProcessThread, ParentDestroyedWhileItsSubThreadWorks) {
    Stage parent(9000, "gone_parent");
    Stage sub(9001, "gone_parent_sub");
    ASSERT_TRUE(parent.thread->addSubThread(sub.thread.get()));
    sub.plugin.hold = true;
    sub.thread->start();
    parent.thread->start();
    const int freedBefore = g_freedMessages;
    Send(*parent.thread, 1);
    // Waits on entered because the held plug-in has not recorded the message yet.
    ASSERT_TRUE(WaitFor([&] { return sub.plugin.entered == 1; }));

    parent.thread.reset();  // its body gives up waiting for the sub-thread
    EXPECT_EQ(sub.thread->getParent(), nullptr);
    // The sub-thread's report now reaches no one (ASan sees a report to the
    // freed parent).
    sub.plugin.hold = false;
    ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 1; }));
    // Without a parent the stage must go on working alone, with nobody to report to.
    Send(*sub.thread, 2);
    ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 2; }));
}

TEST(LibapiProcessThread, DestroyedSubThreadIsNoLongerWaitedForOrFed) {
    Stage parent(9010, "gone_sub_parent");
    Stage stays(9011, "gone_sub_stays");
    Stage goes(9012, "gone_sub_goes");
    ASSERT_TRUE(parent.thread->addSubThread(goes.thread.get()));
    ASSERT_TRUE(parent.thread->addSubThread(stays.thread.get()));
    stays.thread->start();
    parent.thread->start();
    const int freedBefore = g_freedMessages;
    // The sub-thread that goes never runs: the parent waits for it.
    Send(*parent.thread, 1);
    // A message in this queue shows that the parent has handed it out and now depends on goes to
    // report.
    ASSERT_TRUE(WaitFor([&] { return goes.thread->getQueue()->size() == 1; }));
    LibapiMsg* waiting = nullptr;
    goes.thread->getQueue()->pop(waiting);
    ASSERT_NE(waiting, nullptr);
    // The test stands in for the stage that never runs and gives up the reference this queue entry
    // carried. Destroying the queue would drop the message without releasing it, and the free
    // count below would fall short.
    if (waiting->Release() == 0) waiting->Free();

    // Must remove the link and also wake the parent, which is already waiting for this sub-thread.
    goes.thread.reset();
    ASSERT_TRUE(WaitFor([&] { return parent.plugin.endedSoFar().size() == 1; }))
        << "the parent still waits for a destroyed sub-thread";
    Send(*parent.thread, 2);
    ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 2; }));
    EXPECT_EQ(stays.plugin.seen(), (std::vector<int>{1, 2}));
    EXPECT_EQ(parent.plugin.endedSoFar(), (std::vector<int>{1, 2}));
}

// After tag 1 the cursor points at b. With b gone, c moves into that place, so tag 2 goes to c, 3
// to a and 4 to c.
TEST(LibapiProcessThread, DestroyedNextStageIsSkippedAndTheRotationGoesOn) {
    Stage head(9020, "gone_next_head");
    Stage a(9021, "gone_next_a"), c(9023, "gone_next_c");
    Stage b(9022, "gone_next_b");
    for (LibapiProcessThread* next : {a.thread.get(), b.thread.get(), c.thread.get()})
        head.thread->addNextThread(next);
    a.thread->start();
    b.thread->start();
    c.thread->start();
    head.thread->start();
    const int freedBefore = g_freedMessages;
    Send(*head.thread, 1);
    ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 1; }));

    b.thread.reset();  // it would have had the next message
    EXPECT_EQ(head.thread->getNextThreads(),
              (std::vector<LibapiProcessThread*>{a.thread.get(), c.thread.get()}));
    for (int tag = 2; tag <= 4; ++tag) Send(*head.thread, tag);
    ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 4; }));
    EXPECT_EQ(a.plugin.seen(), (std::vector<int>{1, 3}));
    EXPECT_EQ(c.plugin.seen(), (std::vector<int>{2, 4}));

    // The head going leaves its next stages nothing that points back.
    head.thread.reset();
    // a's body must still run and release messages after the stage that fed it is gone.
    Send(*a.thread, 5);
    ASSERT_TRUE(WaitFor([&] { return g_freedMessages == freedBefore + 5; }));
}

}  // namespace

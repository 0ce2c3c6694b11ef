/*
 * Checks the bounded message queue by itself and then the process-wide registry that finds queues
 * by name or id. The queue tests cover the limit, the order and the ways a blocked pop is
 * released; the registry tests cover lookup, duplicates, destruction during use and concurrent
 * access. Neither the queue nor the registry touches reference counts, so messages are owned here
 * by a Msgs object declared before the queue.
 */
#include "thead/LibapiQueues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "TestMessages.h"

namespace {

using namespace std::chrono_literals;

// Owns each message it makes and frees it at the end whatever its count, including those a queue
// refused. Declared before the queue in each test, so it is destroyed after it.
struct Msgs {
    std::vector<CountedMsg*> all;
    CountedMsg* make(int tag) {
        all.push_back(NewCountedMsg(tag));
        return all.back();
    }
    ~Msgs() {
        for (CountedMsg* m : all) LibapiMsg::FreeMsg(m);
    }
};

TEST(LibapiQueue, HoldsThirtyThreeAndRefusesTheThirtyFourth) {
    Msgs msgs;
    LibapiQueue queue(1000, "limit");
    for (int i = 0; i < 33; ++i) EXPECT_TRUE(queue.push(msgs.make(i))) << i;
    EXPECT_FALSE(queue.push(msgs.make(33)));
    EXPECT_EQ(queue.size(), 33u);
    LibapiMsg* out = nullptr;
    queue.pop(out);
    // One pop frees exactly one place: 34 fits and brings the queue back to 33, so 35 is refused.
    EXPECT_TRUE(queue.push(msgs.make(34)));
    EXPECT_FALSE(queue.push(msgs.make(35)));
}

TEST(LibapiQueue, PopsInPushOrder) {
    Msgs msgs;
    LibapiQueue queue(1001, "fifo");
    for (int i = 0; i < 10; ++i) queue.push(msgs.make(i));
    for (int i = 0; i < 10; ++i) {
        LibapiMsg* out = nullptr;
        queue.pop(out);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(static_cast<CountedMsg*>(out)->tag, i);
    }
}

TEST(LibapiQueue, RefusesNullAndLeavesCountsAlone) {
    Msgs msgs;
    LibapiQueue queue(1002, "counts");
    EXPECT_FALSE(queue.push(nullptr));
    CountedMsg* m = msgs.make(0);
    m->AddRef();
    queue.push(m);
    // Still the 1 from AddRef above, so a pusher must take the reference itself.
    EXPECT_EQ(m->nRefCount, 1);
}

TEST(LibapiQueue, BlockedPopReturnsOnPushAndOnClose) {
    Msgs msgs;
    LibapiQueue queue(1003, "block");
    CountedMsg* m = msgs.make(7);
    // The async policy forces a real thread. A deferred call would run only inside get(), and
    // wait_for would not report a timeout.
    auto popped = std::async(std::launch::async, [&] {
        LibapiMsg* out = nullptr;
        queue.pop(out);
        return out;
    });
    EXPECT_EQ(popped.wait_for(50ms), std::future_status::timeout);
    queue.push(m);
    EXPECT_EQ(popped.get(), m);

    auto closed = std::async(std::launch::async, [&] {
        // Starts as non-null so that the null seen later must have been written by pop.
        LibapiMsg* out = m;
        queue.pop(out);
        return out;
    });
    EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
    queue.close();
    EXPECT_EQ(closed.get(), nullptr);
    EXPECT_FALSE(queue.push(m)) << "a closed queue takes nothing";
    LibapiMsg* out = m;
    queue.pop(out);
    EXPECT_EQ(out, nullptr) << "a pop on a closed queue returns at once";
}

TEST(LibapiQueue, CancelFlagReleasesBlockedPop) {
    LibapiQueue queue(1004, "cancel");
    std::atomic<bool> cancel{false};
    auto popped = std::async(std::launch::async, [&] {
        LibapiMsg* out = nullptr;
        queue.pop(out, &cancel);
        return out;
    });
    EXPECT_EQ(popped.wait_for(30ms), std::future_status::timeout);
    // The flag is set before the wake: a popper woken first could still read false and go back to
    // sleep.
    cancel = true;
    queue.wake();
    EXPECT_EQ(popped.get(), nullptr);
}

TEST(QueueRegistry, FindsUntilDestroyedThenPushFails) {
    Msgs msgs;
    LibapiQueuePtr q = createQueue(2000, "reg_a");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(findQueueByName("reg_a"), q);
    EXPECT_EQ(findQueueById(2000), q);
    EXPECT_EQ(findQueueByName("Reg_a"), nullptr) << "names match exactly";
    EXPECT_EQ(findQueueByName("reg_a "), nullptr);

    // A successful push returns 0; an unknown name, a null name and a null message each return -1.
    CountedMsg* m = msgs.make(0);
    m->AddRef();
    EXPECT_EQ(pushToQueue("reg_a", m), 0);
    EXPECT_EQ(pushToQueue("nobody", m), -1);
    EXPECT_EQ(pushToQueue(nullptr, m), -1);
    EXPECT_EQ(pushToQueue("reg_a", nullptr), -1);

    destroyQueue(q.get());
    EXPECT_EQ(m->nRefCount, 1) << "dropped messages keep their counts";
    EXPECT_EQ(findQueueByName("reg_a"), nullptr);
    EXPECT_EQ(findQueueById(2000), nullptr);
    EXPECT_EQ(pushToQueue("reg_a", m), -1);
    EXPECT_TRUE(q->isClosed()) << "a holder's pointer stays valid but closed";
    destroyQueue(nullptr);
}

// A clash on either key refuses the whole queue. The free half must not be registered either, so
// neither "dup_b" nor 2101 can be found afterwards.
TEST(QueueRegistry, RefusesDuplicateIdOrName) {
    LibapiQueuePtr a = createQueue(2100, "dup_a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(createQueue(2100, "dup_b"), nullptr);
    EXPECT_EQ(createQueue(2101, "dup_a"), nullptr);
    EXPECT_EQ(findQueueByName("dup_b"), nullptr);
    EXPECT_EQ(findQueueById(2101), nullptr);
    size_t withId = 0;
    // The comparison adds 1 for each match, so the sum counts the queues with this id.
    for (const LibapiQueuePtr& q : getQueueList()) withId += q->getId() == 2100;
    EXPECT_EQ(withId, 1u);
    destroyQueue(a.get());
    EXPECT_EQ(findQueueById(2100), nullptr);
}

TEST(QueueRegistry, DestroyReleasesAPopInProgress) {
    LibapiQueuePtr q = createQueue(2200, "pop_then_destroy");
    ASSERT_NE(q, nullptr);
    // Captures q by value, which gives the popping thread its own share of the queue and keeps it
    // alive after the reset below.
    auto popped = std::async(std::launch::async, [q] {
        LibapiMsg* out = nullptr;
        q->pop(out);
        return out;
    });
    EXPECT_EQ(popped.wait_for(30ms), std::future_status::timeout);
    destroyQueue(q.get());
    q.reset();  // the popping thread still holds the queue
    EXPECT_EQ(popped.get(), nullptr);
}

// One thread looks up and lists queues while the other registers and removes them, so both sides
// meet in the registry throughout.
TEST(QueueRegistry, ConcurrentChangesAndLookups) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            findQueueByName("churn_7");
            getQueueList();
        }
    });
    for (int round = 0; round < 200; ++round) {
        std::vector<LibapiQueuePtr> made;
        // The same ten ids and names return in each round, so creation succeeds only if the round
        // before removed both keys.
        for (int i = 0; i < 10; ++i) made.push_back(createQueue(3000 + i, "churn_" + std::to_string(i)));
        for (const LibapiQueuePtr& q : made) {
            ASSERT_NE(q, nullptr);
            destroyQueue(q.get());
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(findQueueByName("churn_7"), nullptr);
}

// Acts on the whole registry, not just on these two queues. The pointers held here stay usable and
// show that each queue was also closed.
TEST(QueueRegistry, DeleteAllEmptiesTheRegistry) {
    LibapiQueuePtr a = createQueue(4000, "all_a");
    LibapiQueuePtr b = createQueue(4001, "all_b");
    deleteAllQueues();
    EXPECT_TRUE(getQueueList().empty());
    EXPECT_TRUE(a->isClosed());
    EXPECT_TRUE(b->isClosed());
}

}  // namespace

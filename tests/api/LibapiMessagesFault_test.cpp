// Allocation failures inside the message exports: the exports must return -1
// instead of letting std::bad_alloc cross the C interface, and a push must
// not leave its reference behind.
//
// This executable replaces the global allocation functions, so that the n-th
// allocation of the calling thread can be made to fail.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "Libapi.h"
#include "thead/LibapiMsg.h"
#include "thead/LibapiQueues.h"

namespace {

// -1: no failure armed; otherwise the number of allocations still allowed.
thread_local long t_allocationsLeft = -1;
thread_local bool t_failed = false;

void* Allocate(std::size_t size) {
    if (t_allocationsLeft == 0) {
        t_allocationsLeft = -1;
        t_failed = true;
        return nullptr;
    }
    if (t_allocationsLeft > 0) --t_allocationsLeft;
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    if (t_allocationsLeft == 0) {
        t_allocationsLeft = -1;
        t_failed = true;
        return nullptr;
    }
    if (t_allocationsLeft > 0) --t_allocationsLeft;
    const std::size_t a = static_cast<std::size_t>(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = AllocateAligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

int g_freed = 0;

class CountedMsg : public LibapiMsg {
protected:
    ~CountedMsg() override { ++g_freed; }
};

// Lets n allocations of this thread pass and fails the next one, for the
// duration of one export call.
class FailingAllocation {
public:
    explicit FailingAllocation(long n) {
        t_failed = false;
        t_allocationsLeft = n;
    }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    ~FailingAllocation() { t_allocationsLeft = -1; }
};

// A long name, so that even the lookup's copy of it allocates.
const char kQueue[] = "fault_injection_queue_with_a_long_name";

// Runs the export call with its 0th, 1st, ... allocation failing until it
// needs no more: call(n) makes the call under FailingAllocation(n) and
// checks what it can; check sees the result and whether the failure hit.
template <typename Call, typename Check>
void SweepAllocationFailures(Call&& call, Check&& check) {
    for (long n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        int r = 0;
        EXPECT_NO_THROW(r = call(n));
        const bool failed = t_failed;
        check(r, failed);
        if (!failed) break;
        ASSERT_LT(n, 1000);
    }
}

TEST(MessageExportsUnderAllocationFailure, PushTakesItsReferenceBack) {
    ASSERT_EQ(libapi_bind_queue(300, kQueue, 0), 0);
    int failures = 0;
    for (const bool heldElsewhere : {false, true}) {
        SCOPED_TRACE(heldElsewhere ? "another reference held" : "no other reference");
        SweepAllocationFailures(
            [&](long n) {
                CountedMsg* msg = new CountedMsg();
                if (heldElsewhere) msg->AddRef();
                const int freedBefore = g_freed;
                int r = 0;
                {
                    FailingAllocation failing(n);
                    r = libapi_push_to_queue(kQueue, msg);
                }
                if (r != 0) {
                    // Refused: the push's reference is gone again.
                    if (heldElsewhere) {
                        EXPECT_EQ(msg->nRefCount, 1);
                        LibapiMsg::FreeMsg(msg);
                    } else {
                        EXPECT_EQ(g_freed, freedBefore + 1) << "freed at zero";
                    }
                }
                return r;
            },
            [&](int r, bool failed) {
                if (failed) {
                    ++failures;
                    EXPECT_EQ(r, -1);
                } else {
                    EXPECT_EQ(r, 0);
                }
                if (r == 0) {
                    ASSERT_EQ(findQueueByName(kQueue)->size(), 1u) << "accepted means queued";
                    void* popped = nullptr;
                    ASSERT_EQ(libapi_pop_from_queue(kQueue, &popped), 0);
                    EXPECT_EQ(static_cast<LibapiMsg*>(popped)->nRefCount, heldElsewhere ? 2 : 1);
                    libapi_delete_MsgBase(popped);
                }
            });
    }
    EXPECT_GT(failures, 0) << "the push allocates";
    EXPECT_EQ(libapi_ubbind_queue(kQueue), 0);
}

TEST(MessageExportsUnderAllocationFailure, OtherExportsReturnMinusOne) {
    const auto failedGivesMinusOne = [](int r, bool failed) { EXPECT_EQ(r, failed ? -1 : 0); };
    SweepAllocationFailures(
        [](long n) {
            int r = 0;
            {
                FailingAllocation failing(n);
                r = libapi_bind_queue(301, kQueue, 0);
            }
            if (r == 0) {
                EXPECT_EQ(libapi_ubbind_queue(kQueue), 0);
            }
            return r;
        },
        failedGivesMinusOne);
    SweepAllocationFailures(
        [](long n) {
            void* handle = nullptr;
            int r = 0;
            {
                FailingAllocation failing(n);
                r = libapi_create_MsgBase("v1.0", &handle);
            }
            if (r == 0) libapi_delete_MsgBase(handle);
            return r;
        },
        failedGivesMinusOne);

    ASSERT_EQ(libapi_bind_queue(301, kQueue, 0), 0);
    void* msg = nullptr;
    ASSERT_EQ(libapi_create_MsgBase("v1.0", &msg), 0);
    ASSERT_EQ(libapi_push_to_queue(kQueue, msg), 0);
    SweepAllocationFailures(
        [](long n) {
            void* popped = nullptr;
            int r = 0;
            {
                FailingAllocation failing(n);
                r = libapi_pop_from_queue(kQueue, &popped);
            }
            if (r == 0) libapi_delete_MsgBase(popped);
            return r;
        },
        failedGivesMinusOne);
    SweepAllocationFailures(
        [](long n) {
            FailingAllocation failing(n);
            return libapi_ubbind_queue(kQueue);
        },
        failedGivesMinusOne);
    EXPECT_EQ(findQueueByName(kQueue), nullptr);
}

}  // namespace

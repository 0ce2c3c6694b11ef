#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "Libapi.h"
#include "plugins/MsgBase.h"
#include "thead/LibapiQueues.h"
#include "tests/thead/TestMessages.h"

namespace {

using namespace std::chrono_literals;

MsgBase* AsMsgBase(void* handle) {
    return static_cast<MsgBase*>(static_cast<LibapiMsg*>(handle));
}

TEST(MessageExports, CreateCopiesAtMostEightBytesOfTheType) {
    void* handle = nullptr;
    ASSERT_EQ(libapi_create_MsgBase("MsgBase", &handle), 0);
    MsgBase* msg = AsMsgBase(handle);
    EXPECT_STREQ(msg->szMsgType, "MsgBase");
    EXPECT_TRUE(msg->strCommand.empty());
    EXPECT_EQ(msg->nRefCount, 0);
    EXPECT_EQ(msg->nRoiCount, 0);
    EXPECT_EQ(msg->nRoiIndex, 0);
    EXPECT_EQ(libapi_delete_MsgBase(handle), 0);

    handle = nullptr;
    ASSERT_EQ(libapi_create_MsgBase("a-much-longer-type", &handle), 0);
    EXPECT_EQ(std::string(AsMsgBase(handle)->szMsgType), "a-much-l");
    for (int i = 8; i < 32; ++i) EXPECT_EQ(AsMsgBase(handle)->szMsgType[i], 0);
    libapi_delete_MsgBase(handle);

    // A short text is not read past its terminator (ASan would see it).
    static const char shortType[] = "v1";
    char* exact = new char[sizeof(shortType)];
    std::memcpy(exact, shortType, sizeof(shortType));
    handle = nullptr;
    ASSERT_EQ(libapi_create_MsgBase(exact, &handle), 0);
    EXPECT_STREQ(AsMsgBase(handle)->szMsgType, "v1");
    libapi_delete_MsgBase(handle);
    delete[] exact;
}

TEST(MessageExports, NullPointersAreRefused) {
    void* handle = nullptr;
    EXPECT_EQ(libapi_create_MsgBase(nullptr, &handle), -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(libapi_create_MsgBase("v1.0", nullptr), -1);
    EXPECT_EQ(libapi_push_to_queue(nullptr, nullptr), -1);
    EXPECT_EQ(libapi_push_to_queue("any", nullptr), -1);
    EXPECT_EQ(libapi_pop_from_queue(nullptr, &handle), -1);
    EXPECT_EQ(libapi_bind_queue(500, nullptr, 0), -1);
    EXPECT_EQ(libapi_ubbind_queue(nullptr), -1);
    EXPECT_NE(libapi_copy_image_to_msg(nullptr, 0, 0, "x", 1, 1, 1), 0);
    EXPECT_EQ(libapi_delete_MsgBase(nullptr), -1);

    char dst[4] = {1, 2, 3, 4};
    EXPECT_EQ(libapi_copy(dst, "abcd", 0), 0);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(libapi_copy(dst, "abcd", -1), -1);
    EXPECT_EQ(libapi_copy(nullptr, "abcd", 2), -1);
    EXPECT_EQ(libapi_copy(dst, nullptr, 2), -1);
    EXPECT_EQ(libapi_copy(nullptr, nullptr, 0), 0);
    EXPECT_EQ(libapi_copy(dst, "wxyz", 4), 0);
    EXPECT_EQ(std::memcmp(dst, "wxyz", 4), 0);
}

TEST(MessageExports, BindPushPopDeleteUnbind) {
    ASSERT_EQ(libapi_bind_queue(100, "host_q", 0), 0);
    EXPECT_EQ(libapi_bind_queue(100, "host_q2", 0), -1) << "duplicate id";
    EXPECT_EQ(libapi_bind_queue(101, "host_q", 0), -1) << "duplicate name";

    void* handle = nullptr;
    ASSERT_EQ(libapi_create_MsgBase("v0.1", &handle), 0);
    uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(libapi_copy_image_to_msg(handle, 0, 0, pixels, 2, 1, 3), 0);
    EXPECT_NE(libapi_copy_image_to_msg(handle, 0, 0, pixels, 2, 1, 3), 0);
    ASSERT_EQ(libapi_push_to_queue("host_q", handle), 0);

    void* popped = nullptr;
    ASSERT_EQ(libapi_pop_from_queue("host_q", &popped), 0);
    EXPECT_EQ(popped, handle);
    EXPECT_EQ(AsMsgBase(popped)->nRefCount, 1);
    EXPECT_EQ(AsMsgBase(popped)->params[0].spData.get()[5], 6);
    EXPECT_EQ(libapi_delete_MsgBase(popped), 0);

    EXPECT_EQ(libapi_ubbind_queue("host_q"), 0);
    EXPECT_EQ(libapi_ubbind_queue("host_q"), -1);
    void* again = nullptr;
    EXPECT_EQ(libapi_pop_from_queue("host_q", &again), -1);
}

TEST(MessageExports, PushToMissingOrFullQueueFreesTheMessage) {
    void* handle = nullptr;
    ASSERT_EQ(libapi_create_MsgBase("v1.0", &handle), 0);
    EXPECT_EQ(libapi_push_to_queue("nobody_bound_this", handle), -1);  // freed; ASan checks

    ASSERT_EQ(libapi_bind_queue(102, "full_q", 0), 0);
    for (int i = 0; i < 33; ++i) {
        void* m = nullptr;
        libapi_create_MsgBase("v1.0", &m);
        ASSERT_EQ(libapi_push_to_queue("full_q", m), 0);
    }
    void* extra = nullptr;
    libapi_create_MsgBase("v1.0", &extra);
    EXPECT_EQ(libapi_push_to_queue("full_q", extra), -1);
    for (int i = 0; i < 33; ++i) {
        void* m = nullptr;
        ASSERT_EQ(libapi_pop_from_queue("full_q", &m), 0);
        libapi_delete_MsgBase(m);
    }
    EXPECT_EQ(libapi_ubbind_queue("full_q"), 0);
}

// Every refusal takes the push's reference back: a message nobody else holds
// is freed, one that is also queued elsewhere stays alive with its count.
TEST(MessageExports, EveryRefusedPushTakesTheMessage) {
    ASSERT_EQ(libapi_bind_queue(104, "refusing_full_q", 0), 0);
    std::vector<CountedMsg*> filling;
    for (int i = 0; i < 33; ++i) {
        filling.push_back(NewCountedMsg(i));
        ASSERT_EQ(libapi_push_to_queue("refusing_full_q", filling.back()), 0);
    }
    // Closed but still found by name: the registry and the close are two steps.
    const LibapiQueuePtr closed = createQueue(105, "refusing_closed_q");
    ASSERT_NE(closed, nullptr);
    closed->close();

    struct Case {
        const char* what;
        const char* name;
    };
    const Case cases[] = {
        {"null name", nullptr},
        {"unknown queue", "nobody_bound_this_either"},
        {"full queue", "refusing_full_q"},
        {"closed queue", "refusing_closed_q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int freedBefore = g_freedMessages;
        EXPECT_EQ(libapi_push_to_queue(c.name, NewCountedMsg()), -1);
        EXPECT_EQ(g_freedMessages, freedBefore + 1) << "the refused message must be freed";

        CountedMsg* held = NewCountedMsg();
        held->AddRef();  // a reference of another queue or stage
        EXPECT_EQ(libapi_push_to_queue(c.name, held), -1);
        EXPECT_EQ(g_freedMessages, freedBefore + 1) << "a message still held must stay";
        EXPECT_EQ(held->nRefCount, 1);
        if (held->Release() == 0) held->Free();
    }

    destroyQueue(closed.get());
    for (size_t i = 0; i < filling.size(); ++i) {
        void* m = nullptr;
        ASSERT_EQ(libapi_pop_from_queue("refusing_full_q", &m), 0);
        libapi_delete_MsgBase(m);
    }
    EXPECT_EQ(libapi_ubbind_queue("refusing_full_q"), 0);
}

TEST(MessageExports, PopBlocksUntilPushAndUnbindReleasesIt) {
    ASSERT_EQ(libapi_bind_queue(103, "wait_q", 0), 0);
    auto popped = std::async(std::launch::async, [] {
        void* m = nullptr;
        const int r = libapi_pop_from_queue("wait_q", &m);
        return std::make_pair(r, m);
    });
    EXPECT_EQ(popped.wait_for(50ms), std::future_status::timeout);
    void* handle = nullptr;
    libapi_create_MsgBase("v1.0", &handle);
    ASSERT_EQ(libapi_push_to_queue("wait_q", handle), 0);
    const auto got = popped.get();
    EXPECT_EQ(got.first, 0);
    EXPECT_EQ(got.second, handle);
    libapi_delete_MsgBase(got.second);

    auto released = std::async(std::launch::async, [] {
        void* m = nullptr;
        return libapi_pop_from_queue("wait_q", &m);
    });
    EXPECT_EQ(released.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(libapi_ubbind_queue("wait_q"), 0);
    EXPECT_EQ(released.get(), -1);
}

TEST(MessageExports, PlaceholdersReturnZero) {
    int value = 5;
    EXPECT_EQ(libapi_init_plugin(-3, &value), 0);
    EXPECT_EQ(libapi_init_plugin(0, nullptr), 0);
    EXPECT_EQ(libapi_init_plugin_config(&value, nullptr), 0);
    EXPECT_EQ(value, 5);
}

// Sizes whose byte count no int32 holds are refused however the factors
// multiply: 2^30 x 2^30 x 16 once wrapped to 0 in 64 bits and was accepted
// as an empty image. Sizes that can be held keep working.
TEST(MessageExports, ImageSizeThatCannotBeHeldIsRefused) {
    const uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const int32_t kMax = INT32_MAX;
    const struct {
        const char* what;
        int32_t width, height, channels;
        bool accepted;
    } cases[] = {
        {"2 x 2 x 3", 2, 2, 3, true},
        {"empty width beside large factors", 0, kMax, kMax, true},
        {"empty channels beside large factors", kMax, kMax, 0, true},
        {"2^30 x 2^30 x 16: 2^64", 1 << 30, 1 << 30, 16, false},
        {"INT32_MAX in each factor", kMax, kMax, kMax, false},
        {"2^31 - 1 pixels of 2 bytes", kMax, 1, 2, false},
        {"65536 x 65536 x 1: 2^32", 65536, 65536, 1, false},
        {"46341 x 46341 x 1: just above INT32_MAX", 46341, 46341, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        void* handle = nullptr;
        ASSERT_EQ(libapi_create_MsgBase("v1.0", &handle), 0);
        const int32_t r = libapi_copy_image_to_msg(handle, 1, 0, pixels, c.width, c.height, c.channels);
        const LibapiParam& slot = AsMsgBase(handle)->params[1];
        if (c.accepted) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(slot.bUsed);
        } else {
            EXPECT_EQ(r, kCopyImageBadSize);
            EXPECT_FALSE(slot.bUsed);
            EXPECT_EQ(slot.spData, nullptr);
        }
        EXPECT_EQ(libapi_delete_MsgBase(handle), 0);
    }
}

}  // namespace

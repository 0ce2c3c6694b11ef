#include "thead/LibapiMsg.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "TestMessages.h"

namespace {

bool SlotUntouched(const LibapiParam& p) {
    return !p.bUsed && p.spData == nullptr && p.nWidth == 0 && p.nHeight == 0 &&
           p.nChannels == 0 && p.szName[0] == '\0';
}

TEST(LibapiMsg, NewMessageIsEmptyAndCountsFromZero) {
    CountedMsg* msg = NewCountedMsg();
    EXPECT_EQ(msg->nRefCount, 0);
    EXPECT_EQ(msg->szMsgType[0], '\0');
    for (const LibapiParam& p : msg->params) {
        EXPECT_TRUE(SlotUntouched(p));
        EXPECT_EQ(p.nReserved4, 1);
    }
    const int before = g_freedMessages;
    EXPECT_EQ(msg->AddRef(), 1);
    EXPECT_EQ(msg->AddRef(), 2);
    EXPECT_EQ(msg->Release(), 1);
    EXPECT_EQ(msg->Release(), 0);
    EXPECT_EQ(g_freedMessages, before) << "Release must never free by itself";
    msg->Free();
    EXPECT_EQ(g_freedMessages, before + 1);
}

TEST(LibapiMsg, CopyImageFillsSlotAndCopiesBytes) {
    CountedMsg* msg = NewCountedMsg();
    std::vector<uint8_t> image(4 * 3 * 3);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i);
    ASSERT_EQ(LibapiMsg::CopyImageToMsg(msg, 63, 0, image.data(), 4, 3, 3), 0);
    image[0] = 99;  // the caller keeps its own buffer
    const LibapiParam& slot = msg->params[63];
    EXPECT_TRUE(slot.bUsed);
    EXPECT_STREQ(slot.szName, "IMAGE");
    EXPECT_EQ(slot.nWidth, 4);
    EXPECT_EQ(slot.nHeight, 3);
    EXPECT_EQ(slot.nChannels, 3);
    EXPECT_EQ(slot.spData.get()[0], 0);
    EXPECT_EQ(slot.spData.get()[35], 35);
    LibapiMsg::FreeMsg(msg);
}

TEST(LibapiMsg, CopyImageRefusalsLeaveMessageUnchanged) {
    CountedMsg* msg = NewCountedMsg();
    uint8_t pixel[3] = {1, 2, 3};
    ASSERT_EQ(LibapiMsg::CopyImageToMsg(msg, 5, 0, pixel, 1, 1, 3), 0);

    struct Case {
        const char* what;
        int pos;
        const void* data;
        int width, height, channels;
    };
    const Case cases[] = {
        {"position 64", 64, pixel, 1, 1, 3},
        {"position -1", -1, pixel, 1, 1, 3},
        {"filled slot", 5, pixel, 1, 1, 3},
        {"negative width", 0, pixel, -1, 1, 3},
        {"negative height", 0, pixel, 1, -2, 3},
        {"negative channels", 0, pixel, 1, 1, -3},
        {"two negatives multiply positive", 0, pixel, -4, -4, 3},
        {"product above INT32_MAX", 0, pixel, 65536, 32768, 1},
        {"32-bit wrap to a small size", 0, pixel, 65536, 65536, 1},
        {"null data with a size", 0, nullptr, 2, 2, 3},
    };
    for (const Case& c : cases) {
        EXPECT_NE(LibapiMsg::CopyImageToMsg(msg, c.pos, 0, c.data, c.width, c.height, c.channels), 0)
            << c.what;
    }
    for (int i = 0; i < MAX_PARAMS_LENGTH; ++i) {
        if (i == 5) continue;
        EXPECT_TRUE(SlotUntouched(msg->params[i])) << "slot " << i;
    }
    EXPECT_EQ(msg->params[5].spData.get()[2], 3);
    EXPECT_NE(LibapiMsg::CopyImageToMsg(nullptr, 0, 0, pixel, 1, 1, 3), 0);
    // Another slot can still be filled.
    EXPECT_EQ(LibapiMsg::CopyImageToMsg(msg, 6, 0, pixel, 1, 1, 3), 0);
    LibapiMsg::FreeMsg(msg);
}

TEST(LibapiMsg, ZeroSizedImageIsAccepted) {
    CountedMsg* msg = NewCountedMsg();
    EXPECT_EQ(LibapiMsg::CopyImageToMsg(msg, 0, 0, nullptr, 0, 0, 0), 0);
    EXPECT_TRUE(msg->params[0].bUsed);
    EXPECT_STREQ(msg->params[0].szName, "IMAGE");
    EXPECT_NE(msg->params[0].spData, nullptr);
    EXPECT_EQ(msg->params[0].nWidth, 0);
    LibapiMsg::FreeMsg(msg);
}

TEST(LibapiMsg, SlotCopySharesDataBeyondFree) {
    CountedMsg* msg = NewCountedMsg();
    uint8_t a[6] = {10, 11, 12, 13, 14, 15};
    ASSERT_EQ(LibapiMsg::CopyImageToMsg(msg, 0, 0, a, 2, 1, 3), 0);
    ASSERT_EQ(LibapiMsg::CopyImageToMsg(msg, 5, 0, a, 1, 1, 3), 0);
    const LibapiParam copy = msg->params[0];
    std::weak_ptr<uint8_t> slot5 = msg->params[5].spData;
    EXPECT_EQ(copy.spData.get(), msg->params[0].spData.get()) << "copies share, never duplicate";
    const int before = g_freedMessages;
    LibapiMsg::FreeMsg(msg);
    EXPECT_EQ(g_freedMessages, before + 1);
    EXPECT_TRUE(slot5.expired());
    EXPECT_EQ(copy.spData.get()[5], 15);
    LibapiMsg::FreeMsg(nullptr);  // prints and returns
}

}  // namespace

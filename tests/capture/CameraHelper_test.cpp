// The camera device object: one instance, slots bound through the setter,
// arguments passed unchanged, empty slots never called.

#include <gtest/gtest.h>

#include "FakeDevices.h"
#include "algorithm/CameraHelper.h"

using namespace capture_test;

TEST(CameraHelper, SingleInstanceStartsUnboundAndInitCallsNoSlot)
{
    CCameraHelper* helper = CCameraHelper::Get();
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper, CCameraHelper::Get());

    const CCameraHelper::Slots slots = helper->GetSlots();
    EXPECT_EQ(slots.slot0, nullptr);
    EXPECT_EQ(slots.slot1, nullptr);
    EXPECT_EQ(slots.slot2, nullptr);
    EXPECT_EQ(slots.slot3, nullptr);
    EXPECT_EQ(slots.slot4, nullptr);

    BindFakeCamera();
    EXPECT_EQ(helper->Init(), 0);
    helper->Reserved();
    EXPECT_TRUE(g_cameraCalls.empty());
}

TEST(CameraHelper, SlotsGetTheirArgumentsUnchangedAndGiveBackTheirResult)
{
    BindFakeCamera({7, 0, false});
    CCameraHelper* helper = CCameraHelper::Get();
    unsigned char byte = 0;

    EXPECT_EQ(helper->CallSlot1(41), 42);
    EXPECT_EQ(helper->CallSlot2(), 22);
    EXPECT_EQ(helper->CallSlot3(-1, 0x7fff0000, 3, -9), 33);
    EXPECT_EQ(helper->GetFrame(&byte, 1234, 5), 7);

    ASSERT_EQ(CallNames(g_cameraCalls), (std::vector<std::string>{"Slot1", "Slot2", "Slot3", "GetFrame"}));
    EXPECT_EQ(g_cameraCalls[0].ints, (std::vector<int64_t>{41}));
    EXPECT_EQ(g_cameraCalls[2].ints, (std::vector<int64_t>{-1, 0x7fff0000, 3, -9}));
    EXPECT_EQ(g_cameraCalls[3].ints, (std::vector<int64_t>{1234, 5}));
    EXPECT_EQ(g_cameraCalls[3].ptr, &byte);
}

TEST(CameraHelper, EmptySlotsAreNeverCalledAndFail)
{
    BindFakeCamera();
    CCameraHelper::Slots partial = FakeCameraSlots();
    partial.slot4 = nullptr;
    partial.slot2 = nullptr;
    CCameraHelper::Get()->Bind(partial);

    unsigned char byte = 0;
    EXPECT_EQ(CCameraHelper::Get()->GetFrame(&byte, 1, 5), -1);
    EXPECT_EQ(CCameraHelper::Get()->CallSlot2(), -1);
    EXPECT_EQ(CCameraHelper::Get()->CallSlot1(1), 2);  // still bound
    EXPECT_EQ(CallNames(g_cameraCalls), (std::vector<std::string>{"Slot1"}));

    // Binding an empty set unbinds everything.
    CCameraHelper::Get()->Bind({});
    EXPECT_EQ(CCameraHelper::Get()->CallSlot1(1), -1);
    EXPECT_EQ(CCameraHelper::Get()->CallSlot3(1, 2, 3, 4), -1);
    EXPECT_EQ(g_cameraCalls.size(), 1u);
}

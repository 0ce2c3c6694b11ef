// The camera plug-in's capture step: the 9344 x 7000 buffer is reused from run
// to run, but never while somebody else (a host copy, a late ROI worker) still
// reads the pixels of the stored image.

#include "plugins/PluginCameraProcessing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "CaptureTestSupport.h"
#include "FakeDevices.h"
#include "algorithm/Libapi2D3D.h"

using namespace capture_test;

namespace {

using MatPtr = std::shared_ptr<cv::Mat>;

// Every byte of the image is value.
bool FilledWith(const cv::Mat& image, uint8_t value)
{
    const size_t bytes = image.total() * image.elemSize();
    for (size_t i = 0; i < bytes; i += 4099) {
        if (image.data[i] != value) return false;
    }
    return image.data[bytes - 1] == value;
}

class CameraCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        info = MeasureInfo::Init(1, "test");
        info->SetHqImage(nullptr);
        MutableConfig().camera_cap_fake = "";
        WriteTextFile("./exposure.txt", "100\n");
    }

    // One capture with a camera that fills every byte with fill.
    int Capture(uint8_t fill)
    {
        BindFakeCamera({0, fill, true});
        return camera.CapHqImage(info);
    }

    MeasureInfo* info = nullptr;
    PluginCameraProcessing camera;
};

TEST_F(CameraCapture, BufferIsReusedWhenOnlyTheStoreHoldsIt)
{
    ASSERT_EQ(Capture(0x11), 0);
    const uint8_t* const pixels = info->GetHqImage()->data;
    ASSERT_EQ(info->GetHqImage()->size(), cv::Size(9344, 7000));

    ASSERT_EQ(Capture(0x22), 0);
    const MatPtr second = info->GetHqImage();
    EXPECT_EQ(second->data, pixels);
    EXPECT_TRUE(FilledWith(*second, 0x22));
}

TEST_F(CameraCapture, HeldImageKeepsItsPixelsAndTheFrameGoesIntoANewBuffer)
{
    ASSERT_EQ(Capture(0x22), 0);
    const MatPtr held = info->GetHqImage();  // as a host copy in progress holds it
    const uint8_t* const pixels = held->data;

    ASSERT_EQ(Capture(0x33), 0);
    const MatPtr fresh = info->GetHqImage();
    EXPECT_NE(fresh, held);
    EXPECT_NE(fresh->data, pixels);
    EXPECT_TRUE(FilledWith(*fresh, 0x33));
    EXPECT_EQ(held->data, pixels);
    EXPECT_TRUE(FilledWith(*held, 0x22)) << "the camera wrote into pixels a reader holds";
}

TEST_F(CameraCapture, FailedCaptureLeavesTheHeldImageAloneAndStoresNothing)
{
    ASSERT_EQ(Capture(0x44), 0);
    const MatPtr held = info->GetHqImage();

    BindFakeCamera({5, 0x55, true});  // the driver writes, then reports a failure
    EXPECT_EQ(camera.CapHqImage(info), -1);
    EXPECT_EQ(info->GetHqImage(), nullptr);
    EXPECT_TRUE(FilledWith(*held, 0x44));
}

// The buffer made ahead serves the first capture only, and never stays
// behind to hold its 196 MB next to the stored image.
TEST_F(CameraCapture, PreparedBufferIsTakenByTheNextCaptureWhateverItIs)
{
    struct Case {
        const char* name;
        cv::Size prepared;
        bool storeHoldsAFrame;
    };
    const Case cases[] = {
        {"first capture", {9344, 7000}, false},
        {"the store already holds a frame", {9344, 7000}, true},
        {"made at another size", {64, 48}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        info->SetHqImage(nullptr);
        if (c.storeHoldsAFrame) {
            ASSERT_EQ(Capture(0x10), 0);
        }
        info->PrepareHqImage(c.prepared.height, c.prepared.width);
        ASSERT_EQ(Capture(0x66), 0);
        const MatPtr image = info->GetHqImage();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size(), cv::Size(9344, 7000));
        EXPECT_TRUE(FilledWith(*image, 0x66));
        EXPECT_EQ(image.use_count(), 2) << "something besides the store holds the captured buffer";
        EXPECT_EQ(info->TakePreparedHqImage(), nullptr);
    }
}

}  // namespace

// Drivers bind the way a real one compiled into the library does: from a
// static initialiser, before main, with no export involved.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CaptureTestSupport.h"
#include "algorithm/CameraHelper.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi2d.h"
#include "algorithm/Yolov5For928.h"

namespace {

int g_frames = 0;
int g_npuSteps = 0;

int DriverGetFrame(unsigned char* frame, int, int)
{
    ++g_frames;
    frame[0] = 0xAB;
    return 0;
}

int NpuStep()
{
    ++g_npuSteps;
    return 0;
}
int NpuLoadModel(const char*, int, int)
{
    return NpuStep();
}
int NpuLoadDataset(int, const uint8_t*, int, int, int, int)
{
    return NpuStep();
}
int NpuExecute(int)
{
    return NpuStep();
}
int NpuResult(int, DetectResult* objs)
{
    objs->count = 1;
    objs->objects[0].x = 10;
    objs->objects[0].y = 10;
    objs->objects[0].w = 20;
    objs->objects[0].h = 20;
    objs->objects[0].label = 0;
    objs->objects[0].prob = 1.0f;
    return NpuStep();
}

const bool g_cameraBound = [] {
    CCameraHelper::Slots slots;
    slots.slot4 = &DriverGetFrame;
    CCameraHelper::Get()->Bind(slots);
    return true;
}();

const bool g_npuBound = [] {
    CYolov5For928::Slots slots;
    slots.pfucLibApiSvpNpuInitStage1 = &NpuStep;
    slots.pfucLibApiSvpNpuInitStage2 = &NpuStep;
    slots.pfucLibApiSvpNpuLoadModel = &NpuLoadModel;
    slots.pfucLibApiSvpNpuLoadDataset = &NpuLoadDataset;
    slots.pfucLibApiSvpNpuUnloadDataset = &NpuStep;
    slots.pfucLibApiSvpNpuModelExecute = &NpuExecute;
    slots.pfucLibApiSvpNpuGetModelExecuteResult = &NpuResult;
    CYolov5For928::Get()->Bind(slots);
    return true;
}();

TEST(DeviceBinding, StaticInitialisersBindBeforeMain)
{
    ASSERT_TRUE(g_cameraBound && g_npuBound);
    EXPECT_EQ(CCameraHelper::Get()->GetSlots().slot4, &DriverGetFrame);
    EXPECT_TRUE(CYolov5For928::Get()->GetSlots().DetectionSlotsBound());

    unsigned char byte = 0;
    EXPECT_EQ(CCameraHelper::Get()->GetFrame(&byte, 0, 5), 0);
    EXPECT_EQ(byte, 0xAB);
    EXPECT_EQ(g_frames, 1);

    capture_test::MutableConfig().npu_fake = "";
    capture_test::MutableConfig().yolo_prob = 0.5f;
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    info->SetHqImage(std::make_shared<cv::Mat>(100, 100, CV_8UC3, cv::Scalar::all(0)));
    EXPECT_EQ(Cal2D::LibapiDetectObj(info), 0);
    EXPECT_EQ(g_npuSteps, 7);
    EXPECT_EQ(info->GetSubRoiCount(), 1);
}

}  // namespace

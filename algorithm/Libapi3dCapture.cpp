#include "algorithm/Libapi3d.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>

#include "algorithm/CloudFileReader.h"
#include "algorithm/LidarHelper.h"
#include "thead/LibapiThread.h"
#include "utils/BoundedFile.h"
#include "utils/Config.h"
#include "utils/Log.h"

namespace {

const char* const kCapOp = "Cal3D::LibapiCapCloudPoints";
const char* const kReadOp = "Cal3D::LibapiReadCloudPointsPly";
const char* const kOutputPly = "output.ply";
constexpr int kStartArg = 120000;
constexpr double kPollSeconds = 0.05;
constexpr double kSettleSeconds = 0.01;

open3d::io::WritePointCloudOption BinaryWriteOption()
{
    using Option = open3d::io::WritePointCloudOption;
    return Option(Option::IsAscii::Binary, Option::Compressed::Uncompressed, false);
}

// Only 0x10, 0x20 and 0x30 pass: bits 0-3 and 6-7 clear, bits 4-5 not both clear.
bool TagKeeps(uint8_t tag)
{
    return (tag & 0xCF) == 0 && (tag & 0x30) != 0;
}

int CaptureFromFile(std::shared_ptr<open3d::geometry::PointCloud>& cloud_ptr, const Config& cfg)
{
    if (cfg.fake_lidar_fpath.empty())
        return 0;
    const int ret = Cal3D::LibapiReadCloudPointsPly(cfg.fake_lidar_fpath, cloud_ptr);
    if (ret != 0)
        return ret;
    if (!cloud_ptr)
        return Cal3D::kCapNullCloud;
    if (cloud_ptr->points_.empty())
        return Cal3D::kCapEmptyCloud;
    return 0;
}

// Polls the ready flag every 0.05 s for at most timeoutSeconds.
bool WaitForFrame(double timeoutSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    while (LidarDataReady.load(std::memory_order_acquire) == 0) {
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (waited >= timeoutSeconds)
            return false;
        delaySeconds(kPollSeconds);
    }
    delaySeconds(kSettleSeconds);
    return true;
}

// Tells the driver the buffers are free again, as after a copy.
void HandBackFrame()
{
    LidarDataTaken.store(1, std::memory_order_release);
    delaySeconds(kSettleSeconds);
    LidarDataReady.store(0, std::memory_order_release);
}

// A frame raised after an earlier capture gave up waiting is stale; copying it
// would hand the last run's scene to this one.
void DiscardLateFrame()
{
    if (LidarDataReady.load(std::memory_order_acquire) == 0)
        return;
    LOG_PRINT(2, kCapOp, "LidarDataReady already set, late frame discarded");
    HandBackFrame();
}

int ClampedRecordCount(int configured)
{
    const int n = std::clamp(configured, 0, LIDAR_BUFFER_RECORDS);
    if (n != configured)
        LOG_PRINT(2, kCapOp, "cloud_need_points_size %d outside 0..%d, using %d", configured,
                  LIDAR_BUFFER_RECORDS, n);
    return n;
}

void CopyFrame(open3d::geometry::PointCloud& cloud, int count)
{
    cloud.points_.clear();
    for (int i = 0; i < count; ++i) {
        if (!TagKeeps(LidarTagBuffer[i].tag))
            continue;
        const LidarPointRecord& rec = LidarPointBuffer[i];
        // NaN compares unequal to 0, so such a record stays.
        if (rec.x == 0.0f && rec.y == 0.0f && rec.z == 0.0f)
            continue;
        cloud.points_.emplace_back(rec.x, rec.y, rec.z);
    }
}

// Open3D writes no file for an empty cloud, so the previous frame's file is
// removed instead of being left behind as if it were this frame.
void SaveFrame(const open3d::geometry::PointCloud& cloud)
{
    if (cloud.points_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(kOutputPly, ignored);
        return;
    }
    open3d::io::WritePointCloud(kOutputPly, cloud, BinaryWriteOption());
}

int StartDevice(CLidarHelper& lidar)
{
    if (LidarInited == 0) {
        LOG_PRINT(2, kCapOp, "CLidarHelper::Get()->Init start");
        const int ret = lidar.Init(LidarInitArg);
        LOG_PRINT(2, kCapOp, "CLidarHelper::Get()->Init end");
        if (ret != 0) {
            LOG_PRINT(2, kCapOp, "CLidarHelper::Get()->Init() %d", ret);
            return ret;
        }
        LidarInited = 1;
        return 0;
    }
    LOG_PRINT(2, kCapOp, "CLidarHelper::Get()->Start start");
    const int ret = lidar.Start(kStartArg);
    LOG_PRINT(2, kCapOp, "CLidarHelper::Get()->Start end");
    if (ret != 0) {
        LOG_PRINT(2, kCapOp, "CLidarHelper::Get()->Start() %d", ret);
        return ret;
    }
    return 0;
}

int StopDevice(CLidarHelper& lidar)
{
    LOG_PRINT(2, kCapOp, "CLidarHelper::Get()->Stop start");
    const int ret = lidar.Stop();
    if (ret != 0) {
        LOG_PRINT(2, kCapOp, "CLidarHelper::Get()->Stop() %d", ret);
        return ret;
    }
    LOG_PRINT(2, kCapOp, "CLidarHelper::Get()->Stop end");
    return 0;
}

int CaptureFromLidar(std::shared_ptr<open3d::geometry::PointCloud>& cloud_ptr, const Config& cfg)
{
    if (!cloud_ptr) {
        LOG_PRINT(2, kCapOp, "cloud_ptr == nullptr");
        return Cal3D::kCapNullCloud;
    }
    CLidarHelper& lidar = *CLidarHelper::Get();
    // Without a driver nobody would ever raise the ready flag.
    if (!lidar.HasDriver()) {
        LOG_PRINT(2, kCapOp, "CLidarHelper has no driver bound");
        return Cal3D::kCapNoFrame;
    }
    DiscardLateFrame();
    const int started = StartDevice(lidar);
    if (started != 0)
        return started;

    LOG_PRINT(2, kCapOp, "cloud_ptr.get()->points_. get data start");
    const double timeout = lidar.FrameTimeoutSeconds();
    if (!WaitForFrame(timeout)) {
        LOG_PRINT(2, kCapOp, "LidarDataReady == 0 after %.3f s", timeout);
        // Leave the device stopped, so the next capture starts it afresh.
        StopDevice(lidar);
        return Cal3D::kCapNoFrame;
    }

    CopyFrame(*cloud_ptr, ClampedRecordCount(cfg.cloud_need_points_size));
    if (cfg.save_cload == "true")
        SaveFrame(*cloud_ptr);

    HandBackFrame();
    LOG_PRINT(2, kCapOp, "cloud_ptr.get()->points_. get data end, data size is %d",
              static_cast<int>(cloud_ptr->points_.size()));

    return StopDevice(lidar);
}

// The format by the extension, as Open3D's factory reader chooses it.
std::string LowerExtension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

}  // namespace

int Cal3D::LibapiCapCloudPoints(std::shared_ptr<open3d::geometry::PointCloud>& cloud_ptr)
{
    const Config& cfg = *Config::Get();
    if (cfg.lidar_cap_fake == "true")
        return CaptureFromFile(cloud_ptr, cfg);
    return CaptureFromLidar(cloud_ptr, cfg);
}

int Cal3D::LibapiReadCloudPointsPly(std::string path,
                                    std::shared_ptr<open3d::geometry::PointCloud>& cloud_ptr)
{
    cloud_ptr = std::make_shared<open3d::geometry::PointCloud>();
    // The points are parsed from the very bytes read here, once: nothing opens
    // the file again, by its name or by its descriptor.
    BoundedFile file(path, kCloudFileMaxBytes);
    std::string bytes;
    std::string reason;
    bool read = false;
    if (file.ReadAll(bytes)) {
        read = ReadCloudFileData(LowerExtension(path), bytes, cloud_ptr->points_, reason);
        if (!read)
            LOG_PRINT(2, kReadOp, "%s not read as a cloud: %s", path.c_str(), reason.c_str());
    } else {
        LOG_PRINT(2, kReadOp, "%s not read: %s", path.c_str(), file.reason().c_str());
    }
    if (!read) {
        cloud_ptr->Clear();
        LOG_PRINT(2, kReadOp, "Cal3D::LibapiReadCloudPointsPly Failed to read  %s", path.c_str());
        return kReadFailed;
    }
    if (cloud_ptr->IsEmpty()) {
        LOG_PRINT(2, kReadOp, "cloud_ptr->IsEmpty() cloud_ptr : %s", path.c_str());
        return kReadNoPoints;
    }
    LOG_PRINT(2, kReadOp, "cloud_ptr read success: %s", path.c_str());
    return 0;
}

int Cal3D::LibapiSaveCloudPointsPly(std::string path,
                                    const std::shared_ptr<open3d::geometry::PointCloud>& cloud_ptr)
{
    if (!cloud_ptr) {
        LOG_PRINT(2, "Cal3D::LibapiSaveCloudPointsPly", "cloud_ptr == nullptr");
        return kSaveFailed;
    }
    if (!open3d::io::WritePointCloud(path, *cloud_ptr, BinaryWriteOption()))
        return kSaveFailed;
    return 0;
}

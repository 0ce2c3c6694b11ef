#pragma once
// The lidar thread's plug-in: captures and pretreats the cloud while the
// camera side works, waits for the camera plug-in's decision, then projects
// the points onto the image and hands every plate the points inside its
// corners.

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "thead/IRunnable.h"

namespace open3d { namespace geometry { class PointCloud; } }

using LidarCloudPtr = std::shared_ptr<open3d::geometry::PointCloud>;

// The clouds and the point list of the lidar thread, made on the first pass
// and reused by every later one. g_correctedCloud may be g_filteredCloud
// itself (no height correction). Lidar thread only.
extern LidarCloudPtr g_rawCloud;
extern LidarCloudPtr g_filteredCloud;
extern LidarCloudPtr g_correctedCloud;
extern std::vector<cv::Point3d> g_cloudPointsVec;

class PluginLidarProcessing : public BaseRunnable {
public:
    // Any message starts a run: one pass per camera decision until the
    // camera says continue (the last pass) or stop.
    int OnProcess(LibapiThread* thread, LibapiMsg* pMsg) override;
    void OnProcessEnd(LibapiThread* thread, LibapiMsg* pMsg) override;
    virtual ~PluginLidarProcessing() = default;

    // Capture, transform, crop and (when the crop kept points) correct.
    static int CapCloudPointsAndPretreatment(LidarCloudPtr& raw, LidarCloudPtr& filtered,
                                             LidarCloudPtr& corrected);

    // Makes and first touches the 785 MB projection image that the first pass
    // takes over, so no run pays for faulting it in; LibapiInit calls it
    // during its fixed wait. Safe to call from any thread, more than once.
    static void PrepareProjectionImage() noexcept;

    static constexpr int kRawCloudEmpty = -558;
    static constexpr int kNotInitialised = -999;
    // An exception inside a run ends it with this event code (not the
    // cloud-save failure -1998).
    static constexpr int kLidarException = -1986;

private:
    // Steps after a continue decision; every path raises the done flag.
    int ProjectOntoPlates(int32_t run);
    int RunPasses(int32_t run);
    // Takes over the prepared image, or makes one, and zeroes it.
    void ZeroProjectionImage();

    // 7000 x 9344 float triples, made once; only its size is used.
    std::shared_ptr<cv::Mat> m_projectionImage;
};

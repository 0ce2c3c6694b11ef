/*
 * Readies a lidar point cloud in steps the caller runs one by one: moving it by the mounting
 * angles and offsets in the configuration, cropping it to a box, shifting it in z, and copying it
 * out as OpenCV points. The steps keep no state between calls; the mounting and the z shift are
 * read from Config on each call. The crop, the copy-out and a non-zero z shift append to their
 * output, so a caller that reuses an output across frames has to empty it first. A return value of
 * 0 means done.
 */
#include "algorithm/Libapi3d.h"

#include <chrono>
#include <string>

#include <open3d/geometry/Geometry3D.h>
#include <open3d/geometry/PointCloud.h>

#include "utils/Config.h"
#include "utils/Log.h"
#include "utils/Timing.h"

namespace {

using Clock = std::chrono::steady_clock;


}  // namespace

// Turns the cloud in place about x by r, then y by p, then z by y, and last adds (tx, ty, tz), so
// q becomes Rz·Ry·Rx·q + T. Angles are in radians: with r = p = 0 and y = pi/2 the point (1, 0, 0)
// goes to (0, 1, 0) before the offset is added. The order matters, since rotations about different
// axes do not commute.
int Cal3D::LibapiRotAndTrans(std::shared_ptr<open3d::geometry::PointCloud>& cloud_ptr)
{
    const auto start = Clock::now();
    const Config& cfg = *Config::Get();
    // All six values are checked before the first is used, so a cloud is never left half
    // transformed.
    const std::string unreadable = cfg.FirstUnreadable({"r", "p", "y", "tx", "ty", "tz"});
    if (!unreadable.empty()) {
        LOG_PRINT(2, "Cal3D::LibapiRotAndTrans", "%s in config.ini is no number: no usable lidar mounting",
                  unreadable.c_str());
        // Emptying the cloud keeps points in the sensor's own frame from passing for mounted ones
        // if a caller ignores the return code.
        if (cloud_ptr)
            cloud_ptr->Clear();
        return kRotTransUnreadable;
    }
    if (cloud_ptr) {
        using open3d::geometry::Geometry3D;
        const Eigen::Matrix3d Rz = Geometry3D::GetRotationMatrixFromXYZ(
            Eigen::Vector3d(0.0, 0.0, static_cast<double>(cfg.y)));
        const Eigen::Matrix3d Ry = Geometry3D::GetRotationMatrixFromXYZ(
            Eigen::Vector3d(0.0, static_cast<double>(cfg.p), 0.0));
        const Eigen::Matrix3d Rx = Geometry3D::GetRotationMatrixFromXYZ(
            Eigen::Vector3d(static_cast<double>(cfg.r), 0.0, 0.0));
        // Each centre lies on its rotation's axis, so every step is q -> R·q.
        cloud_ptr->Rotate(Rx, Eigen::Vector3d(1.0, 0.0, 0.0));
        cloud_ptr->Rotate(Ry, Eigen::Vector3d(0.0, 1.0, 0.0));
        cloud_ptr->Rotate(Rz, Eigen::Vector3d(0.0, 0.0, 1.0));
        const Eigen::Vector3d T_vector(cfg.tx, cfg.ty, cfg.tz);
        // True makes the vector a shift of every point; false would move the cloud's centre to it.
        cloud_ptr->Translate(T_vector, true);
    }
    PrintTiming("Cal3D::LibapiRotAndTrans", start);
    return 0;
}

// Appends the points strictly inside the box to the destination. A null or empty source still
// returns 0 and leaves the destination as it was, even null. Only coordinates are carried over, no
// colours or normals.
int Cal3D::LibapiFilterCloudPointsByDist(const std::shared_ptr<open3d::geometry::PointCloud>& src_cloud_ptr,
                                         std::shared_ptr<open3d::geometry::PointCloud>& dst_cloud_ptr,
                                         float dminx, float dmaxx, float dminy, float dmaxy,
                                         float dminz, float dmaxz)
{
    const auto start = Clock::now();
    if (src_cloud_ptr && !src_cloud_ptr->points_.empty()) {
        if (!dst_cloud_ptr)
            dst_cloud_ptr = std::make_shared<open3d::geometry::PointCloud>();
        // Cropping a cloud into itself would read what it appends.
        const std::vector<Eigen::Vector3d> copy =
            src_cloud_ptr == dst_cloud_ptr ? src_cloud_ptr->points_ : std::vector<Eigen::Vector3d>();
        const std::vector<Eigen::Vector3d>& src = src_cloud_ptr == dst_cloud_ptr ? copy : src_cloud_ptr->points_;
        std::vector<Eigen::Vector3d>& dst = dst_cloud_ptr->points_;
        for (const Eigen::Vector3d& q : src) {
            // Rounding to float first puts the point in the precision of the bounds. With dmaxz =
            // 0.1f a z of 0.1 becomes equal to the bound and is dropped, while as a double it
            // would lie just below 0.1f and pass. The stored point is the rounded one.
            const Eigen::Vector3f point_3d_tmp = q.cast<float>();
            const float x = point_3d_tmp.x();
            const float y = point_3d_tmp.y();
            const float z = point_3d_tmp.z();
            // Strict on every bound; NaN fails. Points at or behind the lower z
            // bound are dropped as well, so nothing behind the camera survives
            // a bound dminz >= 0.
            if (dminx < x && x < dmaxx && dminy < y && y < dmaxy && dminz < z && z < dmaxz)
                dst.emplace_back(point_3d_tmp.cast<double>());
        }
    }
    PrintTiming("Cal3D::LibapiFilterCloudPointsByDist", start);
    return 0;
}

int Cal3D::LibapiCorrectCloudPoint(const std::shared_ptr<open3d::geometry::PointCloud>& src_cloud_ptr,
                                   std::shared_ptr<open3d::geometry::PointCloud>& dst_cloud_ptr,
                                   int /*reserved*/)
{
    const auto start = Clock::now();
    const float kk = Config::Get()->kk;
    if (kk == 0.0f) {
        // With no shift the destination becomes the same cloud object as the source, or null if
        // that is null: its earlier points are not kept, and a later change through either pointer
        // shows in both.
        dst_cloud_ptr = src_cloud_ptr;
    } else if (src_cloud_ptr && src_cloud_ptr != dst_cloud_ptr) {
        if (!dst_cloud_ptr)
            dst_cloud_ptr = std::make_shared<open3d::geometry::PointCloud>();
        const double offset = static_cast<double>(kk);
        std::vector<Eigen::Vector3d>& dst = dst_cloud_ptr->points_;
        // With kk = 0.5 the point (1, 2, 3) is appended as (1, 2, 2.5).
        for (const Eigen::Vector3d& q : src_cloud_ptr->points_)
            dst.emplace_back(q.x(), q.y(), q.z() - offset);
    } else if (src_cloud_ptr) {
        // Correcting a cloud into itself: append shifted copies of the points it
        // held on entry; room is made first so no reference moves meanwhile.
        const size_t n = src_cloud_ptr->points_.size();
        std::vector<Eigen::Vector3d>& pts = src_cloud_ptr->points_;
        pts.reserve(2 * n);
        for (size_t i = 0; i < n; ++i)
            pts.emplace_back(pts[i].x(), pts[i].y(), pts[i].z() - static_cast<double>(kk));
    }
    PrintTiming("Cal3D::LibapiCorrectCloudPoint", start);
    return 0;
}

// Appends the cloud's points in their order, so index i of the cloud lands at the vector's old
// size plus i. A null or empty cloud returns an error code and leaves the vector unchanged.
int Cal3D::LibapiCloudPointToVec(const std::shared_ptr<open3d::geometry::PointCloud>& src_cloud_ptr,
                                 std::vector<cv::Point3d>& points3D)
{
    const auto start = Clock::now();
    if (!src_cloud_ptr || src_cloud_ptr->IsEmpty()) {
        LOG_PRINT(2, "Cal3D::LibapiCloudPointToVec", "src_cloud_ptr->IsEmpty()");
        return kToVecEmptyCloud;
    }
    points3D.reserve(points3D.size() + src_cloud_ptr->points_.size());
    for (const Eigen::Vector3d& q : src_cloud_ptr->points_)
        points3D.emplace_back(q.x(), q.y(), q.z());
    PrintTiming("Cal3D::LibapiCloudPointToVec", start);
    return 0;
}

/*
 * Turns the plates' image corners into 3D, levels them into one common plane, measures their edges
 * and hands over to the design registration. CalConners3D comes first and stores corners,
 * midpoints and centre for each plate that passes its checks; CalData then rotates those points,
 * fills the edge lengths and calls CalBimRegistration. Both work on copies and write results back
 * through UpdateSubRoi, and both skip plates whose mSuccess is false. The small vector helpers at
 * the end also serve the registration.
 */
#include "plugins/PluginCameraProcessing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

#include <Eigen/Core>
#include <open3d/geometry/PointCloud.h>

#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi2d.h"
#include "algorithm/Libapi3d.h"
#include "plugins/MsgBase.h"
#include "utils/Config.h"
#include "utils/Log.h"

namespace {

constexpr int32_t kStatus3DFailed = -3;
constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Clearing mSuccess is what takes the plate out of the later steps: CalData neither adds its
// corners to the common plane nor measures it.
void MarkFailed(MeasureInfo* measureInfoPtr, int index)
{
    measureInfoPtr->UpdateSubRoi(index, [](CSubRoi& roi) {
        roi.mSuccess = false;
        roi.mStatus = kStatus3DFailed;
    });
}

constexpr const char* kOp3D = "PluginCameraProcessing::CalConners3D";

// The check a step's result names; null for the other failures.
const char* CheckName(int code)
{
    switch (code) {
    case Cal3D::kCheckTooFewPoints: return "lidar points";
    case Cal3D::kCheckPointsAlongLine: return "lidar spread";
    case Cal3D::kLiftPlaneByCamera: return "plane offset";
    case Cal3D::kLiftNoisyPlane: return "plane noise";
    case Cal3D::kCheckReprojection: return "reprojection";
    case Cal3D::kCheckShape: return "shape";
    // FailPlate then logs just the step and its code.
    default: return nullptr;
    }
}

// One plate that fails must not end the run for the others: it is marked
// failed with the step and the check that failed, and the run goes on.
void FailPlate(MeasureInfo* measureInfoPtr, int index, const char* step, int code)
{
    const char* const check = CheckName(code);
    if (check != nullptr)
        LOG_PRINT(2, kOp3D, "roi %d: %s check failed (%s == %d)", index, check, step, code);
    else
        LOG_PRINT(2, kOp3D, "roi %d: %s == %d", index, step, code);
    MarkFailed(measureInfoPtr, index);
}

// Height is dropped after the rotation, so later distances are measured within the plane. With the
// identity matrix, (3, 4, 0.2) becomes (3, 4, 0).
cv::Point3f Level(const Eigen::Matrix3d& R, const cv::Point3f& p)
{
    const Eigen::Vector3d q = R * Eigen::Vector3d(p.x, p.y, p.z);
    return cv::Point3f(static_cast<float>(q.x()), static_cast<float>(q.y()), 0.f);
}

}  // namespace

// False for a null store, an empty list or a list holding only null or failed plates. RunPass uses
// it to stop before asking the host for a decision.
bool PluginCameraProcessing::HasValidRoi(MeasureInfo* measureInfoPtr)
{
    if (measureInfoPtr == nullptr)
        return false;
    return measureInfoPtr->WithSubRois([](const CSubRoiList& rois) {
        return std::any_of(rois.begin(), rois.end(),
                           [](const CSubRoiPtr& roi) { return roi && roi->mSuccess; });
    });
}

// A plate's failure is recorded on the plate, not returned: r is cleared before each continue, so
// the result is 0 even when all plates fail. RunPass would end the run on any other value.
int PluginCameraProcessing::CalConners3D(MeasureInfo* measureInfoPtr)
{
    int r = 0;
    if (measureInfoPtr == nullptr)
        return r;
    // The matrix the lidar points were projected with.
    const Config& cfg = *Config::Get();
    const cv::Mat cameraMatrix =
        (cv::Mat_<float>(3, 3) << cfg.fx, 0, cfg.cx, 0, cfg.fy, cfg.cy, 0, 0, 1);
    const int count = measureInfoPtr->GetSubRoiCount();
    for (int i = 0; i < count; ++i) {
        // Work on a copy and store the results in one step, so host readers
        // never see a half-lifted plate.
        CSubRoi roi;
        if (!measureInfoPtr->ReadSubRoi(i, [&roi](const CSubRoi& s) { roi = s; }) ||
            !roi.mSuccess)
            continue;

        r = Cal3D::LibapiCheckPlatePoints(roi);
        if (r != 0) {
            FailPlate(measureInfoPtr, i, "Cal3D::LibapiCheckPlatePoints", r);
            r = 0;
            continue;
        }
        cv::Mat H;
        r = Cal2D::LibapiCalH(roi.mLidarPoints2D, roi.mLidarPoints3D, H);
        if (r != 0) {
            FailPlate(measureInfoPtr, i, "Cal2D::LibapiCalH", r);
            r = 0;
            continue;
        }
        r = Cal3D::LibapiCalRoiConners3D(roi, H);
        if (r != 0) {
            FailPlate(measureInfoPtr, i, "Cal3D::LibapiCalRoiConners3D", r);
            r = 0;
            continue;
        }
        // This check runs on the local copy before anything is stored, so a rejected plate gets a
        // new status but no new 3D points.
        r = Cal3D::LibapiCheckLiftedConners(roi, cameraMatrix);
        if (r != 0) {
            FailPlate(measureInfoPtr, i, "Cal3D::LibapiCheckLiftedConners", r);
            r = 0;
            continue;
        }
        // Only the three lifted fields are written, so the rest of the stored plate is not
        // overwritten with values from the earlier copy.
        measureInfoPtr->UpdateSubRoi(i, [&roi](CSubRoi& s) {
            s.mInnerConners3D = roi.mInnerConners3D;
            s.mEdgeMidpoints3D = roi.mEdgeMidpoints3D;
            s.mCenter3D = roi.mCenter3D;
        });
    }
    return r;
}

int PluginCameraProcessing::CalData(MeasureInfo* measureInfoPtr)
{
    // Uses the design data held by MsgBase at the time of the call; RunPass instead passes the
    // data taken when its run began.
    return CalData(measureInfoPtr, MsgBase::GetBimData());
}

int PluginCameraProcessing::CalData(MeasureInfo* measureInfoPtr, const LibapiBimData& bimData)
{
    if (measureInfoPtr == nullptr)
        return 0;
    std::vector<CSubRoi> rois = measureInfoPtr->CopySubRois();

    // One cloud for all good plates gives one rotation for all of them. Levelling each plate on
    // its own would break the distances and angles between plates that the registration compares.
    open3d::geometry::PointCloud _all_conner_cloud;
    for (const CSubRoi& roi : rois) {
        if (!roi.mSuccess)
            continue;
        for (const cv::Point3f& p : roi.mInnerConners3D)
            _all_conner_cloud.points_.emplace_back(p.x, p.y, p.z);
    }

    // Stays the identity when there are no corners or the plane step fails; Level then merely
    // drops z.
    Eigen::Matrix3d rotation_matrix = Eigen::Matrix3d::Identity();
    if (!_all_conner_cloud.points_.empty()) {
        Eigen::Matrix3d R;
        if (Cal3D::LibapiGetPlaneRotation(_all_conner_cloud, R) == 0)
            rotation_matrix = R;
    }

    for (size_t i = 0; i < rois.size(); ++i) {
        CSubRoi& roi = rois[i];
        if (!roi.mSuccess)
            continue;
        for (cv::Point3f& p : roi.mInnerConners3D)
            p = Level(rotation_matrix, p);
        for (cv::Point3f& p : roi.mEdgeMidpoints3D)
            p = Level(rotation_matrix, p);
        roi.mCenter3D = Level(rotation_matrix, roi.mCenter3D);

        std::cout << "mInnerConners3D 计算后的结果：\n";
        const std::vector<cv::Point3f>& c = roi.mInnerConners3D;
        // Edge k joins corner k and corner k + 1 (mod 4); a plate always has
        // four corners here, the bound only guards the modulo.
        for (size_t k = 0; c.size() >= 4 && k < c.size(); ++k) {
            const cv::Point3f& a = c[k];
            const cv::Point3f& b = c[(k + 1) % 4];
            // Widening before the subtraction keeps the small difference of two large coordinates
            // from being rounded to float.
            const double dx = static_cast<double>(a.x) - b.x;
            const double dy = static_cast<double>(a.y) - b.y;
            const double dz = static_cast<double>(a.z) - b.z;
            const float d = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
            std::cout << d << std::endl;
            roi.mEdgeLengths.push_back(d);
        }
        measureInfoPtr->UpdateSubRoi(static_cast<int>(i), [&roi](CSubRoi& s) {
            s.mInnerConners3D = roi.mInnerConners3D;
            s.mEdgeMidpoints3D = roi.mEdgeMidpoints3D;
            s.mCenter3D = roi.mCenter3D;
            s.mEdgeLengths = roi.mEdgeLengths;
        });
    }
    // Must follow the loop, because the registration takes its own copy from the store and needs
    // the levelled points and edge lengths there.
    return CalBimRegistration(bimData, measureInfoPtr);
}

// Hashes the four bytes of the current Unix time in seconds, lowest byte first, with 64-bit FNV-1a
// and keeps the low 32 bits. Calls within the same second therefore give the same id, and the id
// can be negative.
int PluginCameraProcessing::GetTimeId(int& id)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int32_t s = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    const uint32_t bits = static_cast<uint32_t>(s);
    uint64_t hash = kFnvOffsetBasis;
    for (int i = 0; i < 4; ++i) {
        hash ^= (bits >> (8 * i)) & 0xffu;
        hash *= kFnvPrime;
    }
    id = static_cast<int>(static_cast<uint32_t>(hash));
    return 0;
}

cv::Point2f PluginCameraProcessing::CalPointsVector(const cv::Point2f& p1, const cv::Point2f& p2)
{
    return cv::Point2f(p2.x - p1.x, p2.y - p1.y);
}

float PluginCameraProcessing::CalPointsDistance(const cv::Point2f& p1, const cv::Point2f& p2)
{
    const double dx = static_cast<double>(p1.x - p2.x);
    const double dy = static_cast<double>(p1.y - p2.y);
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// Returns radians from -pi to pi. The size comes from the dot product, the sign only from whether
// q2 lies above q1 in y. With p along +x, q going from (0, 0) to (0, 5) gives about 1.57 and to
// (0, -5) about -1.57; equal y takes the negative branch, so (-5, 0) gives about -3.14.
float PluginCameraProcessing::CalVectorsAngle(const cv::Point2f& p1, const cv::Point2f& p2,
                                              const cv::Point2f& q1, const cv::Point2f& q2)
{
    const cv::Point2f u = CalPointsVector(p1, p2);
    const cv::Point2f w = CalPointsVector(q1, q2);
    const float dot = u.x * w.x + u.y * w.y;
    const float lenU = std::sqrt(u.x * u.x + u.y * u.y);
    const float lenW = std::sqrt(w.x * w.x + w.y * w.y);
    // A zero length would make the division below 0 / 0. Two plates with the same centre end up
    // here.
    if (lenU == 0.f || lenW == 0.f) {
        std::cerr << "其中一个向量的长度为零" << std::endl;
        return 0.f;
    }
    // Rounding can push the quotient of parallel vectors slightly past 1, where acos returns NaN;
    // the clamp prevents that.
    const float cosine = static_cast<float>(
        std::max(-1.0, std::min(1.0, static_cast<double>(dot / (lenU * lenW)))));
    const float angle = std::acos(cosine);
    return q2.y > q1.y ? angle : -angle;
}

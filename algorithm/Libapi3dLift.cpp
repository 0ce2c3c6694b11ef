#include "algorithm/Libapi3d.h"

#include <algorithm>
#include <cmath>
#include <omp.h>
#include <exception>
#include <iostream>
#include <mutex>
#include <tuple>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <open3d/geometry/PointCloud.h>
#include <open3d/utility/Random.h>
#include <opencv2/imgproc.hpp>

#include "algorithm/Libapi2D3D.h"
#include "utils/Log.h"

namespace {

constexpr double kRoiPlaneDistance = 0.02;
constexpr int kRoiPlaneIterations = 10000;
constexpr double kLevelPlaneDistance = 0.01;
constexpr int kLevelPlaneIterations = 1000;
constexpr int kPlaneSampleSize = 3;
constexpr double kPlaneProbability = 0.99999999;
constexpr int kPlaneSeed = 20240101;

// Guards the plate's plane against dust, rain or spray in front of it. The
// points that project into a plate fill its viewing frustum, which is thin
// near the camera, so when they far outnumber the plate's own points the
// plane with the most of them runs through the camera along the frustum:
// every corner's ray then grazes it and lands metres off. Such a plane holds
// more points than the plate's, so no share of inliers tells them apart; its
// distance from the camera does. The plate's plane passes the camera at its
// range times the cosine of the angle it is seen at, the dusty plane within a
// few centimetres. Measured as that distance over the median range of the
// plane's inliers, on the sample wall's plates (0.01 and 0.02 m grids, dust
// spread evenly in front): 0.786 to 0.790 for every right plane up to 85%
// dust, 0.016 at most for the wrong ones from 80% on. 0.1 lets a plate seen
// up to 84 degrees off its normal pass and stays six times above the worst
// wrong plane; a wrong plane 2 m away would have to miss the camera by 0.2 m.
constexpr double kMinPlaneOffsetRatio = 0.1;

// Guards the plate's plane against range noise wider than the fit distance:
// the fit then keeps the core of a blurred cloud, any of many tilted planes
// holds as many points, and the lifted corners land centimetres off. Of the
// points within kPlaneNoiseBand fit distances of the plane, measured along
// their rays (the way the lidar errs and the corners are lifted), the share
// within one fit distance tells the noise apart from dust: dust lies far in
// front, so few of its points reach the band, while noise spreads the plate's
// own points evenly about the plane. Gaussian range noise of one fit distance
// gives 0.68, of 1.2 fit distances 0.60. On the sample wall's plates (0.01
// and 0.02 m grids, seeds 51 to 55): 0.641 at least up to 20 mm of noise,
// 0.555 to 0.646 at 25 mm, 0.564 at most from 30 mm on; 0.872 at least for
// the right planes with 85% dust. 0.6 keeps every plate up to 20 mm (0.041
// to spare) and fails every one from 30 mm on (0.036 to spare).
constexpr double kPlaneNoiseBand = 3.0;
constexpr double kMinPlaneCoreShare = 0.6;

// Guards the homography and the plane: they need 4 and 3 pairs, and a plane
// through a handful of points says nothing. Two short scan rows of a
// sparse lidar still give a plate a few dozen pairs.
constexpr size_t kMinPlatePoints = 8;

// Guards the homography and the plane against pairs along one line (a single
// scan row): off the line the homography is free, and the plane may turn
// about the line, so the corners land anywhere. The spread is the smaller
// principal standard deviation of the pairs' pixels over that of the plate's
// quadrilateral: 0.97 to 1.02 for points covering rendered plates, 0.85 to
// 1.1 for two scan rows 0.2 m apart on 0.4 m plates, below 0.01 for one row
// (nearly straight in the image). At 0.2 two rows 12% of the plate's height
// apart still pass.
constexpr double kMinLidarSpreadRatio = 0.2;

// Guards the homography at the corners: the pairs are projections with the
// same camera matrix, so a sound homography puts every lifted corner back on
// its pixel within 0.001 px on rendered plates. Two pixels leave room for
// range noise the plane fit averages away while still catching a wrong
// homography (metres off); one pixel is about 1.5 mm at 5 m with a 3400 px
// focal length.
constexpr double kMaxConnerReprojectionPx = 2.0;

// The plane fits sample at random; one fixed seed per process makes a run
// reproducible.
void SeedPlaneFitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { open3d::utility::random::Seed(kPlaneSeed); });
}

// Open3D spreads a fit's iterations over OpenMP threads, whose interleaving
// changes which seeded samples each iteration draws: the planes differed from
// run to run, and on a plate's few thousand points the threads cost more than
// they save. The fit runs on the caller's thread alone.
class SingleThreadedFit {
public:
    SingleThreadedFit()
    {
        static const Api api = LoadApi();
        m_api = api;
        if (m_api.set != nullptr && m_api.get != nullptr) {
            m_previous = m_api.get();
            m_api.set(1);
        }
    }
    ~SingleThreadedFit()
    {
        if (m_api.set != nullptr && m_api.get != nullptr)
            m_api.set(m_previous);
    }
    SingleThreadedFit(const SingleThreadedFit&) = delete;
    SingleThreadedFit& operator=(const SingleThreadedFit&) = delete;

private:
    struct Api {
        void (*set)(int) = nullptr;
        int (*get)() = nullptr;
    };
    static Api LoadApi()
    {
        Api api;
        api.set = &omp_set_num_threads;
        api.get = &omp_get_max_threads;
        return api;
    }

    Api m_api;
    int m_previous = 1;
};

// SegmentPlane reports misuse by throwing; keep that inside this file.
bool FitPlane(const open3d::geometry::PointCloud& cloud, double distance, int iterations,
              Eigen::Vector4d& plane, std::vector<size_t>& inliers, const char* func)
{
    SeedPlaneFitOnce();
    const SingleThreadedFit oneThread;
    try {
        std::tie(plane, inliers) =
            cloud.SegmentPlane(distance, kPlaneSampleSize, iterations, kPlaneProbability);
    } catch (const std::exception& e) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "SegmentPlane failed: %s", e.what());
        return false;
    }
    if (!plane.allFinite()) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "plane model is not finite");
        return false;
    }
    return true;
}

// Median distance of the inliers from the camera (0 for none).
double MedianRange(const open3d::geometry::PointCloud& cloud, const std::vector<size_t>& inliers)
{
    std::vector<double> ranges;
    ranges.reserve(inliers.size());
    for (const size_t i : inliers)
        if (i < cloud.points_.size())
            ranges.push_back(cloud.points_[i].norm());
    if (ranges.empty())
        return 0.0;
    const auto middle = ranges.begin() + static_cast<std::ptrdiff_t>(ranges.size() / 2);
    std::nth_element(ranges.begin(), middle, ranges.end());
    return *middle;
}

// Of the points within kPlaneNoiseBand fit distances of the plane (unit
// normal) along their rays, the share within one; 0 for none.
double CoreShare(const open3d::geometry::PointCloud& cloud, const Eigen::Vector3d& normal, double offset,
                 double distance)
{
    size_t core = 0;
    size_t band = 0;
    for (const Eigen::Vector3d& p : cloud.points_) {
        const double range = p.norm();
        if (!(range > 0.0))
            continue;
        // Distance along the ray = distance from the plane over the cosine
        // between ray and normal; compared multiplied out, so a ray along
        // the plane lies outside every band.
        const double off = std::fabs(normal.dot(p) + offset);
        const double along = std::fabs(normal.dot(p)) / range;
        if (off < distance * kPlaneNoiseBand * along) {
            ++band;
            core += off < distance * along;
        }
    }
    return band > 0 ? static_cast<double>(core) / static_cast<double>(band) : 0.0;
}

// 0, kLiftNoPlane, kLiftPlaneByCamera or kLiftNoisyPlane.
int FitRoiPlane(const std::vector<cv::Point3f>& points, Eigen::Vector4f& abcd, const char* func)
{
    if (points.size() < static_cast<size_t>(kPlaneSampleSize)) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "_3pts_cloud.size() == %d < 3",
                          static_cast<int>(points.size()));
        return Cal3D::kLiftNoPlane;
    }
    open3d::geometry::PointCloud cloud;
    cloud.points_.reserve(points.size());
    for (const cv::Point3f& p : points)
        cloud.points_.emplace_back(p.x, p.y, p.z);
    Eigen::Vector4d plane;
    std::vector<size_t> inliers;
    if (!FitPlane(cloud, kRoiPlaneDistance, kRoiPlaneIterations, plane, inliers, func))
        return Cal3D::kLiftNoPlane;
    const double normal = plane.head<3>().norm();
    const double offset = normal > 0.0 ? plane[3] / normal : 0.0;
    const double range = MedianRange(cloud, inliers);
    const double ratio = range > 0.0 ? std::fabs(offset) / range : 0.0;
    if (!(ratio >= kMinPlaneOffsetRatio)) {
        Log::Get()->Print(2, __FILE__, func, __LINE__,
                          "plane offset check: the plane passes %.3f m from the camera, its %d "
                          "inliers of %d points lie %.3f m away (%.3f < %.2f)",
                          std::fabs(offset), static_cast<int>(inliers.size()),
                          static_cast<int>(points.size()), range, ratio, kMinPlaneOffsetRatio);
        return Cal3D::kLiftPlaneByCamera;
    }
    // A plane that passed has a normal: the ratio of one without is 0.
    const double core = CoreShare(cloud, plane.head<3>() / normal, offset, kRoiPlaneDistance);
    if (!(core >= kMinPlaneCoreShare)) {
        Log::Get()->Print(2, __FILE__, func, __LINE__,
                          "plane noise check: of the points within %.3f m of the plane along "
                          "their rays, %.3f lie within %.3f m (< %.2f)",
                          kRoiPlaneDistance * kPlaneNoiseBand, core, kRoiPlaneDistance,
                          kMinPlaneCoreShare);
        return Cal3D::kLiftNoisyPlane;
    }
    abcd = plane.cast<float>();
    return 0;
}

bool InvertH(const cv::Mat& H, Eigen::Matrix3f& hInv, const char* func)
{
    if (H.rows != 3 || H.cols != 3 || H.channels() != 1) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "H is not a 3x3 matrix (%d x %d)", H.rows,
                          H.cols);
        return false;
    }
    const Eigen::Matrix3f h = CvMatToEigen(H);
    bool invertible = false;
    float det = 0.f;
    h.computeInverseAndDetWithCheck(hInv, det, invertible, 0.f);
    if (!invertible || !std::isfinite(det) || !hInv.allFinite()) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "H is singular");
        return false;
    }
    return true;
}

// Where the viewing ray of pixel (u, v) meets the plane; false when the ray
// has no direction, runs parallel to the plane, or the point is not finite.
bool LiftPixel(const Eigen::Matrix3f& hInv, const Eigen::Vector4f& abcd, const cv::Point2f& uv,
               cv::Point3f& out)
{
    Eigen::Vector3f p3d = hInv * Eigen::Vector3f(uv.x, uv.y, 1.f);
    if (p3d.z() == 0.f)
        return false;
    p3d.x() /= p3d.z();
    p3d.y() /= p3d.z();
    p3d.z() = 1.f;
    const float term = abcd[0] * p3d.x() + abcd[1] * p3d.y() + abcd[2] * p3d.z();
    if (term == 0.f)
        return false;
    const float t = -abcd[3] / term;
    p3d *= t;
    if (!p3d.allFinite())
        return false;
    out = cv::Point3f(p3d.x(), p3d.y(), p3d.z());
    return true;
}

bool LiftPixels(const Eigen::Matrix3f& hInv, const Eigen::Vector4f& abcd,
                const std::vector<cv::Point2f>& pixels, size_t count,
                std::vector<cv::Point3f>& out, const char* func)
{
    for (size_t i = 0; i < count; ++i) {
        cv::Point3f p;
        if (!LiftPixel(hInv, abcd, pixels[i], p)) {
            Log::Get()->Print(2, __FILE__, func, __LINE__,
                              "pixel (%f, %f) does not meet the plane", pixels[i].x, pixels[i].y);
            return false;
        }
        out.push_back(p);
    }
    return true;
}

void PrintEdgeLengths(const std::vector<cv::Point3f>& conners)
{
    for (size_t i = 0; i < 4 && conners.size() >= 4; ++i) {
        const cv::Point3f& a = conners[i];
        const cv::Point3f& b = conners[(i + 1) % 4];
        const float dx = a.x - b.x;
        const float dy = a.y - b.y;
        const float dz = a.z - b.z;
        const double d = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy +
                                   static_cast<double>(dz) * dz);
        std::cout << static_cast<float>(d) << std::endl;
    }
}

// Smaller eigenvalue of the symmetric 2x2 matrix [a b; b c].
double MinorEigenvalue(double a, double b, double c)
{
    const double half = (a - c) / 2.0;
    return (a + c) / 2.0 - std::sqrt(half * half + b * b);
}

// Smaller principal variance of a point set (NaN for a non-finite point).
double MinorVariance(const std::vector<cv::Point2f>& points)
{
    double mx = 0.0;
    double my = 0.0;
    for (const cv::Point2f& p : points) {
        mx += p.x;
        my += p.y;
    }
    const double n = static_cast<double>(points.size());
    mx /= n;
    my /= n;
    double sxx = 0.0;
    double sxy = 0.0;
    double syy = 0.0;
    for (const cv::Point2f& p : points) {
        const double dx = p.x - mx;
        const double dy = p.y - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    return MinorEigenvalue(sxx / n, sxy / n, syy / n);
}

// Smaller principal variance of the area of a polygon (0 for no area).
double MinorAreaVariance(const std::vector<cv::Point2f>& polygon)
{
    const cv::Moments m = cv::moments(polygon);
    if (!(m.m00 > 0.0))
        return 0.0;
    return MinorEigenvalue(m.mu20 / m.m00, m.mu11 / m.m00, m.mu02 / m.m00);
}

Eigen::Vector3d ToEigen(const cv::Point3f& p)
{
    return Eigen::Vector3d(p.x, p.y, p.z);
}

}  // namespace

Eigen::MatrixXf CvMatToEigen(const cv::Mat& mat)
{
    cv::Mat m;
    if (mat.channels() != 1)
        return Eigen::MatrixXf();
    mat.convertTo(m, CV_64F);
    Eigen::MatrixXf eigenMat(m.rows, m.cols);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            eigenMat(r, c) = static_cast<float>(m.at<double>(r, c));
    return eigenMat;
}

int Cal3D::LibapiCalRoiConners3D(CSubRoi& roi, const cv::Mat& H)
{
    const char* func = "Cal3D::LibapiCalRoiConners3D";
    if (roi.mInnerConners2D.size() < 4 || roi.mEdgeMidpoints2D.size() < 4) {
        Log::Get()->Print(2, __FILE__, func, __LINE__,
                          "mInnerConners2D.size() == %d || mEdgeMidpoints2D.size() == %d < 4",
                          static_cast<int>(roi.mInnerConners2D.size()),
                          static_cast<int>(roi.mEdgeMidpoints2D.size()));
        return kLiftTooFewConners;
    }
    Eigen::Vector4f abcd;
    const int fit = FitRoiPlane(roi.mLidarPoints3D, abcd, func);
    if (fit != 0)
        return fit;
    Eigen::Matrix3f hInv;
    if (!InvertH(H, hInv, func))
        return kLiftSingularH;

    // Lift everything first so a failure leaves the plate untouched.
    std::vector<cv::Point3f> conners;
    std::vector<cv::Point3f> midpoints;
    std::vector<cv::Point3f> center;
    if (!LiftPixels(hInv, abcd, roi.mInnerConners2D, 4, conners, func) ||
        !LiftPixels(hInv, abcd, roi.mEdgeMidpoints2D, 4, midpoints, func) ||
        !LiftPixels(hInv, abcd, {roi.mCenter2D}, 1, center, func))
        return kLiftNoIntersection;

    roi.mInnerConners3D.insert(roi.mInnerConners3D.end(), conners.begin(), conners.end());
    roi.mEdgeMidpoints3D.insert(roi.mEdgeMidpoints3D.end(), midpoints.begin(), midpoints.end());
    roi.mCenter3D = center[0];
    PrintEdgeLengths(roi.mInnerConners3D);
    return 0;
}

int Cal3D::LibapiCalConners3D(const std::vector<cv::Point2f>& conners2D, const cv::Mat& H,
                              std::vector<cv::Point3f> points3D,
                              std::vector<cv::Point3f>& conners3D)
{
    const char* func = "Cal3D::LibapiCalConners3D";
    if (conners2D.size() < 4) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "conners2D.size() == %d < 4",
                          static_cast<int>(conners2D.size()));
        return kLiftTooFewConners;
    }
    Eigen::Vector4f abcd;
    const int fit = FitRoiPlane(points3D, abcd, func);
    if (fit != 0)
        return fit;
    Eigen::Matrix3f hInv;
    if (!InvertH(H, hInv, func))
        return kLiftSingularH;
    std::vector<cv::Point3f> lifted;
    if (!LiftPixels(hInv, abcd, conners2D, 4, lifted, func))
        return kLiftNoIntersection;
    conners3D.insert(conners3D.end(), lifted.begin(), lifted.end());
    PrintEdgeLengths(conners3D);
    return 0;
}

int Cal3D::LibapiGetPlaneRotation(const open3d::geometry::PointCloud& cloud, Eigen::Matrix3d& R)
{
    const char* func = "Cal3D::LibapiGetPlaneRotation";
    if (cloud.points_.size() < static_cast<size_t>(kPlaneSampleSize)) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "cloud.points_.size() == %d < 3",
                          static_cast<int>(cloud.points_.size()));
        return kPlaneTooFewPoints;
    }
    Eigen::Vector4d plane_model;
    std::vector<size_t> inliers;
    if (!FitPlane(cloud, kLevelPlaneDistance, kLevelPlaneIterations, plane_model, inliers, func))
        return kPlaneDegenerate;

    Eigen::Vector3d normal = plane_model.head<3>();
    const double length = normal.norm();
    if (length == 0.0) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "plane normal has length 0");
        return kPlaneDegenerate;
    }
    normal /= length;
    // The fit's sign depends on which points it sampled; fixing it keeps the
    // levelling from mirroring the plates between runs.
    const bool flip = normal.z() < 0.0 || (normal.z() == 0.0 && normal.y() < 0.0) ||
                      (normal.z() == 0.0 && normal.y() == 0.0 && normal.x() < 0.0);
    if (flip)
        normal = -normal;

    const Eigen::Vector3d target_normal(0.0, 0.0, 1.0);
    Eigen::Vector3d axis = normal.cross(target_normal);
    const double axisLength = axis.norm();
    // A unit normal with zero x and y is level even when z rounds below 1.
    if (normal == target_normal || normal == -target_normal || axisLength == 0.0) {
        std::cout << "平面已经与z=0平面平行。" << std::endl;
        return kPlaneAlreadyLevel;
    }
    axis /= axisLength;
    const double theta = std::acos(std::max(-1.0, std::min(1.0, normal.dot(target_normal))));
    const Eigen::AngleAxisd rotation_vector(theta, axis);
    R = rotation_vector.toRotationMatrix();
    return 0;
}

int Cal3D::LibapiCheckPlatePoints(const CSubRoi& roi)
{
    const char* func = "Cal3D::LibapiCheckPlatePoints";
    const std::vector<cv::Point2f>& points = roi.mLidarPoints2D;
    if (points.size() < kMinPlatePoints || points.size() != roi.mLidarPoints3D.size()) {
        Log::Get()->Print(2, __FILE__, func, __LINE__,
                          "lidar points check: %d pixels, %d points (at least %d pairs)",
                          static_cast<int>(points.size()),
                          static_cast<int>(roi.mLidarPoints3D.size()),
                          static_cast<int>(kMinPlatePoints));
        return kCheckTooFewPoints;
    }
    if (roi.mInnerConners2D.size() != 4) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "mInnerConners2D.size() == %d != 4",
                          static_cast<int>(roi.mInnerConners2D.size()));
        return kLiftTooFewConners;
    }
    const double plate = MinorAreaVariance(roi.mInnerConners2D);
    const double spread = std::sqrt(std::max(0.0, MinorVariance(points)) / plate);
    if (!(plate > 0.0) || !(spread >= kMinLidarSpreadRatio)) {
        Log::Get()->Print(2, __FILE__, func, __LINE__,
                          "lidar spread check: the points lie along a line (%.4f < %.2f)", spread,
                          kMinLidarSpreadRatio);
        return kCheckPointsAlongLine;
    }
    return 0;
}

int Cal3D::LibapiCheckLiftedConners(const CSubRoi& roi, const cv::Mat& cameraMatrix)
{
    const char* func = "Cal3D::LibapiCheckLiftedConners";
    if (roi.mInnerConners2D.size() < 4 || roi.mInnerConners3D.size() < 4 ||
        roi.mEdgeMidpoints3D.size() < 4) {
        Log::Get()->Print(2, __FILE__, func, __LINE__,
                          "mInnerConners2D.size() == %d || mInnerConners3D.size() == %d || "
                          "mEdgeMidpoints3D.size() == %d < 4",
                          static_cast<int>(roi.mInnerConners2D.size()),
                          static_cast<int>(roi.mInnerConners3D.size()),
                          static_cast<int>(roi.mEdgeMidpoints3D.size()));
        return kLiftTooFewConners;
    }
    cv::Mat k;
    if (cameraMatrix.rows == 3 && cameraMatrix.cols == 3 && cameraMatrix.channels() == 1)
        cameraMatrix.convertTo(k, CV_64F);
    if (k.empty() || !(k.at<double>(0, 0) > 0.0) || !(k.at<double>(1, 1) > 0.0) ||
        !cv::checkRange(k)) {
        Log::Get()->Print(2, __FILE__, func, __LINE__,
                          "reprojection check: no camera matrix to project with");
        return kCheckReprojection;
    }

    // A ray met the plane behind the camera: its point still projects onto
    // the right pixel, but the plate's shape is gone.
    std::vector<cv::Point3f> lifted(roi.mInnerConners3D.begin(), roi.mInnerConners3D.begin() + 4);
    lifted.insert(lifted.end(), roi.mEdgeMidpoints3D.begin(), roi.mEdgeMidpoints3D.begin() + 4);
    lifted.push_back(roi.mCenter3D);
    for (size_t i = 0; i < lifted.size(); ++i) {
        if (!(lifted[i].z > 0.f)) {
            Log::Get()->Print(2, __FILE__, func, __LINE__,
                              "shape check: lifted point %d is not in front of the camera "
                              "(z == %f)",
                              static_cast<int>(i), lifted[i].z);
            return kCheckShape;
        }
    }

    Eigen::Matrix3d K;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            K(r, c) = k.at<double>(r, c);
    for (int i = 0; i < 4; ++i) {
        const Eigen::Vector3d q = K * ToEigen(roi.mInnerConners3D[i]);
        const cv::Point2f& uv = roi.mInnerConners2D[i];
        const double miss = std::hypot(q.x() / q.z() - uv.x, q.y() / q.z() - uv.y);
        if (!(miss <= kMaxConnerReprojectionPx)) {
            Log::Get()->Print(2, __FILE__, func, __LINE__,
                              "reprojection check: corner %d lands %.2f px from (%.2f, %.2f) "
                              "(at most %.1f)",
                              i, miss, uv.x, uv.y, kMaxConnerReprojectionPx);
            return kCheckReprojection;
        }
    }

    // Every turn of the corner loop in the same sense about the plate's normal.
    Eigen::Vector3d c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = ToEigen(roi.mInnerConners3D[i]);
    const Eigen::Vector3d normal = (c[2] - c[0]).cross(c[3] - c[1]);
    for (int i = 0; i < 4; ++i) {
        const Eigen::Vector3d turn = (c[(i + 1) % 4] - c[i]).cross(c[(i + 2) % 4] - c[(i + 1) % 4]);
        if (!(turn.dot(normal) > 0.0)) {
            Log::Get()->Print(2, __FILE__, func, __LINE__,
                              "shape check: the 3D corners are not convex at corner %d",
                              (i + 1) % 4);
            return kCheckShape;
        }
    }
    return 0;
}

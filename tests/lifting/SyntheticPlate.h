#pragma once
// Rendered test scenes: a rectangular plate seen by a pinhole camera at the
// lidar origin, with lidar points on a grid over the plate and range noise.

#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "algorithm/Libapi2D3D.h"

namespace lifting_test {

struct Camera {
    double fx = 7000.0;
    double fy = 7000.0;
    double cx = 4672.0;
    double cy = 3500.0;

    cv::Point2f Project(const Eigen::Vector3d& p) const
    {
        return cv::Point2f(static_cast<float>(fx * p.x() / p.z() + cx),
                           static_cast<float>(fy * p.y() / p.z() + cy));
    }
    cv::Mat Matrix() const
    {
        return (cv::Mat_<double>(3, 3) << fx, 0.0, cx, 0.0, fy, cy, 0.0, 0.0, 1.0);
    }
};

struct PlateScene {
    double width = 0.6;    // edges 0 and 2
    double height = 0.4;   // edges 1 and 3
    Eigen::Vector3d center{0.0, 0.0, 5.0};
    // Plate plane orientation: plate x and y axes are the first two columns.
    Eigen::Matrix3d pose = Eigen::Matrix3d::Identity();
    double gridStep = 0.01;
    double rangeNoise = 0.005;
    unsigned seed = 1;

    Eigen::Vector3d PlatePoint(double u, double v) const
    {
        return center + pose * Eigen::Vector3d(u, v, 0.0);
    }
    // Top-left, top-right, bottom-right, bottom-left in the image.
    std::vector<Eigen::Vector3d> Conners() const
    {
        const double w = width / 2.0;
        const double h = height / 2.0;
        return {PlatePoint(-w, -h), PlatePoint(w, -h), PlatePoint(w, h), PlatePoint(-w, h)};
    }
    std::vector<double> EdgeLengths() const { return {width, height, width, height}; }

    // The plate as the corner stage and the lidar stage leave it.
    CSubRoi MakeRoi(const Camera& cam) const
    {
        CSubRoi roi;
        roi.mSuccess = true;
        for (const Eigen::Vector3d& c : Conners())
            roi.mInnerConners2D.push_back(cam.Project(c));
        cv::Point2f sum(0.f, 0.f);
        for (int j = 0; j < 4; ++j) {
            const cv::Point2f& a = roi.mInnerConners2D[j];
            const cv::Point2f& b = roi.mInnerConners2D[(j + 1) % 4];
            roi.mEdgeMidpoints2D.push_back((a + b) * 0.5f);
            sum += a;
        }
        roi.mCenter2D = sum * 0.25f;

        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0.0, rangeNoise);
        const int nu = static_cast<int>(std::floor(width / gridStep));
        const int nv = static_cast<int>(std::floor(height / gridStep));
        for (int i = 0; i < nu; ++i) {
            for (int j = 0; j < nv; ++j) {
                const double u = -width / 2.0 + (i + 0.5) * gridStep;
                const double v = -height / 2.0 + (j + 0.5) * gridStep;
                const Eigen::Vector3d p = PlatePoint(u, v);
                const Eigen::Vector3d q = p * (1.0 + noise(rng) / p.norm());
                roi.mLidarPoints3D.emplace_back(static_cast<float>(q.x()),
                                                static_cast<float>(q.y()),
                                                static_cast<float>(q.z()));
                roi.mLidarPoints2D.push_back(cam.Project(q));
            }
        }
        return roi;
    }

    // Elevation of the lidar beam that crosses the plate at height v.
    double ElevationAt(double v) const
    {
        const Eigen::Vector3d p = PlatePoint(0.0, v);
        return std::atan2(p.y(), std::hypot(p.x(), p.z()));
    }

    // The plate as a spinning lidar at the camera leaves it: each beam keeps
    // its elevation while it turns, so a row on the plate is a conic section,
    // nearly straight in the image. Replaces the grid's pairs.
    CSubRoi MakeScannedRoi(const Camera& cam, const std::vector<double>& elevations,
                           double azimuthStepDeg = 0.1) const
    {
        CSubRoi roi = MakeRoi(cam);
        roi.mLidarPoints2D.clear();
        roi.mLidarPoints3D.clear();
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0.0, rangeNoise);
        const Eigen::Vector3d n = pose.col(2);
        for (const double el : elevations) {
            for (double az = -30.0; az <= 30.0; az += azimuthStepDeg) {
                const double a = az * M_PI / 180.0;
                const Eigen::Vector3d d(std::cos(el) * std::sin(a), std::sin(el),
                                        std::cos(el) * std::cos(a));
                const Eigen::Vector3d p = d * (n.dot(center) / n.dot(d));
                const Eigen::Vector3d local = pose.transpose() * (p - center);
                if (std::abs(local.x()) >= width / 2.0 - 0.005 ||
                    std::abs(local.y()) >= height / 2.0 - 0.005)
                    continue;
                const Eigen::Vector3d q = p * (1.0 + noise(rng) / p.norm());
                roi.mLidarPoints3D.emplace_back(static_cast<float>(q.x()),
                                                static_cast<float>(q.y()),
                                                static_cast<float>(q.z()));
                roi.mLidarPoints2D.push_back(cam.Project(q));
            }
        }
        return roi;
    }
};

// Dust, rain or spray: moves the given share of the plate's lidar points
// towards the camera along their rays (their pixels stay).
inline void ScatterInFront(CSubRoi& roi, double share, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pick(0.0, 1.0);
    std::uniform_real_distribution<double> depth(0.2, 0.97);
    for (cv::Point3f& p : roi.mLidarPoints3D)
        if (pick(rng) < share)
            p *= static_cast<float>(depth(rng));
}

inline Eigen::Matrix3d Tilt(double degrees, const Eigen::Vector3d& axis)
{
    return Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized()).toRotationMatrix();
}

}  // namespace lifting_test

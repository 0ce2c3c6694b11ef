#pragma once
// The sample wall of tools/make_scene.py as single plates: a wall 5 m in front
// of the camera, turned 22 degrees about the vertical, four plates flush with
// it, and dust, rain or spray in the air between the lidar and the wall.

#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Geometry>

#include "SyntheticPlate.h"

namespace lifting_test {

inline Camera WallCamera()
{
    Camera c;
    c.fx = 3400.0;
    c.fy = 3400.0;
    c.cx = 4672.0 / 2.0;
    c.cy = 3500.0 / 2.0;
    return c;
}

// The four plates of the sample wall on a lidar grid of the given step.
inline std::vector<PlateScene> WallPlates(double gridStep, double rangeNoise, unsigned seed)
{
    const double turn = 22.0 * M_PI / 180.0;
    const Eigen::Vector3d e1(std::cos(turn), 0.0, std::sin(turn));
    const Eigen::Vector3d e2(0.0, 1.0, 0.0);
    Eigen::Matrix3d pose;
    pose << e1, e2, e1.cross(e2);
    const Eigen::Vector3d wallCentre(0.0, 0.1, 5.0);
    // centre along the wall, centre downwards, width, height
    const double plates[4][4] = {
        {-1.6, 0.9, 0.6, 0.4}, {-0.5, -0.7, 0.8, 0.5}, {0.6, 0.6, 0.4, 0.4}, {1.7, -0.5, 0.5, 0.7}};
    std::vector<PlateScene> scenes;
    for (int i = 0; i < 4; ++i) {
        PlateScene s;
        s.center = wallCentre + plates[i][0] * e1 + plates[i][1] * e2;
        s.pose = pose;
        s.width = plates[i][2];
        s.height = plates[i][3];
        s.gridStep = gridStep;
        s.rangeNoise = rangeNoise;
        s.seed = seed * 10u + static_cast<unsigned>(i);
        scenes.push_back(s);
    }
    return scenes;
}

// Dust spread evenly through the air in front of the wall, from the near end
// of the cloud's crop box (1 m) to the wall, until it makes the given share of
// the points that project into the plate: the plate's viewing frustum gets
// the points of its volume, most of them near the wall, few near the camera.
inline void AddDustInFront(CSubRoi& roi, const PlateScene& scene, const Camera& cam, double share,
                           unsigned seed)
{
    if (!(share > 0.0) || share >= 1.0)
        return;
    const double wall = static_cast<double>(roi.mLidarPoints3D.size());
    const int count = static_cast<int>(std::lround(wall * share / (1.0 - share)));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < count; ++i) {
        const Eigen::Vector3d p = scene.PlatePoint((unit(rng) - 0.5) * scene.width,
                                                   (unit(rng) - 0.5) * scene.height);
        // Even in volume: the depth fraction f has a density growing with f².
        const double near = 1.0 / p.z();
        const double f = std::cbrt(near * near * near + unit(rng) * (1.0 - near * near * near));
        const Eigen::Vector3d q = p * f;
        roi.mLidarPoints3D.emplace_back(static_cast<float>(q.x()), static_cast<float>(q.y()),
                                        static_cast<float>(q.z()));
        roi.mLidarPoints2D.push_back(cam.Project(q));
    }
}

}  // namespace lifting_test

#pragma once
// A rendered high-resolution image with plates in a grid of cells, each with
// its detection box and its true corners in whole-image pixels.

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "../corners/PlateScene.h"

namespace capture_test {

struct ScenePlate {
    std::vector<cv::Point2f> box;      // top-left, top-right, bottom-right, bottom-left
    std::vector<cv::Point2f> corners;  // truth, clockwise from top-left
};

struct RoiScene {
    cv::Mat image;  // 8-bit BGR
    std::vector<ScenePlate> plates;
};

constexpr int kSceneCell = 400;
constexpr int kSceneBorder = 200;

// columns x rows cells of kSceneCell pixels inside a border of kSceneBorder;
// every cell holds one turned plate of a different size, its box leaving
// boxMargin px of concrete around it.
inline RoiScene RenderRoiScene(int columns, int rows, float boxMargin = 35.0f)
{
    RoiScene scene;
    const int width = 2 * kSceneBorder + columns * kSceneCell;
    const int height = 2 * kSceneBorder + rows * kSceneCell;
    scene.image = cv::Mat(height, width, CV_8UC3, cv::Scalar(92, 90, 88));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int k = r * columns + c;
            const float w = 210.0f + 7.0f * static_cast<float>(k % 5);
            const float h = 190.0f + 5.0f * static_cast<float>(k % 4);
            const float angle = -12.0f + 2.5f * static_cast<float>(k);
            const float half = kSceneCell / 2.0f;
            PlateStyle style;
            style.seed = 100u + static_cast<uint32_t>(k);
            style.concreteNoise = 6.0;
            const PlateScene cell =
                RenderPlate(cv::Size(kSceneCell, kSceneCell), RotatedRect({half, half}, w, h, angle), style);
            const cv::Point2f origin(static_cast<float>(kSceneBorder + c * kSceneCell),
                                     static_cast<float>(kSceneBorder + r * kSceneCell));
            cell.image.copyTo(scene.image(cv::Rect(static_cast<int>(origin.x), static_cast<int>(origin.y),
                                                   kSceneCell, kSceneCell)));

            ScenePlate plate;
            float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
            for (const auto& p : cell.corners) {
                const cv::Point2f q = p + origin;
                plate.corners.push_back(q);
                minX = std::min(minX, q.x);
                minY = std::min(minY, q.y);
                maxX = std::max(maxX, q.x);
                maxY = std::max(maxY, q.y);
            }
            // As the detector would give it: the plate with some concrete.
            const float m = boxMargin;
            plate.box = {{std::floor(minX - m), std::floor(minY - m)},
                         {std::ceil(maxX + m), std::floor(minY - m)},
                         {std::ceil(maxX + m), std::ceil(maxY + m)},
                         {std::floor(minX - m), std::ceil(maxY + m)}};
            scene.plates.push_back(plate);
        }
    }
    return scene;
}

}  // namespace capture_test

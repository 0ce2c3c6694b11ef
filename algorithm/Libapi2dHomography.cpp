/*
 * Collects pairs of image pixels and lidar points on a plate and fits the homography that maps the
 * points to the pixels. The selection scans the projection image inside the plate's inner corners
 * and appends to two lists in step, which gives the equal lengths the fit requires. The fit takes
 * such lists and replaces H on every path past its empty-input check. The remaining functions only
 * check their input or return 0.
 */
#include "algorithm/Libapi2d.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "algorithm/Libapi2D3D.h"
#include "utils/Log.h"
#include "utils/Timing.h"

namespace {

constexpr double kRansacThreshold = 3.0;
constexpr int kRansacIterations = 2000;
constexpr double kRansacConfidence = 0.995;
// A homography has eight degrees of freedom and each pair fixes two of them.
constexpr size_t kMinHomographyPairs = 4;
constexpr double kMinProjectionDepth = 3.5;

}  // namespace

// findHomography reads three-coordinate points as homogeneous, so (2, 1, 4) enters as (0.5, 0.25)
// and a pixel with third coordinate 1 stays as it is. H therefore maps (X/Z, Y/Z, 1) to pixels.
// Empty input returns -444 with H untouched.
int Cal2D::LibapiCalH(const std::vector<cv::Point2f>& vec2D,
                      const std::vector<cv::Point3f>& vec3D, cv::Mat& H)
{
    const char* func = "Cal2D::LibapiCalH";
    if (vec2D.empty() || vec3D.empty()) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "vec2D.size() == 0 || vec3D.size() == 0");
        return -444;
    }
    const auto start = std::chrono::steady_clock::now();

    std::vector<cv::Point3f> vp3;
    vp3.reserve(vec2D.size());
    for (const cv::Point2f& p : vec2D)
        vp3.emplace_back(p.x, p.y, 1.0f);

    // findHomography throws on too few pairs or unequal lists.
    H = cv::Mat();
    if (vec2D.size() != vec3D.size()) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "vec2D.size() != vec3D.size()");
    } else if (vec2D.size() < kMinHomographyPairs) {
        Log::Get()->Print(2, __FILE__, func, __LINE__, "vec2D.size() < 4");
    } else {
        try {
            H = cv::findHomography(vec3D, vp3, cv::RANSAC, kRansacThreshold, cv::noArray(),
                                   kRansacIterations, kRansacConfidence);
        } catch (const std::exception& e) {
            Log::Get()->Print(2, __FILE__, func, __LINE__, "findHomography failed: %s", e.what());
            H = cv::Mat();
        }
    }

    Log::Get()->Print(2, __FILE__, func, __LINE__, "vec2D.size() == %d || vec3D.size() == %d",
                      static_cast<int>(vec2D.size()), static_cast<int>(vec3D.size()));
    PrintTiming("Cal2D::LibapiCalH", start);
    // Unequal lists, too few pairs, an exception and a fit without a model all leave H empty, so
    // this one test covers them.
    return H.empty() ? -448 : 0;
}

int Cal2D::LibapiGetSubImFromRois(const cv::Mat& im, int, int, std::vector<cv::Rect> rois)
{
    if (im.empty() || rois.empty()) {
        Log::Get()->Print(2, __FILE__, "Cal2D::LibapiGetSubImFromRois", __LINE__,
                          "im.empty() || rois.size() == 0");
        return -1982;
    }
    return 0;
}

// Appends without clearing the lists and returns 0 even when nothing was selected, so a caller has
// to look at the list sizes.
int Cal2D::LibapiSelect2DTo3DPoints(MeasureInfo* measureInfo, const CSubRoi& roi,
                                    std::vector<cv::Point2f>& out2D,
                                    std::vector<cv::Point3f>& out3D)
{
    const auto start = std::chrono::steady_clock::now();
    const MatPtr image = measureInfo != nullptr ? measureInfo->GetProjectionImage() : MatPtr();
    const std::vector<cv::Point2f>& conners = roi.mInnerConners2D;
    if (image && !image->empty() && image->type() == CV_32FC3 && conners.size() == 4) {
        // Only pixels within the corners' bounding box can pass the polygon test.
        const cv::Rect box = cv::boundingRect(conners) & cv::Rect(0, 0, image->cols, image->rows);
        // A box wholly outside the image has height 0 after the intersection, and the loop does
        // not run.
        for (int i = box.y; i < box.y + box.height; ++i) {
            const cv::Vec3f* row = image->ptr<cv::Vec3f>(i);
            for (int j = box.x; j < box.x + box.width; ++j) {
                const cv::Vec3f& xyz = row[j];
                // The cheap depth test comes first and also rejects pixels holding 0 or NaN.
                // Pixels on the polygon's edge count as inside.
                if (static_cast<double>(xyz[2]) >= kMinProjectionDepth &&
                    cv::pointPolygonTest(conners, cv::Point2f(static_cast<float>(j),
                                                              static_cast<float>(i)),
                                         false) >= 0) {
                    out2D.emplace_back(static_cast<float>(j), static_cast<float>(i));
                    out3D.emplace_back(xyz[0], xyz[1], xyz[2]);
                }
            }
        }
    }
    std::cout << out2D.size() << std::endl;
    std::cout << out3D.size() << std::endl;
    PrintTiming("Cal2D::LibapiSelect2DTo3DPoints", start);
    return 0;
}

int Cal2D::LibapiCheckBoxConners(const CSubRoi&)
{
    return 0;
}

// Like the three functions after it, this ignores its arguments, so its 0 says nothing about them.
int Cal2D::LibapiReserved1(intptr_t, int)
{
    return 0;
}

int Cal2D::LibapiReserved2(intptr_t)
{
    return 0;
}

int Cal2D::LibapiReserved3(intptr_t, intptr_t)
{
    return 0;
}

int Cal2D::LibapiReserved4(intptr_t, uint8_t, std::string)
{
    return 0;
}

// Corners of one plate region and their undistortion.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "algorithm/ConnersGeometry.h"
#include "algorithm/ConnersProcessor.h"
#include "algorithm/FloatFile.h"
#include "algorithm/Libapi2D3D.h"
#include "algorithm/Libapi2d.h"
#include "utils/Config.h"
#include "utils/Log.h"
#include "utils/Timing.h"

namespace {

constexpr int kFinderFailed = -1987;

struct CameraModel {
    cv::Mat cameraMatrix;
    cv::Mat distCoeffs;
};

// The camera model is used only as calibrated: a value config.ini held but
// could not read is 0 in its field, which gives plausible but wrong lengths
// (cx 0 measures a 600 mm plate as 1051 mm).
bool CameraModelUsable(const Config& cfg, const char* op) {
    const std::string unreadable = cfg.FirstUnreadable({"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3"});
    if (!unreadable.empty()) {
        LOG_PRINT(2, op, "%s in config.ini is no number: no usable camera model", unreadable.c_str());
        return false;
    }
    if (!(std::isfinite(cfg.fx) && std::isfinite(cfg.fy) && cfg.fx > 0.0f && cfg.fy > 0.0f &&
          std::isfinite(cfg.cx) && std::isfinite(cfg.cy))) {
        LOG_PRINT(2, op, "fx == %g, fy == %g, cx == %g, cy == %g: no usable camera matrix", cfg.fx, cfg.fy,
                  cfg.cx, cfg.cy);
        return false;
    }
    return true;
}

CameraModel BuildCameraModel(const Config& cfg) {
    CameraModel model;
    model.cameraMatrix = (cv::Mat_<double>(3, 3) << cfg.fx, 0.0, cfg.cx, 0.0, cfg.fy, cfg.cy, 0.0, 0.0, 1.0);
    model.distCoeffs = (cv::Mat_<double>(1, 5) << cfg.k1, cfg.k2, cfg.p1, cfg.p2, cfg.k3);
    return model;
}

// Corners from the file are taken only where they can be the plate's own: a
// line too many or too few puts a neighbour's corners, or numbers from two
// plates, in their place. They must form a convex quadrilateral inside the
// plate's box, widened as the corner search widens it, and turn clockwise as
// the record's corners do: the file's order is the reported one, and the
// other turning order would put every edge under another edge's name.
bool FileConnersFitPlate(const std::vector<cv::Point2f>& corners, int roiIndex) {
    std::vector<cv::Point2f> box;
    MeasureInfo* measureInfo = MeasureInfo::Get();
    if (measureInfo == nullptr ||
        !measureInfo->ReadSubRoi(roiIndex, [&box](const CSubRoi& roi) { box = roi.mBoxConners; }) || box.empty()) {
        LOG_PRINT(2, "GetSortConnersAndEdgess", "plate %d: no box to check the corner file's corners against",
                  roiIndex);
        return false;
    }
    const cv::Rect2f bounds = cv::boundingRect(box);
    const float m = static_cast<float>(ConnersProcessor::kSearchMargin);
    for (const auto& c : corners) {
        if (!(c.x >= bounds.x - m && c.y >= bounds.y - m && c.x <= bounds.br().x + m && c.y <= bounds.br().y + m)) {
            LOG_PRINT(2, "GetSortConnersAndEdgess",
                      "plate %d: check \"corners inside the box\" failed: corner (%g, %g) of the corner file outside "
                      "(%g, %g) - (%g, %g) widened by %g",
                      roiIndex, c.x, c.y, bounds.x, bounds.y, bounds.br().x, bounds.br().y, m);
            return false;
        }
    }
    if (!IsConvexQuadrilateral(corners)) {
        LOG_PRINT(2, "GetSortConnersAndEdgess",
                  "plate %d: check \"convex quadrilateral\" failed for the corner file's corners", roiIndex);
        return false;
    }
    if (!IsClockwiseQuadrilateral(corners)) {
        LOG_PRINT(2, "GetSortConnersAndEdgess",
                  "plate %d: check \"clockwise on the image\" failed: the corner file lists the corners "
                  "counter-clockwise",
                  roiIndex);
        return false;
    }
    return true;
}

int ReadConnersFile(std::vector<std::vector<float>>& conners, int roiIndex) {
    std::vector<float> read_cache;
    if (!ReadFloatFile("./conners.txt", read_cache)) {
        return -1;
    }
    // A plate the file has no corners for is the caller's to report.
    if (roiIndex < 0 || static_cast<int64_t>(read_cache.size()) < (static_cast<int64_t>(roiIndex) + 1) * 8) {
        return -1;
    }
    std::vector<std::vector<float>> result = conners;
    const size_t first = static_cast<size_t>(roiIndex) * 8;
    std::vector<cv::Point2f> corners;
    for (size_t k = 0; k < 4; ++k) {
        result.push_back({read_cache[first + 2 * k], read_cache[first + 2 * k + 1]});
        corners.emplace_back(read_cache[first + 2 * k], read_cache[first + 2 * k + 1]);
    }
    if (!FileConnersFitPlate(corners, roiIndex)) {
        return kFinderFailed;
    }
    if (Cal2D::UndistortConners(result) != 0) {
        return kFinderFailed;
    }
    conners = std::move(result);
    return 0;
}

// The detector box in the pixels of the region the ROI stage grew around
// it, truncated as that stage crops it; empty without a usable box.
cv::Rect BoxInRegion(const std::vector<cv::Point2f>& box, const cv::Point2f& origin) {
    if (box.empty()) {
        return cv::Rect();
    }
    float minX = box[0].x, minY = box[0].y, maxX = box[0].x, maxY = box[0].y;
    for (const auto& p : box) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            return cv::Rect();
        }
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    // Far outside any region, the box is clipped away by the finder anyway.
    const auto inRegion = [](float v, float o) {
        return static_cast<int>(std::max(-1e6f, std::min(1e6f, std::trunc(v) - o)));
    };
    const int x0 = inRegion(minX, origin.x), y0 = inRegion(minY, origin.y);
    return cv::Rect(x0, y0, inRegion(maxX, origin.x) - x0, inRegion(maxY, origin.y) - y0);
}

int FindConners(cv::Mat& image, std::vector<std::vector<float>>& conners, int roiIndex) {
    const auto start = std::chrono::steady_clock::now();

    // The finder works in region pixels; the camera model in whole-image ones.
    cv::Point2f origin(0.0f, 0.0f);
    std::vector<cv::Point2f> box;
    MeasureInfo* measureInfo = MeasureInfo::Get();
    if (measureInfo == nullptr || !measureInfo->ReadSubRoi(roiIndex, [&origin, &box](const CSubRoi& roi) {
            origin = roi.mRoiOrigin;
            box = roi.mBoxConners;
        })) {
        LOG_PRINT(2, "GetSortConnersAndEdgess", "measureInfo == nullptr || no sub-region at roiIndex %d",
                  roiIndex);
        return kFinderFailed;
    }

    std::vector<cv::Point2f> trueConners;
    ConnersProcessor processor;
    const int ret = processor.Process(image, BoxInRegion(box, origin), trueConners, roiIndex);
    if (ret != 0 || trueConners.size() != 4) {
        return kFinderFailed;
    }

    std::vector<std::vector<float>> result;
    result.reserve(4);
    for (const auto& p : trueConners) {
        result.push_back({p.x + origin.x, p.y + origin.y});
    }
    if (Cal2D::UndistortConners(result) != 0) {
        return kFinderFailed;
    }
    conners = std::move(result);

    PrintTiming("Cal3D GetSortConnersAndEdgess success", start);
    return 0;
}

// edgesBase and minLineLen are handed over by the entry and not used.
int GetSortConnersAndEdgess(cv::Mat& image, std::vector<std::vector<float>>& /*edges*/,
                            std::vector<std::vector<float>>& conners, int /*edgesBase*/, int /*minLineLen*/,
                            int roiIndex) {
    if (Config::Get()->conners_detect_fake == "true") {
        return ReadConnersFile(conners, roiIndex);
    }
    return FindConners(image, conners, roiIndex);
}

}  // namespace

int Cal2D::LibapiGetEdegsAndConners(cv::Mat& image, std::vector<std::vector<float>>& edges,
                                    std::vector<std::vector<float>>& conners, int roiIndex) {
    return GetSortConnersAndEdgess(image, edges, conners, 80, Config::Get()->edge_min_line_len, roiIndex);
}

int Cal2D::UndistortConners(std::vector<std::vector<float>>& conners) {
    const Config& cfg = *Config::Get();
    if (!CameraModelUsable(cfg, "Cal2D::UndistortConners")) {
        return kFinderFailed;
    }
    if (conners.empty()) {
        return 0;
    }
    cv::Mat points(static_cast<int>(conners.size()), 1, CV_32FC2);
    for (size_t i = 0; i < conners.size(); ++i) {
        if (conners[i].size() < 2) {
            LOG_PRINT(2, "Cal2D::UndistortConners", "conners[%zu].size() == %zu", i, conners[i].size());
            return kFinderFailed;
        }
        points.at<cv::Vec2f>(static_cast<int>(i), 0) = cv::Vec2f(conners[i][0], conners[i][1]);
    }

    const CameraModel model = BuildCameraModel(cfg);
    cv::Mat undistortedPoints;
    try {
        // Projecting back with the camera matrix itself keeps the corners in
        // the frame where the lidar points are projected.
        cv::undistortPoints(points, undistortedPoints, model.cameraMatrix, model.distCoeffs, cv::noArray(),
                            model.cameraMatrix,
                            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-9));
    } catch (const cv::Exception& e) {
        LOG_PRINT(2, "Cal2D::UndistortConners", "undistortPoints failed: %s", e.what());
        return kFinderFailed;
    }

    undistortedPoints.convertTo(undistortedPoints, CV_32F);
    std::vector<std::vector<float>> result;
    result.reserve(conners.size());
    for (int i = 0; i < undistortedPoints.rows; ++i) {
        const cv::Vec2f p = undistortedPoints.at<cv::Vec2f>(i, 0);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
            LOG_PRINT(2, "Cal2D::UndistortConners", "undistorted corner %d is not finite", i);
            return kFinderFailed;
        }
        result.push_back({p[0], p[1]});
    }
    conners = std::move(result);
    return 0;
}

int Cal2D::UndistortImage(const cv::Mat& src, cv::Mat& dst) {
    const Config& cfg = *Config::Get();
    if (src.empty()) {
        LOG_PRINT(2, "Cal2D::UndistortImage", "src.empty()");
        return kFinderFailed;
    }
    if (!CameraModelUsable(cfg, "Cal2D::UndistortImage")) {
        return kFinderFailed;
    }
    const CameraModel model = BuildCameraModel(cfg);
    try {
        cv::undistort(src, dst, model.cameraMatrix, model.distCoeffs);
    } catch (const cv::Exception& e) {
        LOG_PRINT(2, "Cal2D::UndistortImage", "undistort failed: %s", e.what());
        return kFinderFailed;
    }
    return 0;
}

/*
 * Turns the picture of one plate region into four ordered corner points, or into a code for the
 * stage that gave up. Process drives the rest: the network's mask is tested for brightness, with
 * one retry on a boosted picture, then yields segments, crossings, clusters and two diagonals,
 * whose ends are refined on the grey picture and checked against the mask. Each stage works in
 * region pixels, so the mask must first be scaled to the region's size. The caller's vector is
 * touched only after the last check. Across calls this code shares the success counter, the
 * debug-write mutex and a report-once flag.
 */
#include "algorithm/ConnersProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <mutex>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "algorithm/ConnersGeometry.h"
#include "algorithm/U2Net.h"
#include "utils/Log.h"
#include "utils/Timing.h"

std::atomic<int32_t> g_connersFoundCount{0};

namespace {

// Least mean mask level, on a scale of 0 to 255, over the plate's box. A box with just over a
// quarter of its pixels at 255 and the rest at 0 reaches it.
constexpr double kMinMaskMean = 64.0;
// Links chain: candidates at 0, 90 and 180 px along a line form one cluster, though its ends are
// 180 px apart. Two plate corners stay separate only when no chain of candidates with gaps under
// 100 px joins them.
constexpr float kClusterLinkDistance = 100.0f;

// Failures in the same second share one name; serialising their writes keeps
// every file whole.
std::mutex g_debugWriteMutex;

// A missing or read-only folder fails every write the same way: said once,
// not for every image of every plate.
std::atomic<bool> g_saveFolderReported{false};

void ReportUnwrittenDebugImage(const std::string& path, const char* why) {
    // exchange sets the flag and returns its old value in one step, so when several threads fail
    // at once exactly one of them logs. Nothing sets the flag back.
    if (g_saveFolderReported.exchange(true)) {
        return;
    }
    LOG_PRINT(2, "ConnersProcessor::Process",
              "%s not written (%s): ./save/ must exist and be writable to keep the debug images of failed "
              "corner searches; later failures of these writes are not logged",
              path.c_str(), why);
}

// Failure to write must not change the outcome of the search, so both ways imwrite signals
// trouble, a false result and a cv::Exception, end in the report. An empty image is skipped, which
// happens when the network gave no mask.
void WriteDebugImage(const std::string& path, const cv::Mat& image) {
    if (image.empty()) {
        return;
    }
    try {
        if (!cv::imwrite(path, image)) {
            ReportUnwrittenDebugImage(path, "the write failed");
        }
    } catch (const cv::Exception& e) {
        ReportUnwrittenDebugImage(path, e.what());
    }
}

struct FailureEnding {
    const char* prefix0;
    // Starts the names of the mask ("1.jpg") and of the annotated copy ("2.jpg"); prefix0 starts
    // that of the untouched region.
    const char* prefix12;
    const char* message;
    // True ends the message with std::endl; with false the message has to carry its own newline.
    bool flush;
};

const FailureEnding kNoPlate{"./save/没有识别预埋件边缘", "./save/没有识别预埋件边缘",
                             "roi 没有识别预埋件边缘\n", false};
const FailureEnding kNoSegment{"./save/没有检测到直线", "./save/没有检测到直线", "roi 没有检测到直线\n",
                               false};
// Serves two exits of Process, too few clusters and no second diagonal. Both return 0, so callers
// must look at the number of corners as well.
const FailureEnding kTooFewCorners{"./save/预埋件角点数量小于4", "./save/预埋件角点数量小于",
                                   "预埋件角点数量小于4", true};

int FailWith(const FailureEnding& ending, int result, const cv::Mat& roiImage, const cv::Mat& onnxMask,
             const cv::Mat& roiImageCopy, std::chrono::steady_clock::time_point start) {
    // Drawn once, so the three pictures of one failure share the name and can be matched up. A
    // second failure that draws the same name overwrites them.
    const std::string saveName = GenerateRandomName();
    {
        std::lock_guard<std::mutex> lock(g_debugWriteMutex);
        WriteDebugImage(std::string(ending.prefix0) + saveName + ".jpg", roiImage);
        WriteDebugImage(std::string(ending.prefix12) + saveName + "1.jpg", onnxMask);
        WriteDebugImage(std::string(ending.prefix12) + saveName + "2.jpg", roiImageCopy);
    }
    if (ending.flush) {
        std::cout << ending.message << std::endl;
    } else {
        std::cout << ending.message;
    }
    PrintTiming("ConnersProcessor::Process", start);
    return result;
}

double MaskMean(const cv::Mat& mask, const cv::Rect& part) {
    // The intersection equals part only when part lies wholly inside the mask; otherwise
    // mask(part) would throw. The 0 returned here is below kMinMaskMean, so a missing mask is
    // handled like one without a plate.
    if (mask.empty() || (part & cv::Rect(0, 0, mask.cols, mask.rows)) != part) {
        return 0.0;
    }
    cv::Scalar mean, stddev;
    cv::meanStdDev(mask(part), mean, stddev);
    return mean[0];
}

// Name of the first check the sorted corners fail, or nullptr when they pass.
const char* FailedCornerCheck(const std::vector<cv::Point2f>& corners, const cv::Mat& plateMask, double* value) {
    // The largest valid coordinate is cols - 1 or rows - 1: in a mask 300 px wide, x = 299 passes
    // and 299.5 fails.
    const cv::Rect2f region(0.0f, 0.0f, static_cast<float>(plateMask.cols - 1),
                            static_cast<float>(plateMask.rows - 1));
    for (const auto& c : corners) {
        // Written as a negated "inside" test so that a NaN coordinate, for which each comparison
        // is false, is refused too.
        if (!(c.x >= region.x && c.y >= region.y && c.x <= region.br().x && c.y <= region.br().y)) {
            *value = 0.0;
            return "corners inside the region";
        }
    }
    if (!IsConvexQuadrilateral(corners)) {
        *value = 0.0;
        return "convex quadrilateral";
    }
    *value = MinEdgeSupport(corners, plateMask, ConnersProcessor::kEdgeSupportTolerancePx);
    if (*value < ConnersProcessor::kMinEdgeSupport) {
        return "edges on the mask's outline";
    }
    *value = AreaMismatch(corners, plateMask);
    // The negated form refuses NaN as well as the infinity AreaMismatch gives when no outline
    // surrounds the centre.
    if (!(*value <= ConnersProcessor::kMaxAreaMismatch)) {
        return "area agrees with the mask's";
    }
    return nullptr;
}

}  // namespace

cv::Rect ConnersProcessor::SearchRegion(const cv::Rect& box, const cv::Size& imageSize) {
    // Sums are taken in 64 bits because box.x + box.width + margin could overflow an int. A box
    // (10, 50, 200 x 100) in a 640 x 480 image gives x from 0 (clipped from -22) to 242 and y from
    // 18 to 182, so the result is (0, 18, 242 x 164).
    const int64_t m = kSearchMargin;
    const int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(box.x) - m);
    const int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(box.y) - m);
    const int64_t x1 = std::min<int64_t>(imageSize.width, static_cast<int64_t>(box.x) + box.width + m);
    const int64_t y1 = std::min<int64_t>(imageSize.height, static_cast<int64_t>(box.y) + box.height + m);
    if (x1 <= x0 || y1 <= y0) {
        return cv::Rect();
    }
    return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
}

cv::Mat ConnersProcessor::DoU2Net(const cv::Mat& image) {
    U2Net* net = U2Net::Get();
    if (net == nullptr) {
        LOG_PRINT(2, "ConnersProcessor::DoU2Net", "U2Net::Get() == nullptr");
        return cv::Mat();
    }
    cv::Mat maskImage = net->detect(image);
    if (maskImage.empty()) {
        return cv::Mat();
    }
    // Later steps use mask coordinates directly as region coordinates, so the mask must have
    // exactly the image's size.
    cv::resize(maskImage, maskImage, cv::Size(image.cols, image.rows), 0, 0, cv::INTER_LANCZOS4);
    // Flips the map so that the plate becomes the bright part, as the mean test and the plate
    // level expect: 30 becomes 225.
    cv::Mat inverted = 255 - maskImage;
    return inverted;
}

cv::Mat ConnersProcessor::AdjustBrightnessContrast(const cv::Mat& image, float alpha, float beta) {
    if (image.empty()) {
        std::cerr << "Error: Image is empty." << std::endl;
        return cv::Mat();
    }
    cv::Mat adjusted;
    // Depth stays the same (-1) and 8-bit results saturate. With Process's 1.5 and 30, a value of
    // 100 becomes 180, and 150 or more becomes 255.
    image.convertTo(adjusted, -1, alpha, beta);
    return adjusted;
}

cv::Mat ConnersProcessor::AdjustSaturation(const cv::Mat& image, int factor) {
    if (image.empty()) {
        std::cerr << "Error: Image is empty." << std::endl;
        return cv::Mat();
    }
    if (image.type() != CV_8UC3) {
        std::cerr << "Error: Image must be a 3-channel BGR image." << std::endl;
        return cv::Mat();
    }
    cv::Mat hsv_image;
    cv::cvtColor(image, hsv_image, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> hsv;
    cv::split(hsv_image, hsv);
    // Saturates at 255 instead of wrapping. With a factor of 64, a saturation of 3 becomes 192 and
    // 4 or more becomes 255, while pure grey stays 0.
    hsv[1].convertTo(hsv[1], CV_8U, factor, 0);
    cv::Mat final_hsv;
    cv::merge(hsv, final_hsv);
    cv::Mat result_image;
    cv::cvtColor(final_hsv, result_image, cv::COLOR_HSV2BGR);
    return result_image;
}

std::vector<cv::Vec4f> ConnersProcessor::FindOutlineSegments(const cv::Mat& onnxMask, cv::Mat& onnxMaskCopy) {
    cv::GaussianBlur(onnxMask, onnxMaskCopy, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    cv::Mat canny;
    cv::Canny(onnxMaskCopy, canny, 25.0, 50.0, 3, true);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(canny, contours, hierarchy, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    // Only the outer contours are redrawn, one pixel wide, so edges enclosed by them cast no votes
    // in the line search.
    cv::Mat black = cv::Mat::zeros(canny.size(), CV_8UC1);
    for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
        cv::drawContours(black, contours, i, cv::Scalar(255), 1, cv::LINE_8, hierarchy, 2);
    }
    const double theta = static_cast<double>(3.1415925f / 360.0f);
    // Integer division: 483 rows give 96. The value is both the shortest segment accepted and the
    // widest gap bridged within one, so both scale with the region's height.
    const double minLength = static_cast<double>(black.rows / 5);
    std::vector<cv::Vec4i> segments;
    cv::HoughLinesP(black, segments, 1.0, theta, 64, minLength, minLength);
    std::vector<cv::Vec4f> lines;
    lines.reserve(segments.size());
    for (const auto& s : segments) {
        lines.emplace_back(static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]),
                           static_cast<float>(s[3]));
    }
    return lines;
}

std::vector<cv::Point2f> ConnersProcessor::FindCornerCandidates(const std::vector<cv::Vec4f>& lines,
                                                                const cv::Mat& onnxMaskCopy,
                                                                double minAngleDeg) {
    std::vector<cv::Point2f> candi_pt;
    const size_t n = lines.size();
    for (size_t i = 0; i < n; ++i) {
        const cv::Vec4i a(cvRound(lines[i][0]), cvRound(lines[i][1]), cvRound(lines[i][2]), cvRound(lines[i][3]));
        // Starting at i + 1 visits each pair once: 8 segments give 28 pairs. Several pairs may hit
        // the same corner; the near-duplicates are merged later by ClusterPoints.
        for (size_t j = i + 1; j < n; ++j) {
            const cv::Vec4i b(cvRound(lines[j][0]), cvRound(lines[j][1]), cvRound(lines[j][2]),
                              cvRound(lines[j][3]));
            // Two pieces of one edge cross on that edge, far from the corner.
            if (minAngleDeg > 0.0 && SegmentsNearlyParallel(a, b, minAngleDeg)) {
                continue;
            }
            const cv::Point p = FindLineIntersection(a, b, onnxMaskCopy, kIntersectionMargin);
            // Real hits lie at least kIntersectionMargin pixels inside, so no coordinate of theirs
            // can be -1 and the marker is unambiguous.
            if (p.x != -1 && p.y != -1) {
                candi_pt.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
            }
        }
    }
    return candi_pt;
}

int ConnersProcessor::Process(const cv::Mat& roiImage, std::vector<cv::Point2f>& outConners,
                              const std::string& /*imagePath*/, int index) {
    // The empty box makes the mask test cover the whole region.
    return Process(roiImage, cv::Rect(), outConners, index);
}

int ConnersProcessor::Process(const cv::Mat& roiImage, const cv::Rect& box, std::vector<cv::Point2f>& outConners,
                              int index) {
    if (roiImage.empty() || roiImage.type() != CV_8UC3) {
        LOG_PRINT(2, "ConnersProcessor::Process", "roiImage.empty() || roiImage.type() != CV_8UC3 (type %d)",
                  roiImage.type());
        return -1;
    }
    try {
        cv::Mat roiImageCopy = roiImage.clone();
        const auto start = std::chrono::steady_clock::now();
        cv::Mat gray;
        // Taken before any line or circle is painted on roiImageCopy, so the sub-pixel refinement
        // sees the plate and not the green drawing.
        cv::cvtColor(roiImageCopy, gray, cv::COLOR_BGR2GRAY);

        PrintTiming("ConnersProcessor::Process befor DoU2Net 1", start);
        cv::Mat onnxMask = DoU2Net(roiImageCopy);
        PrintTiming("ConnersProcessor::Process after DoU2Net 1", start);

        cv::Rect plateBox = box & cv::Rect(0, 0, roiImage.cols, roiImage.rows);
        if (plateBox.empty()) {
            plateBox = cv::Rect(0, 0, roiImage.cols, roiImage.rows);
        }
        // Averaging over the box keeps the added surroundings from diluting the mean: a 200 x 100
        // plate at 255 in a 264 x 164 region would average only about 118 over the region.
        if (MaskMean(onnxMask, plateBox) < kMinMaskMean) {
            cv::Mat roiImageAdjust = AdjustBrightnessContrast(roiImageCopy, 1.5f, 30.0f);
            roiImageAdjust = AdjustSaturation(roiImageAdjust, 64);
            PrintTiming("ConnersProcessor::Process after DoU2Net 2", start);
            onnxMask = DoU2Net(roiImageAdjust);
            if (MaskMean(onnxMask, plateBox) < kMinMaskMean) {
                return FailWith(kNoPlate, -1, roiImage, onnxMask, roiImageCopy, start);
            }
        }

        cv::Mat onnxMaskCopy;
        const std::vector<cv::Vec4f> lines = FindOutlineSegments(onnxMask, onnxMaskCopy);
        if (lines.empty()) {
            return FailWith(kNoSegment, -2, roiImage, onnxMask, roiImageCopy, start);
        }
        for (const auto& l : lines) {
            cv::line(roiImageCopy, cv::Point(static_cast<int>(l[0]), static_cast<int>(l[1])),
                     cv::Point(static_cast<int>(l[2]), static_cast<int>(l[3])), cv::Scalar(0, 255, 0), 1,
                     cv::LINE_8);
        }

        const std::vector<cv::Point2f> candi_pt = FindCornerCandidates(lines, onnxMaskCopy, kMinCornerAngleDeg);
        const cv::Point2f centroid = ComputeCentroid(onnxMaskCopy);
        cv::circle(roiImageCopy, cv::Point(cvRound(centroid.x), cvRound(centroid.y)), 5,
                   cv::Scalar(255, 255, 255), cv::FILLED, cv::LINE_8);

        const std::vector<std::vector<int>> groups = ClusterPoints(candi_pt, kClusterLinkDistance);
        std::vector<GroupInfo> group_info = ComputeGroupInfo(groups, centroid, candi_pt);
        if (group_info.size() < 4) {
            return FailWith(kTooFewCorners, 0, roiImage, onnxMask, roiImageCopy, start);
        }

        // The calls depend on each other: the first marks its two clusters as used, so the second
        // has to choose among the others. With five clusters, one is left out.
        const std::pair<int, int> first = FindFarthestPair(group_info);
        const std::pair<int, int> second = FindFarthestPair(group_info);
        if (first.first < 0 || second.first < 0) {
            // No two distinct diagonals: as good as fewer than four corners.
            return FailWith(kTooFewCorners, 0, roiImage, onnxMask, roiImageCopy, start);
        }
        std::vector<cv::Point2f> corners{group_info[first.first].center, group_info[first.second].center,
                                         group_info[second.first].center, group_info[second.second].center};

        const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 40, 0.0);
        // Size(11, 11) is half the window, so 23 x 23 pixels around each point are searched. With
        // an epsilon of 0, the limit of 40 iterations is in practice what ends it.
        cv::cornerSubPix(gray, corners, cv::Size(11, 11), cv::Size(-1, -1), criteria);
        // Until here the points stand diagonal by diagonal, which as an outline would cross
        // itself; the convexity and edge checks need them in ring order.
        corners = SortCorners(corners);
        double checkValue = 0.0;
        if (const char* failed = FailedCornerCheck(corners, onnxMask > kPlateMaskLevel, &checkValue)) {
            LOG_PRINT(2, "ConnersProcessor::Process",
                      "plate %d: check \"%s\" failed (%g); corners (%.1f, %.1f) (%.1f, %.1f) (%.1f, %.1f) "
                      "(%.1f, %.1f)",
                      index, failed, checkValue, corners[0].x, corners[0].y, corners[1].x, corners[1].y,
                      corners[2].x, corners[2].y, corners[3].x, corners[3].y);
            PrintTiming("ConnersProcessor::Process", start);
            return -3;
        }
        // Appends without clearing, so corners already in the vector stay in front of the new
        // four.
        outConners.insert(outConners.end(), corners.begin(), corners.end());
        g_connersFoundCount.fetch_add(1);

        PrintTiming("ConnersProcessor::Process", start);
        return 0;
    } catch (const std::exception& e) {
        LOG_PRINT(2, "ConnersProcessor::Process", "exception: %s", e.what());
        return -1;
    }
}

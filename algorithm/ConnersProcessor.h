#pragma once
// Finds the four corners of one embedded plate in its region image: U2Net
// mask, outline, straight segments, their intersections on the plate,
// clusters, the two diagonals, sub-pixel refinement, clockwise order.
// Failed searches leave three debug images under "./save/".

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Searches that ended with four corners, process-wide.
extern std::atomic<int32_t> g_connersFoundCount;

class ConnersProcessor {
public:
    // Segments meeting at less than this angle are two pieces of one edge,
    // not a corner.
    static constexpr double kMinCornerAngleDeg = 15.0;

    // roiImage: 8-bit BGR plate region. outConners (empty on entry) gets the
    // four corners top-left, top-right, bottom-right, bottom-left on success.
    // Returns 0 (success when four corners were appended; fewer than four
    // clusters otherwise), -1 (no plate in the mask, or an unusable image),
    // -2 (no straight segment). imagePath and index are not used.
    int Process(const cv::Mat& roiImage, std::vector<cv::Point2f>& outConners,
                const std::string& imagePath, int index);

    // Mask of the image's size, bright where the object is; empty when no
    // model is loaded or the inference fails.
    cv::Mat DoU2Net(const cv::Mat& image);

    cv::Mat AdjustBrightnessContrast(const cv::Mat& image, float alpha, float beta);
    cv::Mat AdjustSaturation(const cv::Mat& image, int factor);

    int Init() { return 0; }

    // The outline steps of Process: blurs the mask into onnxMaskCopy and
    // returns the straight segments found on the outline of its edges.
    static std::vector<cv::Vec4f> FindOutlineSegments(const cv::Mat& onnxMask, cv::Mat& onnxMaskCopy);

    // Intersections of every pair of segments that lie 20 px inside the
    // blurred mask and on the plate; pairs closer than minAngleDeg to
    // parallel give none.
    static std::vector<cv::Point2f> FindCornerCandidates(const std::vector<cv::Vec4f>& lines,
                                                         const cv::Mat& onnxMaskCopy, double minAngleDeg);
};

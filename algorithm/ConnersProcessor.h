#pragma once
// Finds the four corners of one embedded plate in its region image: U2Net
// mask, outline, straight segments, their intersections on the plate,
// clusters, the two diagonals, sub-pixel refinement, clockwise order, and
// the checks the four corners must pass before they count. Failed searches
// leave three debug images under "./save/" (a failed check leaves none).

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

    // Intersections closer than this to the region's border are dropped.
    static constexpr int kIntersectionMargin = 20;

    // Surroundings a caller adds on every side of a detector box before the
    // search: a corner on the box's edge then lies past the border rule with
    // room for the 11 x 11 refinement window. Rendered plates whose boxes
    // hug them by 0 to 10 px are all found with it.
    static constexpr int kSearchMargin = kIntersectionMargin + 12;

    // Checks of the four corners, against corners taken from a mask that is
    // not the plate's outline (a shadowed corner turns it into a pentagon and
    // four of its five corners are kept). Chosen on the corner benchmark's
    // rendered plates: on its 100 good plates and on dull, out-of-focus ones
    // (whose mask lies up to 5 px inside the edges) the weakest edge has at
    // least 0.86 of its length within 6 px of the mask's outline and the
    // areas agree within 0.10; with a shadowed corner the weakest edge has
    // at most 0.17 there and the areas differ by 0.10 to 0.12.
    //
    // Mask level above which a pixel is plate (the map is stretched to
    // 0..255, so this is its middle).
    static constexpr int kPlateMaskLevel = 127;
    // An edge sample counts as on the mask's outline within this distance:
    // wider than the inward offset of a soft mask.
    static constexpr double kEdgeSupportTolerancePx = 6.0;
    // Share of each edge that must lie on the outline: between the good
    // plates' 0.86 and the shadowed ones' 0.17.
    static constexpr double kMinEdgeSupport = 0.6;
    // Largest relative difference between the corners' area and the area
    // inside the mask's outline: two and a half times the good plates'
    // worst. It refuses corners of a part of the plate, or of more than it.
    static constexpr double kMaxAreaMismatch = 0.25;

    // The box grown by kSearchMargin on every side, clipped to an image of
    // imageSize.
    static cv::Rect SearchRegion(const cv::Rect& box, const cv::Size& imageSize);

    // roiImage: 8-bit BGR plate region. outConners (empty on entry) gets the
    // four corners top-left, top-right, bottom-right, bottom-left on success.
    // Returns 0 (success when four corners were appended; fewer than four
    // clusters otherwise), -1 (no plate in the mask, or an unusable image),
    // -2 (no straight segment), -3 (four corners that fail a check: not a
    // convex quadrilateral inside the region, an edge off the mask's
    // boundary, or an area that disagrees with the mask's). index names the
    // plate in the log line of a failed check; imagePath is not used.
    int Process(const cv::Mat& roiImage, std::vector<cv::Point2f>& outConners,
                const std::string& imagePath, int index);
    // The same for a region grown around the plate's detector box, which
    // lies at `box` in it (clipped to the region; an empty box is the whole
    // region): the mask must cover enough of the box, not of the region.
    int Process(const cv::Mat& roiImage, const cv::Rect& box, std::vector<cv::Point2f>& outConners, int index);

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

#pragma once
// Geometry on plate region images: segment intersections inside the mask,
// clustering of corner candidates, diagonal pairs, clockwise ordering, and
// the naming helpers of the debug images. Pixel coordinates of the region,
// x to the right, y downwards. Nothing here keeps state between calls.

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// One cluster of corner candidates.
struct GroupInfo {
    float avgDistance = 0.0f;          // mean distance of the points to the mask centroid
    cv::Point2f center{0.0f, 0.0f};    // mean of the points
    bool used = false;                 // taken by FindFarthestPair
    std::vector<cv::Point2f> points;   // in cluster order
};

// Intersection of the infinite lines through two segments (x1, y1, x2, y2),
// kept only when it lies at least `margin` pixels inside the mask and on one
// of its nonzero pixels; (-1, -1) otherwise.
cv::Point FindLineIntersection(const cv::Vec4i& line1, const cv::Vec4i& line2, const cv::Mat& mask,
                               int margin);

// True when the directions of the two segments differ by less than
// `minAngleDeg` degrees (directions taken modulo 180). A segment of zero
// length counts as parallel to everything.
bool SegmentsNearlyParallel(const cv::Vec4i& line1, const cv::Vec4i& line2, double minAngleDeg);

// Centroid of the nonzero pixels; (0, 0) for a mask without any.
cv::Point2f ComputeCentroid(const cv::Mat& mask);

double Distance(const cv::Point2f& a, const cv::Point2f& b);

// Single-linkage clusters (links strictly shorter than `linkDistance`), as
// index lists in the order of their lowest index, depth-first inside.
std::vector<std::vector<int>> ClusterPoints(const std::vector<cv::Point2f>& points, float linkDistance);

std::vector<GroupInfo> ComputeGroupInfo(const std::vector<std::vector<int>>& groups,
                                        const cv::Point2f& centroid,
                                        const std::vector<cv::Point2f>& points);

// Most distant pair of clusters not yet used; marks both as used. (-1, -1)
// and nothing marked when no two unused clusters lie apart.
std::pair<int, int> FindFarthestPair(std::vector<GroupInfo>& groups);

bool CompareAngle(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c);

// Clockwise on the image, starting at the corner with the smallest x + y.
// Any other count than four comes back unchanged.
std::vector<cv::Point2f> SortCorners(std::vector<cv::Point2f> corners);

// True when the four points, in their order, form a strictly convex
// quadrilateral (every turn the same way, none straight) with finite
// coordinates.
bool IsConvexQuadrilateral(const std::vector<cv::Point2f>& quad);

// True when the four points form such a quadrilateral turning clockwise on
// the image (y down), the order of the measurement record's corners.
bool IsClockwiseQuadrilateral(const std::vector<cv::Point2f>& quad);

// The four-cornered outline's weakest edge: for each edge, the share of
// points sampled along its middle 80 % that lie within `tolerance` px of the
// boundary of the 8-bit mask (nonzero = plate; the image border counts as
// boundary); the smallest share over the edges. 0 for anything but four
// points or an empty mask.
double MinEdgeSupport(const std::vector<cv::Point2f>& quad, const cv::Mat& mask, double tolerance);

// |area of quad - area inside the mask's outer outline around the quad's
// centre| / that area, with the mask nonzero = plate (holes count as
// plate); infinity when no outline surrounds the centre.
double AreaMismatch(const std::vector<cv::Point2f>& quad, const cv::Mat& mask);

// Pushes the first three channels of `dst` away from `src` where they differ
// by more than `threshold`. `radius` is accepted for compatibility only.
void EnhanceDetail(const cv::Mat& src, cv::Mat& dst, int radius, int threshold, int amount);

// Eight characters from a-z0-9, seeded with the current second.
std::string GenerateRandomName();

std::string MakeSavePath(const std::string& imagePath, int index);

/*
 * Geometry helpers for finding the four corners of a plate in a mask. Lines are intersected and
 * filtered by angle, nearby points are clustered, the clusters are summarised and paired by
 * distance, and four corners are put into a fixed order. A finished outline can then be tested for
 * convexity, turning direction, and fit to the mask's edge and area. The functions keep no state
 * between calls; what carries over is the used flag that FindFarthestPair sets in the caller's
 * groups. Unusable input gives a neutral result such as (-1, -1), zero or infinity, not an
 * exception.
 */
#include "algorithm/ConnersGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <stack>

#include <opencv2/imgproc.hpp>

// Intersects the infinite lines through the two segments, so the point may lie beyond the ends of
// both. It is accepted only inside the margin and on a nonzero mask pixel; every other case
// returns (-1, -1).
cv::Point FindLineIntersection(const cv::Vec4i& line1, const cv::Vec4i& line2, const cv::Mat& mask,
                               int margin) {
    const cv::Point none(-1, -1);
    if (mask.empty() || mask.type() != CV_8UC1) {
        return none;
    }
    const float x1 = static_cast<float>(line1[0]), y1 = static_cast<float>(line1[1]);
    const float x2 = static_cast<float>(line1[2]), y2 = static_cast<float>(line1[3]);
    const float x3 = static_cast<float>(line2[0]), y3 = static_cast<float>(line2[1]);
    const float x4 = static_cast<float>(line2[2]), y4 = static_cast<float>(line2[3]);

    // Each line becomes a * x + b * y = c, and the pair is solved by Cramer's rule. For
    // (0,10)-(100,10) and (50,0)-(50,100), det is 10000, x is 500000 / 10000 = 50 and y is 100000
    // / 10000 = 10.
    const float a1 = y2 - y1, b1 = x1 - x2, c1 = a1 * x1 + b1 * y1;
    const float a2 = y4 - y3, b2 = x3 - x4, c2 = a2 * x3 + b2 * y3;
    const float det = a1 * b2 - a2 * b1;
    // Catches parallel lines and also a segment of zero length, whose a and b are both 0. It must
    // come before the divisions.
    if (static_cast<double>(std::fabs(det)) < 1e-6) {
        return none;
    }
    const float x = (b2 * c1 - b1 * c2) / det;
    const float y = (a1 * c2 - a2 * c1) / det;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return none;
    }
    // Both ends are inclusive: with a margin of 5 and a mask 100 wide, x may be 5 to 95.
    if (static_cast<float>(margin) > x || x > static_cast<float>(mask.cols - margin) ||
        static_cast<float>(margin) > y || y > static_cast<float>(mask.rows - margin)) {
        return none;
    }
    const int xi = static_cast<int>(x);
    const int yi = static_cast<int>(y);
    // With a margin of 0 or less the bounds above reach the image border itself.
    if (xi < 0 || yi < 0 || xi >= mask.cols || yi >= mask.rows) {
        return none;
    }
    if (mask.at<uchar>(yi, xi) == 0) {
        return none;
    }
    return cv::Point(xi, yi);
}

bool SegmentsNearlyParallel(const cv::Vec4i& line1, const cv::Vec4i& line2, double minAngleDeg) {
    const double dx1 = line1[2] - line1[0], dy1 = line1[3] - line1[1];
    const double dx2 = line2[2] - line2[0], dy2 = line2[3] - line2[1];
    // A segment without length has no direction. Calling it parallel keeps it from passing as one
    // of two lines that cross at a usable angle.
    if ((dx1 == 0.0 && dy1 == 0.0) || (dx2 == 0.0 && dy2 == 0.0)) {
        return true;
    }
    const double a1 = std::atan2(dy1, dx1) * 180.0 / CV_PI;
    const double a2 = std::atan2(dy2, dx2) * 180.0 / CV_PI;
    // Folds the difference into 0 to 90 degrees, so the order of a segment's end points does not
    // matter. Directions of 179 and -179 degrees differ by 358, which becomes 178 and then 2.
    double diff = std::fmod(std::fabs(a1 - a2), 180.0);
    diff = std::min(diff, 180.0 - diff);
    return diff < minAngleDeg;
}

// Every nonzero pixel weighs the same, whatever its value. A mask without such pixels gives (0,
// 0), which a caller cannot tell from a centroid that really lies there.
cv::Point2f ComputeCentroid(const cv::Mat& mask) {
    if (mask.empty()) {
        return cv::Point2f(0.0f, 0.0f);
    }
    const cv::Moments m = cv::moments(mask, true);
    if (m.m00 == 0.0) {
        return cv::Point2f(0.0f, 0.0f);
    }
    return cv::Point2f(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00));
}

double Distance(const cv::Point2f& a, const cv::Point2f& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
}

// Groups points by chains of close neighbours: at x = 0, 8 and 16 with a linkDistance of 10, all
// three form one group although the ends are 16 apart. The link is strict, so a linkDistance of 0
// leaves even identical points separate. Each index lands in exactly one group, and groups appear
// in the order of their lowest index.
std::vector<std::vector<int>> ClusterPoints(const std::vector<cv::Point2f>& points, float linkDistance) {
    const int n = static_cast<int>(points.size());
    std::vector<bool> visited(points.size(), false);
    std::vector<std::vector<int>> result;
    for (int i = 0; i < n; ++i) {
        if (visited[i]) {
            continue;
        }
        std::vector<int> currentGroup;
        std::stack<int> toVisit;
        toVisit.push(i);
        while (!toVisit.empty()) {
            const int current = toVisit.top();
            toVisit.pop();
            // Several neighbours may push the same index before it is popped; without this check
            // it would enter the group more than once.
            if (visited[current]) {
                continue;
            }
            visited[current] = true;
            currentGroup.push_back(current);
            for (int j = 0; j < n; ++j) {
                if (j != current && !visited[j] &&
                    Distance(points[current], points[j]) < static_cast<double>(linkDistance)) {
                    toVisit.push(j);
                }
            }
        }
        if (!currentGroup.empty()) {
            result.push_back(std::move(currentGroup));
        }
    }
    return result;
}

// Entry i of the result belongs to groups[i], even if none of its indices were valid, so positions
// stay usable in both lists. avgDistance is the mean of the points' own distances to centroid, not
// the distance of their centre: (3,4) and (-3,-4) around (0,0) give centre (0,0) but avgDistance
// 5.
std::vector<GroupInfo> ComputeGroupInfo(const std::vector<std::vector<int>>& groups,
                                        const cv::Point2f& centroid,
                                        const std::vector<cv::Point2f>& points) {
    std::vector<GroupInfo> result;
    result.reserve(groups.size());
    for (const auto& group : groups) {
        GroupInfo info;
        float sx = 0.0f, sy = 0.0f, sd = 0.0f;
        for (const int k : group) {
            if (k < 0 || static_cast<size_t>(k) >= points.size()) {
                continue;
            }
            sx += points[k].x;
            sy += points[k].y;
            sd = static_cast<float>(static_cast<double>(sd) + Distance(points[k], centroid));
            info.points.push_back(points[k]);
        }
        if (!info.points.empty()) {
            const float m = static_cast<float>(info.points.size());
            info.center = cv::Point2f(sx / m, sy / m);
            info.avgDistance = sd / m;
        }
        info.used = false;
        result.push_back(std::move(info));
    }
    return result;
}

// Marks the chosen pair as used, so a second call on the same list picks from the remaining
// groups. With centres at the corners of a rectangle, in outline order, the first call takes one
// diagonal (0, 2) and the second the other (1, 3).
std::pair<int, int> FindFarthestPair(std::vector<GroupInfo>& groups) {
    double best = 0.0;
    std::pair<int, int> result(-1, -1);
    const int n = static_cast<int>(groups.size());
    for (int i = 0; i < n; ++i) {
        if (groups[i].used) {
            continue;
        }
        for (int j = i + 1; j < n; ++j) {
            if (groups[j].used) {
                continue;
            }
            const double d = Distance(groups[i].center, groups[j].center);
            // Strictly greater, so a tie keeps the earlier pair. Unused groups whose centres all
            // coincide give (-1, -1), as do fewer than two unused groups.
            if (d > best) {
                best = d;
                result = std::make_pair(i, j);
            }
        }
    }
    if (result.first >= 0) {
        groups[result.first].used = true;
        groups[result.second].used = true;
    }
    return result;
}

// Orders by angle around c. As y grows downwards, a rising angle runs clockwise on the image,
// beginning at the direction that points left.
bool CompareAngle(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c) {
    return ::atan2f(a.y - c.y, a.x - c.x) < ::atan2f(b.y - c.y, b.x - c.x);
}

// Gives top-left, top-right, bottom-right, bottom-left for an upright rectangle: (100,0), (0,0),
// (0,50), (100,50) becomes (0,0), (100,0), (100,50), (0,50). Lists of another length come back
// unchanged.
std::vector<cv::Point2f> SortCorners(std::vector<cv::Point2f> corners) {
    if (corners.size() != 4) {
        return corners;
    }
    cv::Point2f c((corners[0].x + corners[1].x + corners[2].x + corners[3].x) / 4.0f,
                  (corners[0].y + corners[1].y + corners[2].y + corners[3].y) / 4.0f);
    std::sort(corners.begin(), corners.end(),
              [&c](const cv::Point2f& a, const cv::Point2f& b) { return CompareAngle(a, b, c); });
    // The sort alone starts wherever the angles wrap round, which on a tilted outline need not be
    // the top-left corner. Rotating to the smallest x + y fixes the start and keeps the clockwise
    // order.
    const auto startIt = std::min_element(
        corners.begin(), corners.end(),
        [](const cv::Point2f& a, const cv::Point2f& b) { return a.x + a.y < b.x + b.y; });
    std::rotate(corners.begin(), startIt, corners.end());
    return corners;
}

namespace {

// Counts the turns of a four-point outline: clockwise on the image (y down)
// in positive, the other way in negative, straight ones in neither; false for
// other than four finite points.
bool CountTurns(const std::vector<cv::Point2f>& quad, int& positive, int& negative) {
    if (quad.size() != 4) {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        const cv::Point2f& a = quad[i];
        const cv::Point2f& b = quad[(i + 1) % 4];
        const cv::Point2f& c = quad[(i + 2) % 4];
        if (!std::isfinite(a.x) || !std::isfinite(a.y)) {
            return false;
        }
        // Cross product of two successive edges. For (0,0), (100,0), (100,50) it is 100 * 50 - 0 *
        // 0 = 5000, a clockwise turn. The counters are added to, not reset, so callers start them
        // at zero.
        const double cross =
            static_cast<double>(b.x - a.x) * (c.y - b.y) - static_cast<double>(b.y - a.y) * (c.x - b.x);
        if (cross > 0.0) {
            ++positive;
        } else if (cross < 0.0) {
            ++negative;
        }
    }
    return true;
}

}  // namespace

// All four turns must go the same way. A self-crossing outline has two of each, and a repeated
// corner or three corners in line make a turn of zero, so these are refused.
bool IsConvexQuadrilateral(const std::vector<cv::Point2f>& quad) {
    int positive = 0;
    int negative = 0;
    return CountTurns(quad, positive, negative) && (positive == 4 || negative == 4);
}

bool IsClockwiseQuadrilateral(const std::vector<cv::Point2f>& quad) {
    int positive = 0;
    int negative = 0;
    return CountTurns(quad, positive, negative) && positive == 4;
}

// Returns the share of sample points lying within tolerance of the mask's boundary, for the worst
// of the four edges. If one edge has 30 of 40 samples supported and the others all, the result is
// 0.75, so three good edges cannot hide a bad one.
double MinEdgeSupport(const std::vector<cv::Point2f>& quad, const cv::Mat& mask, double tolerance) {
    if (quad.size() != 4 || mask.empty() || mask.type() != CV_8UC1) {
        return 0.0;
    }
    const cv::Mat plate = mask > 0;
    cv::Mat inner;
    // Pixels beyond the image count as 0, so a plate cut off by the image border has a boundary
    // there too.
    cv::erode(plate, inner, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    const cv::Mat boundary = plate & ~inner;
    cv::Mat distance;
    // The transform measures the distance to the nearest zero pixel, hence the inversion that
    // makes the boundary the zeros.
    cv::distanceTransform(~boundary, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);

    double weakest = 1.0;
    for (size_t i = 0; i < 4; ++i) {
        const cv::Point2f a = quad[i];
        const cv::Point2f b = quad[(i + 1) % 4];
        const double length = Distance(a, b);
        // One sample every two pixels, at least ten per edge.
        const int samples = std::max(10, static_cast<int>(length * 0.8 / 2.0));
        int supported = 0;
        for (int k = 0; k < samples; ++k) {
            // Samples cover the middle 80 percent of the edge and leave out the corners, where a
            // rounded plate departs from straight lines. An edge of length 100 gets 40 samples;
            // one with ten runs from t = 0.14 to 0.86.
            const float t = 0.1f + 0.8f * (static_cast<float>(k) + 0.5f) / static_cast<float>(samples);
            const cv::Point2f p = a + (b - a) * t;
            const int x = cvRound(p.x);
            const int y = cvRound(p.y);
            if (x >= 0 && y >= 0 && x < distance.cols && y < distance.rows &&
                static_cast<double>(distance.at<float>(y, x)) <= tolerance) {
                ++supported;
            }
        }
        weakest = std::min(weakest, static_cast<double>(supported) / samples);
    }
    return weakest;
}

// Compares the quad with the outer outline that contains the mean of its corners, relative to the
// outline's area: 5000 against 4000 gives 0.25. The result can exceed 1, and it is infinity when
// no outline contains that mean or its area is zero.
double AreaMismatch(const std::vector<cv::Point2f>& quad, const cv::Mat& mask) {
    const double none = std::numeric_limits<double>::infinity();
    if (quad.empty() || mask.empty() || mask.type() != CV_8UC1) {
        return none;
    }
    cv::Point2f centre(0.0f, 0.0f);
    for (const auto& p : quad) {
        centre += p;
    }
    centre *= 1.0f / static_cast<float>(quad.size());
    std::vector<std::vector<cv::Point>> outlines;
    cv::findContours(mask > 0, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const auto& outline : outlines) {
        if (cv::pointPolygonTest(outline, centre, false) >= 0.0) {
            // Holes (bolts, stains) are part of the plate.
            const double maskArea = cv::contourArea(outline);
            return maskArea > 0.0 ? std::fabs(cv::contourArea(quad) - maskArea) / maskArea : none;
        }
    }
    return none;
}

// dst is input as well as output: it must arrive with the size and type of src, or the call does
// nothing. Where the two differ by more than threshold, src is pushed further from dst by amount
// percent: 120 against 100 with an amount of 50 gives 130. Smaller differences leave dst as it
// was, and so is a fourth channel.
void EnhanceDetail(const cv::Mat& src, cv::Mat& dst, int /*radius*/, int threshold, int amount) {
    if (src.empty() || src.size() != dst.size() || src.type() != dst.type() || src.depth() != CV_8U ||
        src.channels() < 3) {
        return;
    }
    const int channels = src.channels();
    for (int y = 0; y < src.rows; ++y) {
        const uchar* s = src.ptr<uchar>(y);
        uchar* d = dst.ptr<uchar>(y);
        for (int x = 0; x < src.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int idx = x * channels + c;
                const int diff = static_cast<int>(s[idx]) - static_cast<int>(d[idx]);
                if (std::abs(diff) > threshold) {
                    // The product is formed in 64 bits because a large amount times a difference
                    // of up to 255 may not fit an int.
                    const long long v = static_cast<long long>(s[idx]) +
                                        static_cast<long long>(amount) * diff / 100;
                    d[idx] = static_cast<uchar>(std::clamp<long long>(v, 0, 255));
                }
            }
        }
    }
}

std::string GenerateRandomName() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 gen(static_cast<uint32_t>(std::time(nullptr)));
    // Both bounds are inclusive and match the 36 characters of kAlphabet, leaving out its
    // terminating zero; the two must change together.
    std::uniform_int_distribution<int> dist(0, 35);
    std::string name;
    name.reserve(8);
    for (int i = 0; i < 8; ++i) {
        name.push_back(kAlphabet[dist(gen)]);
    }
    return name;
}

// Flattens the whole path into one file name, so images of the same name from different folders
// stay apart. "./data/a/output.jpg" with index 3 ends in "_data_a_outputjpg3.jpg". Only the string
// is built; no folder is created.
std::string MakeSavePath(const std::string& imagePath, int index) {
    std::string newPath;
    newPath.reserve(imagePath.size());
    for (const char ch : imagePath) {
        if (ch == '.') {
            continue;
        }
        newPath.push_back(ch == '/' ? '_' : ch);
    }
    return "./orsund_data/test_commer/" + newPath + std::to_string(index) + ".jpg";
}

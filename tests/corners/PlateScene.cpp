/*
 * Draws synthetic pictures of a bright plate on rough concrete, so that corner results can be
 * checked against known positions. RandomPlate picks shape, margins and style from a seed and
 * hands them to RenderPlate, which re-lists the true corners; RenderPolygon keeps them as given.
 * Both go through Render, which paints concrete and steel as full-size layers and joins them with
 * the mask from Coverage. Random values are drawn one after another from a generator, so an added,
 * removed or moved draw changes what follows for the same seed.
 */
#include "PlateScene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <opencv2/imgproc.hpp>

namespace {

// Fine pixels per image pixel along each axis, so the mask averages 64 samples per pixel and its
// fine image takes 64 times the pixels.
constexpr int kSuper = 8;

cv::Mat Noise(cv::Size size, double sigma, std::mt19937& rng) {
    cv::Mat n(size, CV_32F);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    for (int y = 0; y < size.height; ++y) {
        float* row = n.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) row[x] = dist(rng);
    }
    return n * sigma;
}

// Smooth blotches with about the given spread.
cv::Mat Blotches(cv::Size size, double spread, double blurSigma, std::mt19937& rng) {
    cv::Mat n = Noise(size, 1.0, rng);
    cv::GaussianBlur(n, n, cv::Size(0, 0), blurSigma);
    cv::Scalar mean, sd;
    cv::meanStdDev(n, mean, sd);
    // Blurring shrinks the spread by an amount that depends on the sigma, so it is measured and
    // scaled back to the wanted value. A flat field (spread 0) skips this, which avoids a division
    // by zero.
    if (sd[0] > 0) n = (n - mean[0]) * (spread / sd[0]);
    return n;
}

// Share of each pixel inside the polygon, 0 to 1: filled at the fine scale, then averaged down by
// INTER_AREA.
cv::Mat Coverage(cv::Size size, const std::vector<cv::Point2f>& polygon) {
    cv::Mat hi = cv::Mat::zeros(size.height * kSuper, size.width * kSuper, CV_8UC1);
    // fillPoly reads the points as fixed-point numbers with 8 fractional bits, so 3.5 is passed as
    // 896.
    const int shift = 8;
    const double one = 1 << shift;
    std::vector<cv::Point> pts;
    for (const auto& p : polygon) {
        // Pixel centres sit on integer coordinates at both scales.
        const double X = (p.x + 0.5) * kSuper - 0.5;
        // Pixel 0 maps to 3.5, the middle of fine pixels 0 to 7. Without the half-pixel terms the
        // plate would sit about 0.44 px away from its stated corners.
        const double Y = (p.y + 0.5) * kSuper - 0.5;
        pts.emplace_back(cvRound(X * one), cvRound(Y * one));
    }
    const cv::Point* data = pts.data();
    const int n = static_cast<int>(pts.size());
    cv::fillPoly(hi, &data, &n, 1, cv::Scalar(255), cv::LINE_8, shift);
    cv::Mat lo;
    cv::resize(hi, lo, size, 0, 0, cv::INTER_AREA);
    lo.convertTo(lo, CV_32F, 1.0 / 255.0);
    return lo;
}

// Mean of the corner points, not of the area; needs at least one point.
cv::Point2f Centroid(const std::vector<cv::Point2f>& pts) {
    cv::Point2f c(0, 0);
    for (const auto& p : pts) c += p;
    return c * (1.0f / static_cast<float>(pts.size()));
}

// A point inside the convex polygon, kept away from its corners.
cv::Point2f InnerPoint(const std::vector<cv::Point2f>& poly, std::mt19937& rng, float keep) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const cv::Point2f c = Centroid(poly);
    // The modulo keeps the index valid should the float draw round up to 1.
    const size_t i = static_cast<size_t>(u(rng) * poly.size()) % poly.size();
    const cv::Point2f a = poly[i], b = poly[(i + 1) % poly.size()];
    const cv::Point2f onEdge = a + (b - a) * (0.2f + 0.6f * u(rng));
    // Pulls a point from the middle 60 % of an edge towards the centroid; at most the share `keep`
    // of the way out remains.
    return c + (onEdge - c) * (keep * u(rng));
}

cv::Mat Render(cv::Size size, const std::vector<cv::Point2f>& polygon, const PlateStyle& style) {
    std::mt19937 rng(style.seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);

    // Concrete: blotches, pores, fine grain.
    const double randomConcrete = 75.0 + 10.0 * u(rng);
    // The random grey is drawn even when the style sets one, so the later draws stay in step
    // either way. The steel grey below works alike.
    const double concreteGrey = style.concreteGrey >= 0.0 ? style.concreteGrey : randomConcrete;
    cv::Mat concrete = cv::Mat(size, CV_32F, cv::Scalar(concreteGrey));
    concrete += Blotches(size, style.concreteNoise, 4.0, rng);
    concrete += Noise(size, style.concreteNoise * 0.3, rng);
    const int pores = size.area() / 2500;
    for (int k = 0; k < pores; ++k) {
        cv::circle(concrete, cv::Point(static_cast<int>(u(rng) * size.width), static_cast<int>(u(rng) * size.height)),
                   1 + static_cast<int>(u(rng) * 2), cv::Scalar(60 + 20 * u(rng)), cv::FILLED, cv::LINE_AA);
    }

    // Steel.
    const double steelGrey = 195.0 + 20.0 * u(rng);
    const bool relative = style.steelContrast >= 0.0;
    const double plateGrey = relative ? concreteGrey + style.steelContrast : steelGrey;
    cv::Mat steel = cv::Mat(size, CV_32F, cv::Scalar(plateGrey));
    steel += Blotches(size, 4.0, 8.0, rng);
    if (style.brushed && polygon.size() >= 2) {
        const cv::Point2f d = polygon[1] - polygon[0];
        const double angle = std::atan2(d.y, d.x) * 180.0 / CV_PI;
        cv::Mat kernel = cv::Mat::zeros(41, 41, CV_32F);
        cv::line(kernel, cv::Point(0, 20), cv::Point(40, 20), cv::Scalar(1.0), 1);
        // Image y points down, so atan2 gives a clockwise angle while OpenCV turns
        // counter-clockwise for positive values; hence the minus.
        const cv::Mat rot = cv::getRotationMatrix2D(cv::Point2f(20, 20), -angle, 1.0);
        cv::warpAffine(kernel, kernel, rot, kernel.size());
        // Turning the line interpolates its weights, so they are brought back to a sum of 1.
        kernel /= cv::sum(kernel)[0];
        cv::Mat streaks;
        cv::filter2D(Noise(size, 1.0, rng), streaks, CV_32F, kernel);
        cv::Scalar mean, sd;
        cv::meanStdDev(streaks, mean, sd);
        if (sd[0] > 0) steel += (streaks - mean[0]) * (6.0 / sd[0]);
    }
    for (int k = 0; k < style.stains; ++k) {
        cv::Mat stain = cv::Mat::zeros(size, CV_32F);
        const cv::Point2f c = InnerPoint(polygon, rng, 0.55f);
        const cv::Size axes(6 + static_cast<int>(u(rng) * 18), 5 + static_cast<int>(u(rng) * 12));
        cv::ellipse(stain, cv::Point(cvRound(c.x), cvRound(c.y)), axes, u(rng) * 180.0, 0, 360,
                    cv::Scalar(15.0 + 15.0 * u(rng)), cv::FILLED, cv::LINE_AA);
        cv::GaussianBlur(stain, stain, cv::Size(0, 0), 3.0);
        steel -= stain;
    }
    // Drawn from the largest disc to the smallest, each covering the middle of the last: r = 7
    // gives radii 9, 7 and 3. They come after the stains and so lie on top of them.
    for (int k = 0; k < style.bolts; ++k) {
        const cv::Point2f c = InnerPoint(polygon, rng, 0.55f);
        const int r = 5 + static_cast<int>(u(rng) * 5);
        const cv::Point pc(cvRound(c.x), cvRound(c.y));
        // Bolts of a dull plate are dull too.
        const double ring = relative ? plateGrey - 45.0 : 150.0;
        const double head = relative ? plateGrey + 20.0 : 235.0;
        const double hole = relative ? plateGrey - 20.0 : 175.0;
        cv::circle(steel, pc, r + 2, cv::Scalar(ring), cv::FILLED, cv::LINE_AA);
        cv::circle(steel, pc, r, cv::Scalar(head), cv::FILLED, cv::LINE_AA);
        cv::circle(steel, pc, r / 2, cv::Scalar(hole), cv::FILLED, cv::LINE_AA);
    }

    const cv::Mat alpha = Coverage(size, polygon);
    // Only here is the steel cut to the plate's outline; stains or bolts reaching past an edge
    // vanish with it.
    cv::Mat grey = concrete.mul(1.0 - alpha) + steel.mul(alpha);
    if (style.shadow.size() >= 3) {
        // A soft-edged shadow: the light falls off over a few pixels.
        cv::Mat shade = Coverage(size, style.shadow);
        cv::GaussianBlur(shade, shade, cv::Size(0, 0), 2.0);
        // With a factor of 0.4, full shade leaves 0.4 of the light and half shade 0.7.
        grey = grey.mul(1.0 - shade * (1.0 - style.shadowFactor));
    }
    // The lens: no real camera draws an edge within one pixel.
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), style.lensBlur);
    // Added after shadow and blur, so this grain is neither dimmed nor smoothed.
    grey += Noise(size, 1.5, rng);

    std::vector<cv::Mat> planes(3);
    const cv::Mat tintPlate = alpha * 0.03;  // steel a little bluish, concrete a little warm
    planes[0] = grey.mul(0.99 + tintPlate);
    planes[1] = grey;
    planes[2] = grey.mul(1.01 - tintPlate);
    cv::Mat bgr;
    cv::merge(planes, bgr);
    bgr.convertTo(bgr, CV_8UC3);
    return bgr;
}

}  // namespace

std::vector<cv::Point2f> RotatedRect(cv::Point2f center, float w, float h, float angleDeg) {
    const float a = angleDeg * static_cast<float>(CV_PI) / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    const cv::Point2f local[4] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
    std::vector<cv::Point2f> out;
    for (const auto& p : local) out.emplace_back(center.x + c * p.x - s * p.y, center.y + s * p.x + c * p.y);
    return out;
}

PlateScene RenderPlate(cv::Size size, const std::vector<cv::Point2f>& corners, const PlateStyle& style) {
    PlateScene scene;
    scene.image = Render(size, corners, style);
    scene.corners = corners;
    scene.region = cv::Rect(cv::Point(0, 0), size);
    // Rotating keeps the clockwise order and changes only the starting corner. Render has already
    // used the order as passed, whose first edge sets the brushing direction.
    const auto start = std::min_element(scene.corners.begin(), scene.corners.end(),
                                        [](const cv::Point2f& a, const cv::Point2f& b) { return a.x + a.y < b.x + b.y; });
    std::rotate(scene.corners.begin(), start, scene.corners.end());
    return scene;
}

PlateScene RandomPlate(uint32_t seed, int surroundings, PlateTrouble trouble) {
    std::mt19937 rng(seed * 2654435761u + 12345u);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // Edges well over the finder's 100 px cluster link.
    const float w = 160.0f + 280.0f * u(rng);
    // Height is 0.5 to 1.4 times the width, then limited: 160 * 0.5 = 80 becomes 130, 440 * 1.4 =
    // 616 becomes 340.
    const float h = std::max(130.0f, std::min(340.0f, w * (0.5f + 0.9f * u(rng))));
    const float angle = -30.0f + 60.0f * u(rng);
    std::vector<cv::Point2f> corners = RotatedRect({0, 0}, w, h, angle);
    // Perspective: each corner moved by up to 7 % of the plate's size.
    const float jitter = 0.07f * std::min(w, h);
    for (auto& c : corners) c += cv::Point2f(jitter * (2 * u(rng) - 1), jitter * (2 * u(rng) - 1));

    cv::Rect2f box = cv::boundingRect(corners);
    const float left = 30.0f + 30.0f * u(rng), top = 30.0f + 30.0f * u(rng);
    const float right = 30.0f + 30.0f * u(rng), bottom = 30.0f + 30.0f * u(rng);
    const float extra = static_cast<float>(surroundings);
    // Brings the bounding box to the margins: box.x = -120 with left = 40 and no surroundings
    // shifts by 160.
    const cv::Point2f shift(left + extra - box.x, top + extra - box.y);
    for (auto& c : corners) c += shift;
    const cv::Size regionSize(static_cast<int>(std::ceil(box.width + left + right)),
                              static_cast<int>(std::ceil(box.height + top + bottom)));
    const cv::Size size(regionSize.width + 2 * surroundings, regionSize.height + 2 * surroundings);

    PlateStyle style;
    style.seed = seed;
    style.concreteNoise = 5.0 + 6.0 * u(rng);
    style.brushed = u(rng) < 0.5f;
    style.stains = u(rng) < 0.5f ? static_cast<int>(1 + 3 * u(rng)) : 0;
    style.bolts = u(rng) < 0.5f ? static_cast<int>(1 + 4 * u(rng)) : 0;
    // The trouble draws come last, so one seed keeps its shape and decorations whatever the
    // trouble.
    if (trouble == PlateTrouble::ShadowedCorner) {
        // Everything beyond the line through the thirds of the corner's two edges.
        const size_t k = seed % 4;
        const cv::Point2f c = corners[k], prev = corners[(k + 3) % 4], next = corners[(k + 1) % 4];
        const cv::Point2f p1 = c + (prev - c) * 0.33f, p2 = c + (next - c) * 0.33f;
        const cv::Point2f d = (p2 - p1) * (1.0f / static_cast<float>(cv::norm(p2 - p1)));
        cv::Point2f n(d.y, -d.x);
        // Turns the normal towards the corner, so the shadow falls on the corner and not on the
        // rest of the plate.
        if (n.dot(c - p1) < 0) n = -n;
        const float far = 2000.0f;
        style.shadow = {p1 - d * far, p2 + d * far, p2 + d * far + n * far, p1 - d * far + n * far};
        style.shadowFactor = 0.4;
    } else if (trouble == PlateTrouble::DimAndSoft) {
        style.concreteGrey = 80.0;
        style.steelContrast = 60.0 + 20.0 * u(rng);
        style.lensBlur = 1.0 + 2.0 * u(rng);
    } else if (trouble == PlateTrouble::LowContrast) {
        // concreteGrey stays below 0, so Render picks 75 to 85 and the plate ends up at 87 to 110.
        style.steelContrast = 12.0 + 13.0 * u(rng);
    }
    PlateScene scene = RenderPlate(size, corners, style);
    // Replaces the whole-image region set by RenderPlate. The corners stay in image coordinates,
    // so a crop to the region must subtract its origin.
    scene.region = cv::Rect(cv::Point(surroundings, surroundings), regionSize);
    return scene;
}

PlateScene RenderPolygon(cv::Size size, const std::vector<cv::Point2f>& polygon, const PlateStyle& style) {
    PlateScene scene;
    scene.image = Render(size, polygon, style);
    scene.corners = polygon;
    scene.region = cv::Rect(cv::Point(0, 0), size);
    return scene;
}

double MaxCornerError(const std::vector<cv::Point2f>& found, const std::vector<cv::Point2f>& truth) {
    // Infinity fails any upper limit a test sets; two empty lists give 0.
    if (found.size() != truth.size()) return std::numeric_limits<double>::infinity();
    double worst = 0.0;
    for (size_t i = 0; i < found.size(); ++i) {
        worst = std::max(worst, static_cast<double>(cv::norm(found[i] - truth[i])));
    }
    return worst;
}

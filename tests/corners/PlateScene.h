#pragma once
// Rendered plate regions with known corners: a bright steel quadrilateral,
// anti-aliased by 8x supersampling, on darker textured concrete.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

struct PlateStyle {
    uint32_t seed = 1;
    double concreteNoise = 8.0;   // grey-level spread of the background texture
    bool brushed = false;         // streaks along the plate's first edge
    int stains = 0;               // darker blotches inside the plate
    int bolts = 0;                // bolt heads inside the plate
    double concreteGrey = -1.0;   // below 0 one of 75 to 85
    double steelContrast = -1.0;  // plate grey minus concrete grey; below 0 a plate of 195 to 215
    double lensBlur = 1.0;        // sigma of the lens's blur, px
    std::vector<cv::Point2f> shadow;  // polygon whose light is dimmed, plate and concrete alike
    double shadowFactor = 1.0;        // share of the light left inside it
};

struct PlateScene {
    cv::Mat image;                    // 8-bit BGR
    std::vector<cv::Point2f> corners; // truth: top-left, top-right, bottom-right, bottom-left
    cv::Rect region;                  // the plate's region in image (all of it unless rendered with surroundings)
};

// Corners of a w x h rectangle about `center`, turned by angleDeg (clockwise
// on the image), listed from the corner that is top-left before turning.
std::vector<cv::Point2f> RotatedRect(cv::Point2f center, float w, float h, float angleDeg);

// Renders the quadrilateral (corners clockwise on the image) into a region
// of `size`. The returned truth is re-listed clockwise from the corner with
// the smallest x + y, the order the corner finder reports.
PlateScene RenderPlate(cv::Size size, const std::vector<cv::Point2f>& corners, const PlateStyle& style);

// A plate of random size (edges of about 130 to 440 px), turned by up to 30 degrees,
// seen in perspective, with brushed texture, stains or bolts on some; the
// region leaves 30 to 60 px around it. The same seed gives the same plate.
// With surroundings the image holds that much more concrete on every side
// of the region (a texture of its own), and `region` says where it is.
enum class PlateTrouble {
    None,
    ShadowedCorner,  // a shadow (40 % light) across one corner, cutting its edges at a third
    LowContrast,     // the plate only 12 to 25 grey levels above the concrete
    DimAndSoft,      // a dull plate (60 to 80 grey levels above the concrete) out of focus (blur 1 to 3 px):
                     // the model's mask then lies a few pixels inside the plate's edges
};
PlateScene RandomPlate(uint32_t seed, int surroundings = 0, PlateTrouble trouble = PlateTrouble::None);

// A triangle or any other polygon, same rendering; truth as given.
PlateScene RenderPolygon(cv::Size size, const std::vector<cv::Point2f>& polygon, const PlateStyle& style);

// Largest distance between found and true corners, compared index by index;
// infinity when the counts differ.
double MaxCornerError(const std::vector<cv::Point2f>& found, const std::vector<cv::Point2f>& truth);

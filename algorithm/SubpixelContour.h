#pragma once
// Edge contours with sub-pixel positions, edge strengths and directions.

#include <vector>

#include <opencv2/core.hpp>

struct SubpixelContour {
    std::vector<cv::Point2f> points;  // x right, y down, input pixels
    std::vector<float> angles;        // radians in [0, 2*pi)
    std::vector<float> strengths;     // facet constant term / 128
};

// Contours of a one-channel image with the contour finder's hierarchy
// (next, previous, first child, parent) and retrieval mode (cv::RETR_LIST,
// RETR_EXTERNAL, RETR_CCOMP, RETR_TREE). low and high are grey-level
// thresholds. alpha is the Gaussian sigma; it must be finite and above 1/6.
// A refused input (empty, more than one channel, bad alpha or mode, a depth
// the filters do not take) leaves both outputs empty.
void DetectSubpixelEdgesWithHierarchy(const cv::Mat& image, double alpha, int low, int high,
                                      std::vector<SubpixelContour>& contours,
                                      std::vector<cv::Vec4i>& hierarchy, int mode);

// The same with all contours and no nesting.
void DetectSubpixelEdges(const cv::Mat& image, double alpha, int low, int high,
                         std::vector<SubpixelContour>& contours);

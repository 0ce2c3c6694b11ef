#pragma once
// Non-maximum suppression and hysteresis on 16-bit gradients, in integers.

#include <opencv2/core.hpp>

// Thins the gradient (dx, dy) to a one-pixel-wide edge map of 0 and 255.
// low and high are magnitude thresholds (already scaled like the gradients);
// only the row and column counts of src are used. dx and dy must be CV_16SC1
// of src's size; otherwise edge is left untouched. edge is (re)allocated as
// CV_8UC1 of src's size when needed and every pixel of it is written.
void SuppressAndTraceEdges(const cv::Mat& src, const cv::Mat& dx, const cv::Mat& dy,
                           int low, int high, cv::Mat& edge);

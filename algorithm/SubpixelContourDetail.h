#pragma once
// Numeric building blocks of the sub-pixel contour extractor, visible so
// that their exact arithmetic can be checked on its own.

#include <opencv2/core.hpp>

namespace subpixel_detail {

// Derivative-of-Gaussian column kernel, CV_16SC1, 2r + 1 taps with
// r = round-half-even(3 alpha); the right taps sum to 128. Returns false
// (kernel released) when alpha gives r = 0 or r does not fit an int.
bool MakeDerivativeKernel(cv::Mat& kernel, double alpha);

// Least-squares quadratic a0 + a1 x + a2 y + a3 x^2 + a4 xy + a5 y^2 over a
// 3x3 neighbourhood m (row-major, m[0] top-left).
void FitQuadraticFacet(const double m[9], double a[6]);

// Eigen decomposition of the facet's Hessian; the eigenvalue of larger
// magnitude first (the more negative on a tie). Each row of eigvec is an
// eigenvector as (y component, x component).
void HessianEigen(const double a[6], double eigval[2], double eigvec[2][2]);

// atan2(v, u) folded into [0, 2 pi).
double VectorAngle(double u, double v);

}  // namespace subpixel_detail

#pragma once
// Point-cloud operations: capture, pretreatment, projection onto the image,
// plane fit and 3D lifting. Each group is implemented in its own source file.

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

namespace open3d { namespace geometry { class PointCloud; } }

class CSubRoi;

class Cal3D {
public:
    // ---- lidar capture (Libapi3dCapture.cpp) ----
    // Lidar mode fills *cloud_ptr with one frame from the hand-over buffers of
    // CLidarHelper; file mode (lidar_cap_fake "true") replaces cloud_ptr by
    // the cloud read from fake_lidar_fpath (an empty path returns 0 and leaves
    // cloud_ptr as it was).
    static int LibapiCapCloudPoints(std::shared_ptr<open3d::geometry::PointCloud>& cloud_ptr);
    // Replaces cloud_ptr by a new cloud read from path (format by extension,
    // non-finite points dropped); the new cloud is empty on failure.
    static int LibapiReadCloudPointsPly(std::string path,
                                        std::shared_ptr<open3d::geometry::PointCloud>& cloud_ptr);
    // Binary, uncompressed, format by extension.
    static int LibapiSaveCloudPointsPly(std::string path,
                                        const std::shared_ptr<open3d::geometry::PointCloud>& cloud_ptr);

    static constexpr int kCapNullCloud = -1997;
    static constexpr int kCapEmptyCloud = -1984;
    static constexpr int kReadFailed = -1999;
    static constexpr int kReadNoPoints = -554;
    static constexpr int kSaveFailed = -1998;
    static constexpr int kCapNoFrame = -1996;   // no driver bound, or no frame in time

    // ---- cloud pretreatment (Libapi3dPretreat.cpp) ----
    // q -> Rz(y)·Ry(p)·Rx(r)·q + (tx, ty, tz), in place. With one of the six
    // unreadable in config.ini the cloud is emptied instead (no point lands
    // in a guessed place) and the result is kRotTransUnreadable.
    static int LibapiRotAndTrans(std::shared_ptr<open3d::geometry::PointCloud>& cloud_ptr);
    static constexpr int kRotTransUnreadable = -557;
    // Appends to dst_cloud_ptr the source points with min < coordinate < max on
    // all three axes, compared and stored in single precision.
    static int LibapiFilterCloudPointsByDist(const std::shared_ptr<open3d::geometry::PointCloud>& src_cloud_ptr,
                                             std::shared_ptr<open3d::geometry::PointCloud>& dst_cloud_ptr,
                                             float dminx, float dmaxx, float dminy, float dmaxy,
                                             float dminz, float dmaxz);
    // Appends (x, y, z - kk); with kk 0 dst_cloud_ptr becomes src_cloud_ptr
    // itself (no copy). The int is not used.
    static int LibapiCorrectCloudPoint(const std::shared_ptr<open3d::geometry::PointCloud>& src_cloud_ptr,
                                       std::shared_ptr<open3d::geometry::PointCloud>& dst_cloud_ptr,
                                       int reserved);
    // Appends every point to points3D; -556 for a missing or empty cloud.
    static int LibapiCloudPointToVec(const std::shared_ptr<open3d::geometry::PointCloud>& src_cloud_ptr,
                                     std::vector<cv::Point3d>& points3D);

    static constexpr int kToVecEmptyCloud = -556;

    // ---- projection onto the image (Libapi3dProject.cpp) ----
    // Projects src_points3D with the plain pinhole cameraMatrix and appends
    // each point in front of the camera whose pixel lies more than 100 px
    // inside image and strictly inside the first four-point polygon to
    // out2D[j] / out3D[j]. The outputs grow to one list per polygon.
    static int LibapiCloudPointsPorject(const std::vector<cv::Point3d>& src_points3D,
                                        const cv::Mat& cameraMatrix,
                                        const std::vector<std::vector<cv::Point2f>>& polygons,
                                        const cv::Mat& image,
                                        std::vector<std::vector<cv::Point2f>>& out2D,
                                        std::vector<std::vector<cv::Point3f>>& out3D);
    // Writes X, Y, Z of every point that lands in xyzImage (CV_32FC3) into its
    // pixel; with show set, marks those pixels red in debugImage (same size)
    // and shows it in a window until a key is pressed.
    static int LibapiCloudPointsPorject(const std::vector<cv::Point3d>& src_points3D,
                                        const cv::Mat& cameraMatrix,
                                        std::vector<cv::Point2d>& dst2D,
                                        cv::Mat& xyzImage, bool show, cv::Mat& debugImage);
    // Shows an 8-bit rendering of image in a window until a key is pressed.
    static int LibapiShowIm2D3D(const cv::Mat& image);
    static int LibapiCheckMat(const cv::Mat& image);

    // Projected pixels of the last projection, in the order of its points;
    // kept for the life of the process. Lidar thread only.
    static std::vector<cv::Point2d> dstPoints2D;

    static constexpr int kProjectNoInput = -551;
    static constexpr int kProjectNoPixels = -1985;

    // ---- plane fit and 3D lifting (Libapi3dLift.cpp) ----
    // Lifts the plate's four corners, four edge midpoints and centre onto the
    // plane fitted to its lidar points and appends / stores them; H maps
    // (X/Z, Y/Z, 1) of the lidar points to their pixels. A plane that runs
    // by the camera (dust in front of the plate, not the plate) fails, and so
    // does one whose points the range noise spreads wider than the fit
    // distance. On failure the plate is left unchanged.
    static int LibapiCalRoiConners3D(CSubRoi& roi, const cv::Mat& H);
    // The same for a bare list: lifts the first four of conners2D onto the
    // plane of points3D and appends them to conners3D.
    static int LibapiCalConners3D(const std::vector<cv::Point2f>& conners2D, const cv::Mat& H,
                                  std::vector<cv::Point3f> points3D,
                                  std::vector<cv::Point3f>& conners3D);
    // Rotation that turns the normal (oriented to z >= 0) of the plane fitted
    // to cloud onto (0, 0, 1). R is written only when 0 is returned.
    static int LibapiGetPlaneRotation(const open3d::geometry::PointCloud& cloud,
                                      Eigen::Matrix3d& R);

    // ---- checks before a plate counts as measured (Libapi3dLift.cpp) ----
    // Enough lidar pairs on the plate, spread across both of its directions:
    // on points along one line the homography is free off that line.
    static int LibapiCheckPlatePoints(const CSubRoi& roi);
    // The first four lifted corners, projected with cameraMatrix (the matrix
    // the lidar points were projected with), land on their 2D corners; every
    // lifted point lies in front of the camera and the 3D corners form a
    // convex quadrilateral.
    static int LibapiCheckLiftedConners(const CSubRoi& roi, const cv::Mat& cameraMatrix);

    static constexpr int kLiftTooFewConners = -2230;   // fewer than four corners or midpoints
    static constexpr int kLiftNoPlane = -2231;         // fewer than three lidar points, or no fit
    static constexpr int kLiftSingularH = -2232;       // H missing, not 3x3 or not invertible
    static constexpr int kLiftNoIntersection = -2233;  // a ray misses the plane or is not finite
    static constexpr int kPlaneAlreadyLevel = -2222;
    static constexpr int kPlaneTooFewPoints = -2234;
    static constexpr int kPlaneDegenerate = -2235;     // zero normal or a failed fit
    static constexpr int kCheckTooFewPoints = -2236;     // too few lidar pairs on the plate
    static constexpr int kCheckPointsAlongLine = -2237;  // the pairs do not span the plate
    static constexpr int kLiftPlaneByCamera = -2238;     // the plane runs by the camera: dust
    static constexpr int kCheckReprojection = -2239;     // a lifted corner misses its pixel
    static constexpr int kCheckShape = -2240;            // behind the camera or not convex
    static constexpr int kLiftNoisyPlane = -2241;        // range noise wider than the fit
};

// Single-precision copy of a one-channel matrix (empty for other inputs).
Eigen::MatrixXf CvMatToEigen(const cv::Mat& mat);

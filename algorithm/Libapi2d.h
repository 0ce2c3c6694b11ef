#pragma once
// 2D operations on the high-resolution image: capture, plate detection,
// corners of one region, undistortion, homography.
// Each group is implemented in its own source file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

class CSubRoi;

class Cal2D {
public:
    // ---- image capture (Libapi2dCapture.cpp) ----
    // Fills image and stores it as the record's HQ image. With camera_cap_fake
    // "true" from the file fake_image_fpath (as LibapiReadHQImage) into a new
    // matrix that replaces image; otherwise from the camera driver
    // (CameraHelper.h) into the buffer handed in, which must be a continuous
    // 8-bit BGR image of the camera's frame size, with the exposure of
    // "./exposure.txt", and which nobody else may read meanwhile. Returns 0;
    // -1 (no exposure file, no record or image, unfit buffer, no driver or a
    // failed frame: nothing is stored); -445 (empty path or unreadable file:
    // image becomes a new empty matrix and nothing is stored).
    static int LibapiCapHQImage(class MeasureInfo* measureInfo, std::shared_ptr<cv::Mat>& image);
    // Reads the file as 8-bit BGR, ignoring EXIF orientation, into dst_im.
    // 0, or -445 with dst_im empty when the path is empty or not an image.
    static int LibapiReadHQImage(std::string path, cv::Mat& dst_im);

    // ---- plate detection (Libapi2dDetect.cpp) ----
    // Appends one CSubRoi per detected plate to the record, its box the four
    // corners top-left, top-right, bottom-right, bottom-left. With npu_fake
    // "true" the boxes are read as they stand from "./roi_conners.txt"
    // (eight numbers each); otherwise the NPU (Yolov5For928.h) runs on the HQ
    // image, detections of yolo_label scoring above yolo_prob are moved down
    // by roi_y_offset, widened by 2 px, clamped to [0, width] x [0, height]
    // and written to "roi_conners.txt". Returns 0 (also with no plate); -1
    // (box file unreadable, or no record); -1995 (NPU slots not bound); the
    // failing NPU initialisation step's value; -1994 (data set not loaded,
    // or no usable HQ image); -1993 (execution); -1992 (result); -1991
    // (unload).
    static int LibapiDetectObj(class MeasureInfo* measureInfo);

    // ---- corners of one region and undistortion (Libapi2dConners.cpp) ----
    // Four corners of plate roiIndex as {x, y} entries in whole-image pixels,
    // undistorted into the frame of the plain camera matrix: from the corner
    // finder on image (the region; its origin is the plate's mRoiOrigin) or,
    // with conners_detect_fake "true", from "./conners.txt". image is the
    // region the ROI stage grew around the plate's box. Returns 0, -1
    // (corner file missing or without the plate's eight values), -1987 (the
    // finder did not give four corners that pass its checks, the file's
    // corners are no convex quadrilateral inside the plate's box widened by
    // ConnersProcessor::kSearchMargin, no plate record for roiIndex, or no
    // usable intrinsics). conners is unchanged on failure; edges is not used.
    static int LibapiGetEdegsAndConners(cv::Mat& image, std::vector<std::vector<float>>& edges,
                                        std::vector<std::vector<float>>& conners, int roiIndex);
    // Replaces each whole-image {x, y} entry by its undistorted position
    // (projection matrix = camera matrix). 0, or -1987 with conners unchanged
    // when fx or fy is not finite and positive.
    static int UndistortConners(std::vector<std::vector<float>>& conners);
    // OpenCV undistort with the configured camera matrix. 0, or -1987 when the
    // source is empty or the intrinsics are unusable.
    static int UndistortImage(const cv::Mat& src, cv::Mat& dst);

    // ---- homography and further 2D operations (Libapi2dHomography.cpp) ----
    // RANSAC homography with (x, y, 1) ~ H * (X/Z, Y/Z, 1) from the lidar
    // points vec3D to their pixels vec2D. 0, -444 (a list empty, H untouched)
    // or -448 (no fit: fewer than four pairs, lists of different lengths or
    // a failed fit; H empty).
    static int LibapiCalH(const std::vector<cv::Point2f>& vec2D,
                          const std::vector<cv::Point3f>& vec3D, cv::Mat& H);
    // Only checks its inputs: -1982 when im or rois is empty, else 0.
    static int LibapiGetSubImFromRois(const cv::Mat& im, int, int, std::vector<cv::Rect> rois);
    // Appends the pixels (j, i) of the store's float projection image whose
    // Z >= 3.5 and that lie inside or on the plate's four corners, with their
    // (X, Y, Z). Without effect unless that image has three float channels
    // and the plate four corners. Returns 0.
    static int LibapiSelect2DTo3DPoints(class MeasureInfo* measureInfo, const CSubRoi& roi,
                                        std::vector<cv::Point2f>& out2D,
                                        std::vector<cv::Point3f>& out3D);
    // Operations without effect, each returning 0.
    static int LibapiCheckBoxConners(const CSubRoi& roi);
    static int LibapiReserved1(intptr_t, int);
    static int LibapiReserved2(intptr_t);
    static int LibapiReserved3(intptr_t, intptr_t);
    static int LibapiReserved4(intptr_t, uint8_t, std::string);
};

#pragma once
// The camera thread's plug-in: drives one measurement run on the 2D side and
// computes the plates' 3D corners, their levelled data and their design-plate
// names. Everything it works on lives in MeasureInfo; the plug-in keeps no
// state of its own.

#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "Libapi.h"
#include "thead/IRunnable.h"

class CSubRoi;
class MeasureInfo;

class PluginCameraProcessing : public BaseRunnable {
public:
    // Angle (radians) and distance from one plate to another.
    using Aad = std::pair<float, float>;

    virtual ~PluginCameraProcessing() = default;

    // ---- run sequence (PluginCameraProcessing.cpp) ----

    // ---- corner stage on the ROI threads (PluginCameraProcessing.cpp) ----

    // ---- 3D corners and plate data (PluginCameraComputations.cpp) ----
    // True when at least one plate found its corners.
    static bool HasValidRoi(MeasureInfo* measureInfoPtr);
    // Homography and lifting for every successful plate; a plate that fails
    // either is marked unsuccessful (mStatus -3) and the others go on.
    static int CalConners3D(MeasureInfo* measureInfoPtr);
    // Levels the successful plates with the rotation of their common plane,
    // flattens them, appends their edge lengths, then runs the registration.
    static int CalData(MeasureInfo* measureInfoPtr);
    // FNV-1a of the current second since 1970, low 32 bits. Returns 0.
    static int GetTimeId(int& id);
    static cv::Point2f CalPointsVector(const cv::Point2f& p1, const cv::Point2f& p2);
    static float CalPointsDistance(const cv::Point2f& p1, const cv::Point2f& p2);
    // Angle between p1->p2 and q1->q2 in [0, pi], negative unless q2.y > q1.y;
    // 0 when either vector has length 0.
    static float CalVectorsAngle(const cv::Point2f& p1, const cv::Point2f& p2,
                                 const cv::Point2f& q1, const cv::Point2f& q2);

    // ---- design-plate registration (PluginCameraBim.cpp) ----
    // Names the plates after the design plates; never fails the run.
    static int CalBimRegistration(const LibapiBimData& bimData, MeasureInfo* measureInfoPtr);
    // a against edge 0 or 2, b against edge 1 or 3, 10% relative tolerance.
    static bool IsSizeMatch(float a, float b, std::vector<float> edgeLengths);
    static Aad CalBimAad(const LibapiBimItem& A, const LibapiBimItem& B);
    static Aad CalRoiAad(const CSubRoi& A, const CSubRoi& B);
    static int MakeTestBimData();
};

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
class MsgBase;

class PluginCameraProcessing : public BaseRunnable {
public:
    // Angle (radians) and distance from one plate to another.
    using Aad = std::pair<float, float>;

    virtual ~PluginCameraProcessing() = default;

    // ---- run sequence (PluginCameraProcessing.cpp) ----
    // A start message runs one measurement run (one or more passes); the
    // command "PythonProcessing" runs plate detection alone on the image in
    // parameter slot 0. 0 on success, a stop or a run without a good plate,
    // else the failing step's code (-1 is also the stage's skip result).
    int OnProcess(LibapiThread* thread, LibapiMsg* pMsg) override;
    void OnProcessEnd(LibapiThread* thread, LibapiMsg* pMsg) override;

    // Opens the run's log and writes the settings into it. Returns 0.
    int InitLog();
    // Captures into the 9344 x 7000 buffer kept in the store.
    int CapHqImage(MeasureInfo* info);
    int DetectObjs(MeasureInfo* info);
    // Detection alone on the store's image: event 1005, record 1006.
    int pythonProcessing(MeasureInfo* info);

    // An exception inside a run ends it with this event code.
    static constexpr int32_t kCameraException = -1997;
    // The ROI workers did not finish the run's plates in time.
    static constexpr int32_t kRoiWaitTimeout = -1980;
    // Window after record 1008 in which a host command decides the pass.
    static constexpr double kHostDecisionSeconds = 0.05;

    // ---- corner stage on the ROI threads (PluginCameraProcessing.cpp) ----
    // Numbers the plates, posts one "roi_start" message per plate (at most
    // 15; none with 16 or more) and waits, bounded, until the ROI workers have
    // done them all. 0; -1990 no plate; -1989 a push refused (after the plates
    // already posted are done); kRoiWaitTimeout.
    static int CalConners2D(MeasureInfo* info, int32_t run);

    // ---- 3D corners and plate data (PluginCameraComputations.cpp) ----
    // True when at least one plate found its corners.
    static bool HasValidRoi(MeasureInfo* measureInfoPtr);
    // Homography and lifting for every successful plate; a plate that fails
    // either, or a check of its lidar points or lifted corners (with the
    // camera of the settings), is marked unsuccessful (mStatus -3) and the
    // others go on.
    static int CalConners3D(MeasureInfo* measureInfoPtr);
    // Levels the successful plates with the rotation of their common plane,
    // flattens them, appends their edge lengths, then runs the registration.
    static int CalData(MeasureInfo* measureInfoPtr);
    // The same against a given table: a run registers against the table as
    // it was when the run started.
    static int CalData(MeasureInfo* measureInfoPtr, const LibapiBimData& bimData);
    // FNV-1a of the current second since 1970, low 32 bits. Returns 0.
    static int GetTimeId(int& id);
    static cv::Point2f CalPointsVector(const cv::Point2f& p1, const cv::Point2f& p2);
    static float CalPointsDistance(const cv::Point2f& p1, const cv::Point2f& p2);
    // Angle between p1->p2 and q1->q2 in [0, pi], negative unless q2.y > q1.y;
    // 0 when either vector has length 0.
    static float CalVectorsAngle(const cv::Point2f& p1, const cv::Point2f& p2,
                                 const cv::Point2f& q1, const cv::Point2f& q2);

    // ---- design-plate registration (PluginCameraBim.cpp) ----
    // Names the plates after the design plates, each design plate at most
    // one plate (the one it matches best); never fails the run.
    static int CalBimRegistration(const LibapiBimData& bimData, MeasureInfo* measureInfoPtr);
    // a against edge 0 or 2, b against edge 1 or 3, 10% relative tolerance.
    static bool IsSizeMatch(float a, float b, std::vector<float> edgeLengths);
    static Aad CalBimAad(const LibapiBimItem& A, const LibapiBimItem& B);
    static Aad CalRoiAad(const CSubRoi& A, const CSubRoi& B);
    static int MakeTestBimData();

private:
    // The run registers against bimData, the table its start brought.
    int RunPasses(int32_t run, const LibapiBimData& bimData);
    // One pass; again is set when the host asked for a restart.
    int RunPass(MeasureInfo* info, int32_t run, bool& again);
    // Stores the host image of parameter slot 0 and runs pythonProcessing.
    int TakeHostImage(MsgBase* msg);

    LibapiBimData m_bimData{};
};

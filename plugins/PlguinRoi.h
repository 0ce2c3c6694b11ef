#pragma once
// The ROI plug-in. On "_t_PluginRoiStart" it only renames "roi_start" to
// "roi_process"; on the ten worker stages it checks one plate's box against
// the size and margin limits (and refuses a box without a finite area),
// writes "<index>_roi_image.png" (the box's region), finds the four corners
// in whole-image pixels in that region grown by the corner finder's search
// margin, and stores them with the edge midpoints and the centre; the
// plate's mRoiOrigin is the grown region's origin. Every finished "roi_process" message is counted; the one that
// completes the run's count raises MsgBase::bAllRoisConnersCheckIsEnd.
//
// Runs: a message's nValue is the number of the run it belongs to (0 for an
// untagged message, which belongs to any run). A plate is written only while
// the store holds that run; the counter restarts with the first message of a
// later run, a late message of an earlier run is not counted, and the flag
// is raised tagged with the run.

#include <cstdint>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "thead/IRunnable.h"

// Guards g_nRoiDoneCount.
extern std::mutex g_roiCountMutex;
// "roi_process" messages finished since the last completed run.
extern int32_t g_nRoiDoneCount;

// Integer bounding rectangle of the points (x, y truncated toward zero and
// kept within +-2^30, NaN taken as 0; width and height at most INT_MAX);
// (9999, 9999, -9999, -9999) for no points.
cv::Rect GetBoundingRect(const std::vector<cv::Point2f>& points);

class PlguinRoi : public BaseRunnable {
public:
    // Always 0: every message goes on to OnProcessEnd and is counted there.
    int OnProcess(LibapiThread* thread, LibapiMsg* pMsg) override;
    void OnProcessEnd(LibapiThread* thread, LibapiMsg* pMsg) override;

    virtual ~PlguinRoi() = default;

    // View (no copy) of image over the bounding rectangle of box, which goes
    // to rect, its top-left corner to origin. Empty when the rectangle is
    // empty or does not lie wholly inside the image.
    static cv::Mat CropRoi(const cv::Mat& image, const std::vector<cv::Point2f>& box, cv::Point2f& origin,
                           cv::Rect& rect);
};

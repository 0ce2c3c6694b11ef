#pragma once
// The measurement record store: the images of a run and one record per plate.
//
// Host threads (record and image copies) read the store while the pipeline
// writes it, so every member sits behind one store-wide mutex:
//  - getters hand out copies: values, texts, shared pointers to images and
//    plates, or whole-plate copies taken in one lock hold;
//  - a plate is looked up by index with a bounds check (null / false outside);
//  - a plate's fields are written only inside UpdateSubRoi or WithSubRois, so
//    the write is atomic with respect to any reader. Do the computation first,
//    outside, and take the lock only to store the results.
// The mutex is recursive: a function passed to one of the With/Update/Read
// helpers may call the other accessors. It must not block on another thread
// (no waits, no host callbacks) while it holds the lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// One detected plate. Copyable: a copy is a snapshot (mMatrix shares its
// pixels with the original, as OpenCV matrices do).
class CSubRoi {
public:
    CSubRoi() = default;
    CSubRoi(int32_t measureId, int32_t id, std::string name);

    // Clears what a run writes; mSuccess, mStatus and mMatrix stay.
    void ClearRunData();

    int32_t mMeasureId = 0;
    int32_t mId = 0;
    bool mSuccess = false;
    int32_t mStatus = -1;
    std::string mName;
    cv::Point2f mRoiOrigin{0.f, 0.f};
    std::vector<cv::Point2f> mBoxConners;
    std::vector<cv::Point2f> mInnerConners2D;
    std::vector<cv::Point3f> mInnerConners3D;
    std::vector<cv::Point2f> mLidarPoints2D;
    std::vector<cv::Point3f> mLidarPoints3D;
    cv::Mat mMatrix;
    std::vector<cv::Point2f> mEdgeMidpoints2D;
    std::vector<cv::Point3f> mEdgeMidpoints3D;
    cv::Point2f mCenter2D{0.f, 0.f};
    cv::Point3f mCenter3D{0.f, 0.f, 0.f};
    std::vector<float> mEdgeLengths;
};

using CSubRoiPtr = std::shared_ptr<CSubRoi>;
using CSubRoiList = std::vector<CSubRoiPtr>;
using MatPtr = std::shared_ptr<cv::Mat>;

class MeasureInfo {
public:
    MeasureInfo(const MeasureInfo&) = delete;
    MeasureInfo& operator=(const MeasureInfo&) = delete;

    // Creates the instance on the first call; then resets it and stores the
    // value and the text, all in one lock hold. Returns the instance.
    static MeasureInfo* Init(int32_t value, std::string text);
    // Null until the first Init; never creates.
    static MeasureInfo* Get();
    // Clears every plate record (records still held elsewhere lose their run
    // data), empties the list, sets the value to -1 and the text to empty.
    // The two images stay. Null when there is no instance.
    static MeasureInfo* Reset();

    // ---- plate list ----
    // Snapshot of the list: the plates stay alive while the caller holds it.
    // Reading a plate's fields through it races with writers; use ReadSubRoi,
    // CopySubRois or WithSubRois for field reads that must be consistent.
    CSubRoiList GetSubRois() const;
    // Plate at index, or null when index is outside the list.
    CSubRoiPtr GetSubRoi(int index) const;
    int GetSubRoiCount() const;
    void AddSubRoi(CSubRoiPtr roi);
    // Copies of every plate, all taken in one lock hold.
    std::vector<CSubRoi> CopySubRois() const;
    // Element i: copy of plate i's mInnerConners2D (empty when it has none).
    std::vector<std::vector<cv::Point2f>> GetAllConners() const;

    // Runs f(CSubRoi&) on plate index under the lock. False, and f not called,
    // when index is outside the list.
    template <class F>
    bool UpdateSubRoi(int index, F&& f);
    // Runs f(const CSubRoi&) on plate index under the lock; false outside.
    template <class F>
    bool ReadSubRoi(int index, F&& f) const;
    // Runs f on the live list under the lock and returns its result: for steps
    // that write many plates at once. Keep the references inside f.
    template <class F>
    decltype(auto) WithSubRois(F&& f);
    template <class F>
    decltype(auto) WithSubRois(F&& f) const;

    // ---- values given to Init ----
    int32_t GetInitValue() const;
    std::string GetInitText() const;

    // ---- the run whose plates the store holds ----
    // Writers from other stages (ROI workers, the lidar side) check it inside
    // UpdateSubRoi/WithSubRois, so a late writer of an earlier run never
    // reaches the plates of a later one. Init and Reset leave it alone.
    void SetRun(int32_t run);
    int32_t GetRun() const;

    // ---- images (the store shares them; a reader holds the same pixels) ----
    MatPtr GetHqImage() const;
    void SetHqImage(const MatPtr& image);
    MatPtr GetProjectionImage() const;
    void SetProjectionImage(const MatPtr& image);
    // A capture buffer of rows x cols BGR pixels, made and first touched
    // ahead of the first run (while the library initialises) so that run
    // does not pay for faulting it in. Kept apart from the captured image, so
    // no reader sees it; the first capture takes it (null afterwards, or when
    // it could not be made). Init and Reset leave it alone.
    void PrepareHqImage(int rows, int cols) noexcept;
    MatPtr TakePreparedHqImage();

private:
    MeasureInfo() = default;
    MeasureInfo(int32_t value, std::string text);
    ~MeasureInfo();

    void ResetLocked();
    CSubRoi* AtLocked(int index) const;

    int32_t mReserved = 0;
    int32_t mInitValue = 0;
    std::string mInitText;
    int32_t mRun = 0;
    MatPtr mHqImage;
    MatPtr mProjectionImage;
    MatPtr mPreparedHqImage;
    CSubRoiList mSubRois;
    mutable std::recursive_mutex mMutex;
};

template <class F>
bool MeasureInfo::UpdateSubRoi(int index, F&& f)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    CSubRoi* roi = AtLocked(index);
    if (roi == nullptr)
        return false;
    std::forward<F>(f)(*roi);
    return true;
}

template <class F>
bool MeasureInfo::ReadSubRoi(int index, F&& f) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const CSubRoi* roi = AtLocked(index);
    if (roi == nullptr)
        return false;
    std::forward<F>(f)(*roi);
    return true;
}

template <class F>
decltype(auto) MeasureInfo::WithSubRois(F&& f)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return std::forward<F>(f)(mSubRois);
}

template <class F>
decltype(auto) MeasureInfo::WithSubRois(F&& f) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const CSubRoiList& list = mSubRois;
    return std::forward<F>(f)(list);
}

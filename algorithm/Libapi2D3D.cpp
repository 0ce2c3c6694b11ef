/*
 * Keeps the one process-wide measurement store: its plate records, run number and shared images.
 * Init creates the instance on first use and publishes it through an atomic pointer, so Get needs
 * no lock. The accessors then take the store's recursive mutex and hand out copies or shared
 * pointers. Methods whose names end in Locked take no lock themselves and rely on the caller
 * holding it.
 */
#include "algorithm/Libapi2D3D.h"

#include <atomic>
#include <exception>

#include "utils/Log.h"

namespace {

// The instance is published once and never destroyed; creation is serialised
// so two first Init calls cannot make two stores.
std::atomic<MeasureInfo*> g_instance{nullptr};
std::mutex g_createMutex;

}  // namespace

CSubRoi::CSubRoi(int32_t measureId, int32_t id, std::string name)
    : mMeasureId(measureId), mId(id), mName(std::move(name))
{
}

void CSubRoi::ClearRunData()
{
    mId = -1;
    mName.clear();
    mInnerConners2D.clear();
    mInnerConners3D.clear();
    mMeasureId = -1;
    mBoxConners.clear();
    mLidarPoints2D.clear();
    mLidarPoints3D.clear();
    mRoiOrigin = cv::Point2f(0.f, 0.f);
    mEdgeMidpoints2D.clear();
    mEdgeMidpoints3D.clear();
    mCenter2D = cv::Point2f(0.f, 0.f);
    mCenter3D = cv::Point3f(0.f, 0.f, 0.f);
    mEdgeLengths.clear();
}

MeasureInfo::MeasureInfo(int32_t value, std::string text)
    : mInitValue(value), mInitText(std::move(text))
{
}

MeasureInfo::~MeasureInfo()
{
    // The large image goes first.
    mHqImage.reset();
}

MeasureInfo* MeasureInfo::Init(int32_t value, std::string text)
{
    MeasureInfo* info = g_instance.load(std::memory_order_acquire);
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees a fully built object.
    if (info == nullptr) {
        std::lock_guard<std::mutex> create(g_createMutex);
        // Another thread may have created the store while this one waited for the mutex, so the
        // pointer is read again.
        info = g_instance.load(std::memory_order_acquire);
        if (info == nullptr) {
            // text is copied, not moved, because it is stored again after the reset.
            info = new MeasureInfo(value, text);
            g_instance.store(info, std::memory_order_release);
        }
    }
    std::lock_guard<std::recursive_mutex> lock(info->mMutex);
    info->ResetLocked();
    info->mInitValue = value;
    info->mInitText = std::move(text);
    return info;
}

MeasureInfo* MeasureInfo::Get()
{
    return g_instance.load(std::memory_order_acquire);
}

MeasureInfo* MeasureInfo::Reset()
{
    MeasureInfo* info = Get();
    if (info == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(info->mMutex);
    info->ResetLocked();
    return info;
}

void MeasureInfo::ResetLocked()
{
    mInitValue = -1;
    mInitText.clear();
    // Dropping the pointers alone would leave old run data in records that a caller still holds.
    for (const CSubRoiPtr& roi : mSubRois) {
        if (roi)
            roi->ClearRunData();
    }
    mSubRois.clear();
}

// The raw pointer may be used only while the lock is held. With three plates, 0 to 2 find an entry
// and -1 or 3 give null; a stored null also gives null.
CSubRoi* MeasureInfo::AtLocked(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= mSubRois.size())
        return nullptr;
    return mSubRois[static_cast<size_t>(index)].get();
}

CSubRoiList MeasureInfo::GetSubRois() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mSubRois;
}

CSubRoiPtr MeasureInfo::GetSubRoi(int index) const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (index < 0 || static_cast<size_t>(index) >= mSubRois.size())
        return nullptr;
    return mSubRois[static_cast<size_t>(index)];
}

int MeasureInfo::GetSubRoiCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return static_cast<int>(mSubRois.size());
}

// A null roi is stored too and takes an index, so the loops over mSubRois test for it.
void MeasureInfo::AddSubRoi(CSubRoiPtr roi)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mSubRois.push_back(std::move(roi));
}

std::vector<CSubRoi> MeasureInfo::CopySubRois() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<CSubRoi> copies;
    copies.reserve(mSubRois.size());
    // A null entry becomes a default record, which keeps copy i in step with plate i.
    for (const CSubRoiPtr& roi : mSubRois)
        copies.push_back(roi ? *roi : CSubRoi());
    return copies;
}

std::vector<std::vector<cv::Point2f>> MeasureInfo::GetAllConners() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<std::vector<cv::Point2f>> conners;
    conners.reserve(mSubRois.size());
    for (const CSubRoiPtr& roi : mSubRois) {
        if (roi)
            conners.emplace_back(roi->mInnerConners2D.begin(), roi->mInnerConners2D.end());
        else
            conners.emplace_back();
    }
    return conners;
}

int32_t MeasureInfo::GetInitValue() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mInitValue;
}

std::string MeasureInfo::GetInitText() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mInitText;
}

void MeasureInfo::SetRun(int32_t run)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mRun = run;
}

// The run may change once the lock is released; a writer that relies on it calls this inside
// UpdateSubRoi or WithSubRois, which the recursive mutex allows.
int32_t MeasureInfo::GetRun() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mRun;
}

MatPtr MeasureInfo::GetHqImage() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mHqImage;
}

// Only the pointer is replaced: a reader that took the previous image keeps it alive, with its
// pixels untouched by this call.
void MeasureInfo::SetHqImage(const MatPtr& image)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mHqImage = image;
}

MatPtr MeasureInfo::GetProjectionImage() const
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mProjectionImage;
}

void MeasureInfo::SetProjectionImage(const MatPtr& image)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mProjectionImage = image;
}

void MeasureInfo::PrepareHqImage(int rows, int cols) noexcept
{
    try {
        // Made outside the lock: touching every page takes a while.
        auto image = std::make_shared<cv::Mat>(rows, cols, CV_8UC3, cv::Scalar::all(0));
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mPreparedHqImage = std::move(image);
    } catch (const std::exception& e) {
        // The first capture then makes its buffer itself.
        LOG_PRINT(2, "MeasureInfo::PrepareHqImage", "%s", e.what());
    }
}

MatPtr MeasureInfo::TakePreparedHqImage()
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // Moving from a shared_ptr leaves it null, so a second call gets null unless PrepareHqImage
    // has run again.
    return std::move(mPreparedHqImage);
}

// Host callback, events and result records.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

#include "algorithm/Libapi2D3D.h"
#include "plugins/MsgBase.h"
#include "utils/Log.h"

// Builds the records handed to the host and delivers them through the stored callback. The two
// senders zero a record, set its code and text and pass it to CallCallback; SendRoiRecord also
// copies in the plates while the measurement store is locked. FillRoiGeometry writes fewer plate
// fields into a record its caller owns and sends nothing. Both plate paths share clamped copy
// helpers that leave slots without source data untouched, so what those slots hold depends on
// whether the record was zeroed first.
static_assert(sizeof(LibapiRecord) == 75792, "LibapiRecord size");
static_assert(alignof(LibapiRecord) == 8, "LibapiRecord alignment");
// The host reads these structs by byte offset, so a moved field must stop the build. The plates
// fill the tail: (75792 - 1040) / 584 = 128 entries.
static_assert(offsetof(LibapiRecord, nCode) == 0, "nCode");
static_assert(offsetof(LibapiRecord, szText) == 4, "szText");
static_assert(offsetof(LibapiRecord, bRoiData) == 260, "bRoiData");
static_assert(offsetof(LibapiRecord, nReserved0) == 264, "record reserved 264");
static_assert(offsetof(LibapiRecord, szReserved1) == 268, "record reserved 268");
static_assert(offsetof(LibapiRecord, szReserved2) == 524, "record reserved 524");
static_assert(offsetof(LibapiRecord, szReserved3) == 780, "record reserved 780");
static_assert(offsetof(LibapiRecord, nRoiCount) == 1036, "nRoiCount");
static_assert(offsetof(LibapiRecord, roiRecords) == 1040, "roiRecords");

static_assert(sizeof(LibapiRoiRecord) == 584, "LibapiRoiRecord size");
static_assert(alignof(LibapiRoiRecord) == 8, "LibapiRoiRecord alignment");
static_assert(offsetof(LibapiRoiRecord, szName) == 8, "szName");
static_assert(offsetof(LibapiRoiRecord, bSuccess) == 264, "bSuccess");
static_assert(offsetof(LibapiRoiRecord, byReserved2) == 268, "plate reserved 268");
// Four 2D float points take 32 bytes (276 to 308) and four 3D points 48 (340 to 388).
static_assert(offsetof(LibapiRoiRecord, fBox) == 276, "fBox");
static_assert(offsetof(LibapiRoiRecord, fConners) == 308, "fConners");
static_assert(offsetof(LibapiRoiRecord, fConners3D) == 340, "fConners3D");
static_assert(offsetof(LibapiRoiRecord, byReserved3) == 388, "plate reserved 388");
static_assert(offsetof(LibapiRoiRecord, byReserved4) == 404, "plate reserved 404");
static_assert(offsetof(LibapiRoiRecord, nReserved5) == 412, "plate reserved 412");
static_assert(offsetof(LibapiRoiRecord, nReserved6) == 416, "plate reserved 416");
static_assert(offsetof(LibapiRoiRecord, nReserved7) == 424, "plate reserved 424");
static_assert(offsetof(LibapiRoiRecord, fMatValues) == 432, "fMatValues");
static_assert(offsetof(LibapiRoiRecord, fMidPoints) == 468, "fMidPoints");
static_assert(offsetof(LibapiRoiRecord, fMidPoints3D) == 500, "fMidPoints3D");
static_assert(offsetof(LibapiRoiRecord, fCenter) == 548, "fCenter");
static_assert(offsetof(LibapiRoiRecord, fCenter3D) == 556, "fCenter3D");
static_assert(offsetof(LibapiRoiRecord, fEdgeLengths) == 568, "fEdgeLengths");

std::atomic<LibapiCallback> MsgBase::pfnCallback{nullptr};
std::atomic<void*> MsgBase::pUser{nullptr};

namespace {

// Also bounds the edge lengths, one per side of a plate.
constexpr size_t kMaxPoints = 4;
constexpr size_t kMaxMatValues = 9;

// Zero-fills dst and copies at most size-1 bytes, so the text is always
// terminated.
void CopyText(char* dst, size_t size, const std::string& text)
{
    // size must be at least 1, or size - 1 wraps around. A 300-byte text in the 256-byte szText
    // keeps 255 bytes and the terminator.
    std::memset(dst, 0, size);
    std::memcpy(dst, text.data(), std::min(text.size(), size - 1));
}

// Extra points are dropped; with fewer than four, the remaining slots keep their earlier content.
void FillPoints(float (*dst)[2], const std::vector<cv::Point2f>& src)
{
    const size_t n = std::min(src.size(), kMaxPoints);
    for (size_t j = 0; j < n; ++j) {
        dst[j][0] = src[j].x;
        dst[j][1] = src[j].y;
    }
}

void FillPoints(float (*dst)[3], const std::vector<cv::Point3f>& src)
{
    const size_t n = std::min(src.size(), kMaxPoints);
    for (size_t j = 0; j < n; ++j) {
        dst[j][0] = src[j].x;
        dst[j][1] = src[j].y;
        dst[j][2] = src[j].z;
    }
}

// The matrix may be of any type and shape: its elements are read in row-major
// order, converted to float, never past its end or past the nine slots.
void FillMatValues(float* dst, const cv::Mat& mat)
{
    if (mat.empty())
        return;
    // The one-row header below assumes elements without gaps, so a view with padded rows is packed
    // by clone first. dense must outlive flat, which borrows its data without owning it.
    const cv::Mat dense = mat.isContinuous() ? mat : mat.clone();
    // Channels become columns: a 3x3 single-channel matrix gives 1x9, and so does a 1x3 one with
    // three channels. Of a 4x4 matrix the first nine values are taken: two full rows and one
    // element of the third.
    const cv::Mat flat(1, static_cast<int>(dense.total() * dense.channels()),
                       CV_MAKETYPE(dense.depth(), 1), dense.data);
    const int n = static_cast<int>(std::min(flat.total(), kMaxMatValues));
    cv::Mat values;
    flat.colRange(0, n).convertTo(values, CV_32F);
    for (int k = 0; k < n; ++k)
        dst[k] = values.at<float>(0, k);
}

// Reads the plate without locking, so the caller must hold the store's lock. The entry must
// already be zeroed, since short or empty sources leave slots unwritten.
void FillRoiRecord(LibapiRoiRecord& entry, const CSubRoi& roi)
{
    entry.bSuccess = roi.mSuccess ? 1 : 0;
    FillMatValues(entry.fMatValues, roi.mMatrix);
    FillPoints(entry.fBox, roi.mBoxConners);
    FillPoints(entry.fConners, roi.mInnerConners2D);
    FillPoints(entry.fConners3D, roi.mInnerConners3D);
    FillPoints(entry.fMidPoints, roi.mEdgeMidpoints2D);
    FillPoints(entry.fMidPoints3D, roi.mEdgeMidpoints3D);
    const size_t lengths = std::min(roi.mEdgeLengths.size(), kMaxPoints);
    for (size_t j = 0; j < lengths; ++j)
        entry.fEdgeLengths[j] = roi.mEdgeLengths[j];
    entry.fCenter[0] = roi.mCenter2D.x;
    entry.fCenter[1] = roi.mCenter2D.y;
    entry.fCenter3D[0] = roi.mCenter3D.x;
    entry.fCenter3D[1] = roi.mCenter3D.y;
    entry.fCenter3D[2] = roi.mCenter3D.z;
    CopyText(entry.szName, sizeof(entry.szName), roi.mName);
}

void StartRecord(LibapiRecord& record, int32_t code, const std::string& text)
{
    // Clears reserved fields and unused plate entries too, so no leftover memory reaches the host.
    std::memset(&record, 0, sizeof(record));
    record.nCode = code;
    CopyText(record.szText, sizeof(record.szText), text);
}

}  // namespace

void MsgBase::SetCallback(LibapiCallback callback)
{
    pfnCallback.store(callback);
}

std::string MsgBase::GetEventText(int32_t code)
{
    // Codes inside the range without a case, such as 1003 and 1004, also get the default text.
    switch (code) {
    case 0: return "success";
    case 1001: return "开始采集数据";
    case 1002: return "采集数据已完成";
    case 1005: return "开始识别预埋件";
    case 1006: return "识别预埋件已完成";
    case 1007: return "开始检测角点";
    case 1008: return "检测角点已完成";
    case 1009: return "开始计算角点3D数据";
    case 1010: return "角点3D数据计算已完成";
    case 1011: return "开始计算预埋件数据";
    case 1012: return "计算预埋件数据已完成";
    default: return "未定义事件";
    }
}

void MsgBase::SendEvent(int32_t code, std::string text)
{
    // The record ends with this call, so a callback that needs it later must copy it.
    LibapiRecord record;
    StartRecord(record, code, text);
    record.bRoiData = 0;
    CallCallback(&record);
}

void MsgBase::SendRoiRecord(int32_t code, std::string text)
{
    // A failed allocation drops this report with a log line instead of throwing into the calling
    // stage.
    std::unique_ptr<LibapiRecord> record(new (std::nothrow) LibapiRecord);
    if (!record) {
        LOG_PRINT(LOG_LEVEL_ERROR, "MsgBase::SendRoiRecord", "record == nullptr");
        return;
    }
    StartRecord(*record, code, text);
    record->bRoiData = 1;

    size_t plates = 0;
    size_t written = 0;
    // Without a measurement record the report still goes out, with nRoiCount 0.
    if (const MeasureInfo* info = MeasureInfo::Get()) {
        // Copy under the store's lock so the record is one consistent moment
        // even while a writer is active; the callback runs after the lock.
        info->WithSubRois([&](const CSubRoiList& rois) {
            plates = rois.size();
            written = std::min(plates, static_cast<size_t>(LIBAPI_MAX_ROI_RECORDS));
            for (size_t i = 0; i < written; ++i) {
                // A null plate leaves a zeroed entry but is still counted, so entry i always
                // matches plate i of the list.
                if (rois[i])
                    FillRoiRecord(record->roiRecords[i], *rois[i]);
            }
        });
    }
    record->nRoiCount = static_cast<int32_t>(written);
    std::cout << "[INFO]:\t 检测到的roi数量为：" << plates << "\n";
    // With 130 plates and room for 128, the console line above shows 130, nRoiCount is 128 and the
    // last two are only logged.
    if (plates > written) {
        LOG_PRINT(LOG_LEVEL_ERROR, "MsgBase::SendRoiRecord",
                  "plates > LIBAPI_MAX_ROI_RECORDS: %zu plates, %zu in the record", plates, written);
    }
    CallCallback(record.get());
}

void MsgBase::FillRoiGeometry(const MeasureInfo& info, LibapiRecord& record)
{
    size_t written = 0;
    info.WithSubRois([&](const CSubRoiList& rois) {
        written = std::min(rois.size(), static_cast<size_t>(LIBAPI_MAX_ROI_RECORDS));
        for (size_t i = 0; i < written; ++i) {
            // The skipped entry keeps the caller's bytes, yet nRoiCount includes it.
            if (!rois[i])
                continue;
            LibapiRoiRecord& entry = record.roiRecords[i];
            FillMatValues(entry.fMatValues, rois[i]->mMatrix);
            FillPoints(entry.fBox, rois[i]->mBoxConners);
            FillPoints(entry.fConners, rois[i]->mInnerConners2D);
            FillPoints(entry.fConners3D, rois[i]->mInnerConners3D);
        }
    });
    record.nRoiCount = static_cast<int32_t>(written);
}

void MsgBase::CallCallback(LibapiRecord* record)
{
    // Loaded once, so the null test and the call use the same pointer even if SetCallback runs in
    // between; the previous callback can therefore still be entered just after it was replaced.
    const LibapiCallback callback = pfnCallback.load();
    if (callback != nullptr)
        callback(record);
}

void MsgBase::SetUserPtr(void* ptr)
{
    pUser.store(ptr);
}

// The callback receives only the record, so the user pointer has to be fetched here.
void* MsgBase::GetUserPtr()
{
    return pUser.load();
}

/*
 * Gives measured plates the names of design items by comparing how both are laid out around a
 * reference. CalBimRegistration picks one design item and one plate as references and goes on only
 * if IsSizeMatch accepts the pair. CalBimAad and CalRoiAad then describe the others by angle and
 * distance from their own reference, and pairs that agree within the configured limits are
 * matched. It works on a copy of the plates, after CalData has stored their levelled points and
 * edge lengths, and writes back only names.
 */
#include "plugins/PluginCameraProcessing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>

#include "algorithm/Libapi2D3D.h"
#include "utils/Config.h"

namespace {

// Relative to the design length and exclusive: a design edge of 500 accepts 460 (0.08) but not 440
// (0.12).
constexpr float kSizeTolerance = 0.1f;
constexpr float kNearestStart = 10000000.0f;

std::string ItemName(const LibapiBimItem& item)
{
    // A name may fill the whole array without a terminator, so the search and the copy are both
    // bounded by its size.
    const char* end = static_cast<const char*>(std::memchr(item.szName, '\0', sizeof(item.szName)));
    return std::string(item.szName, end != nullptr ? end : item.szName + sizeof(item.szName));
}

// Dropping z loses nothing for the plates CalData has levelled, as their z is already 0.
cv::Point2f XY(const cv::Point3f& p)
{
    return cv::Point2f(p.x, p.y);
}

}  // namespace

// Every exit returns 0, so a run without a match still ends normally and shows it only in plate
// names left unchanged.
int PluginCameraProcessing::CalBimRegistration(const LibapiBimData& bimData,
                                               MeasureInfo* measureInfoPtr)
{
    if (bimData.count <= 0) {
        std::cout << "未传入有效的BIM数据 ： curMsg->count == 0" << std::endl;
        return 0;
    }
    if (measureInfoPtr == nullptr)
        return 0;
    const int count = std::min(bimData.count, LIBAPI_MAX_BIM_ITEMS);

    int refItem = -1;
    float best = kNearestStart;
    for (int i = 0; i < count; ++i) {
        const LibapiBimItem& item = bimData.items[i];
        const float d = CalPointsDistance(cv::Point2f(item.fX, item.fY), cv::Point2f(0.f, 0.f));
        if (d < best) {
            best = d;
            refItem = i;
        }
    }

    const std::vector<CSubRoi> rois = measureInfoPtr->CopySubRois();
    const MatPtr image = measureInfoPtr->GetHqImage();
    // Image y grows downward, so (0, rows) is the bottom-left corner, the counterpart of the
    // design origin used above. Without an image the top-left corner is used instead.
    const float rows = image ? static_cast<float>(image->rows) : 0.f;
    int refRoi = -1;
    best = kNearestStart;
    for (size_t i = 0; i < rois.size(); ++i) {
        const float d = CalPointsDistance(rois[i].mCenter2D, cv::Point2f(0.f, rows));
        if (d < best) {
            best = d;
            refRoi = static_cast<int>(i);
        }
    }
    // No plate, or positions too far off to pick a reference from.
    if (refItem < 0 || refRoi < 0)
        return 0;

    const LibapiBimItem& itemRef = bimData.items[refItem];
    const CSubRoi& roiRef = rois[refRoi];
    // Every other match is measured from this pair, so a wrong reference would shift them all; on
    // a size mismatch no plate is named.
    if (!IsSizeMatch(itemRef.fA, itemRef.fB, roiRef.mEdgeLengths)) {
        std::cout << "基准预埋件匹配失败， 未能成功生成BIM配准信息" << std::endl;
        return 0;
    }

    const Config* cfg = Config::Get();
    const float angleMax = cfg->bim_angle_offset_max;
    const float distMax = cfg->bin_dist_offset_max;
    // The item each plate matched first (-1: none) and how closely.
    std::vector<int> itemOf(rois.size(), -1);
    std::vector<float> missOf(rois.size(), 0.f);
    for (size_t j = 0; j < rois.size(); ++j) {
        if (static_cast<int>(j) == refRoi)
            continue;
        const Aad aadPic = CalRoiAad(roiRef, rois[j]);
        for (int k = 0; k < count; ++k) {
            if (k == refItem)
                continue;
            const Aad aadBim = CalBimAad(itemRef, bimData.items[k]);
            // The angles are added: a measured angle matches a design angle
            // of the opposite sign.
            const float angleOff = std::fabs(aadBim.first + aadPic.first);
            const float distOff = std::fabs(aadBim.second - aadPic.second);
            if (angleOff < angleMax && distOff < distMax) {
                itemOf[j] = k;
                // The larger share of its limit counts. With limits of 0.1 and 50, offsets of 0.02
                // and 30 give max(0.2, 0.6) = 0.6. The search stops at the first item within both
                // limits, even if a later one is closer.
                missOf[j] = std::max(angleOff / angleMax, distOff / distMax);
                break;
            }
        }
    }

    // A design item names one plate at most: the one it matches best, the
    // earlier one on a tie; the others keep their names.
    std::vector<std::string> names(rois.size());
    // Tells an unmatched plate from one matched to an item with an empty name.
    std::vector<bool> named(rois.size(), false);
    names[refRoi] = ItemName(itemRef);
    named[refRoi] = true;
    for (size_t j = 0; j < rois.size(); ++j) {
        if (itemOf[j] < 0)
            continue;
        bool best = true;
        for (size_t i = 0; i < rois.size() && best; ++i) {
            if (i == j || itemOf[i] != itemOf[j])
                continue;
            best = missOf[j] < missOf[i] || (missOf[j] == missOf[i] && j < i);
        }
        if (best) {
            names[j] = ItemName(bimData.items[itemOf[j]]);
            named[j] = true;
        }
    }

    for (size_t j = 0; j < rois.size(); ++j) {
        if (!named[j])
            continue;
        measureInfoPtr->UpdateSubRoi(static_cast<int>(j),
                                     [&](CSubRoi& roi) { roi.mName = names[j]; });
    }
    return 0;
}

// Either of two opposite edges may match: edges 0 and 2 against a, 1 and 3 against b. The sides
// are not swapped, so a 500 by 300 item rejects edges 300, 500, 300, 500.
bool PluginCameraProcessing::IsSizeMatch(float a, float b, std::vector<float> edgeLengths)
{
    if (edgeLengths.size() < 4)
        return false;
    const std::vector<float>& e = edgeLengths;
    const bool aMatch = std::fabs(a - e[0]) / a < kSizeTolerance ||
                        std::fabs(a - e[2]) / a < kSizeTolerance;
    const bool bMatch = std::fabs(b - e[1]) / b < kSizeTolerance ||
                        std::fabs(b - e[3]) / b < kSizeTolerance;
    return aMatch && bMatch;
}

// The reference axis runs along +x through A's centre. For A at (500, 500) with fA 500 and B at
// (0, 499), the axis goes from (0, 500) to (1000, 500), the angle is about -3.14 and the distance
// about 500.
PluginCameraProcessing::Aad PluginCameraProcessing::CalBimAad(const LibapiBimItem& A,
                                                              const LibapiBimItem& B)
{
    const float x = A.fX;
    const float y = A.fY;
    const float a = A.fA;
    const float angle = CalVectorsAngle(cv::Point2f(x - a, y), cv::Point2f(x + a, y),
                                        cv::Point2f(x, y), cv::Point2f(B.fX, B.fY));
    const float distance = CalPointsDistance(cv::Point2f(x, y), cv::Point2f(B.fX, B.fY));
    return Aad(angle, distance);
}

PluginCameraProcessing::Aad PluginCameraProcessing::CalRoiAad(const CSubRoi& A, const CSubRoi& B)
{
    // Only a plate with all four edge midpoints has a left-to-right axis.
    const cv::Point2f left = A.mEdgeMidpoints3D.size() >= 4 ? XY(A.mEdgeMidpoints3D[3]) : cv::Point2f();
    const cv::Point2f right = A.mEdgeMidpoints3D.size() >= 4 ? XY(A.mEdgeMidpoints3D[1]) : cv::Point2f();
    // With fewer than four midpoints both axis ends are (0, 0), and CalVectorsAngle returns 0 for
    // the zero-length axis.
    const float angle = CalVectorsAngle(left, right, XY(A.mCenter3D), XY(B.mCenter3D));
    const float distance = CalPointsDistance(XY(A.mCenter3D), XY(B.mCenter3D));
    return Aad(angle, distance);
}

int PluginCameraProcessing::MakeTestBimData()
{
    LibapiBimData objs;
    std::memset(&objs, 0, sizeof(objs));
    char name[10] = {};
    auto fill = [&name](LibapiBimItem& item, int32_t reserved, const char* text, float x,
                        float y) {
        std::memset(name, 0, sizeof(name));
        std::strncpy(name, text, sizeof(name) - 1);
        item.nReserved0 = reserved;
        std::memcpy(item.szName, name, sizeof(name));
        item.fX = x;
        item.fY = y;
        item.fA = 500.f;
        item.fB = 500.f;
    };
    fill(objs.items[0], 0, "0", 500.f, 500.f);
    fill(objs.items[1], 1, "1", 0.f, 499.f);
    fill(objs.items[2], 1, "1", 0.f, 499.f);
    (void)objs;
    return 0;
}

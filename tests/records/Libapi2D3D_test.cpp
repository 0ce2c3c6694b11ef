#include "algorithm/Libapi2D3D.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A plate whose every value tells its index, so a reader can tell a torn copy
// (fields from two different plates or two different moments) from a whole one.
CSubRoiPtr MakePlate(int index)
{
    auto roi = std::make_shared<CSubRoi>();
    const float v = static_cast<float>(index);
    roi->mMeasureId = index;
    roi->mId = index;
    roi->mSuccess = true;
    roi->mStatus = index;
    roi->mName = "plate" + std::to_string(index);
    roi->mRoiOrigin = {v, v};
    for (int j = 0; j < 4; ++j) {
        roi->mBoxConners.emplace_back(v, v);
        roi->mInnerConners2D.emplace_back(v, v);
        roi->mInnerConners3D.emplace_back(v, v, v);
        roi->mEdgeMidpoints2D.emplace_back(v, v);
        roi->mEdgeMidpoints3D.emplace_back(v, v, v);
        roi->mEdgeLengths.push_back(v);
    }
    roi->mLidarPoints2D.assign(3, cv::Point2f(v, v));
    roi->mLidarPoints3D.assign(3, cv::Point3f(v, v, v));
    roi->mCenter2D = {v, v};
    roi->mCenter3D = {v, v, v};
    return roi;
}

void ExpectRunDataCleared(const CSubRoi& roi)
{
    EXPECT_EQ(roi.mId, -1);
    EXPECT_EQ(roi.mMeasureId, -1);
    EXPECT_TRUE(roi.mName.empty());
    EXPECT_EQ(roi.mRoiOrigin, cv::Point2f(0, 0));
    EXPECT_TRUE(roi.mBoxConners.empty());
    EXPECT_TRUE(roi.mInnerConners2D.empty());
    EXPECT_TRUE(roi.mInnerConners3D.empty());
    EXPECT_TRUE(roi.mLidarPoints2D.empty());
    EXPECT_TRUE(roi.mLidarPoints3D.empty());
    EXPECT_TRUE(roi.mEdgeMidpoints2D.empty());
    EXPECT_TRUE(roi.mEdgeMidpoints3D.empty());
    EXPECT_EQ(roi.mCenter2D, cv::Point2f(0, 0));
    EXPECT_EQ(roi.mCenter3D, cv::Point3f(0, 0, 0));
    EXPECT_TRUE(roi.mEdgeLengths.empty());
}

// Needs a process of its own (FRESH in CMakeLists.txt): the store exists once per process.
TEST(MeasureInfoLifecycle, NoInstanceBeforeInit)
{
    EXPECT_EQ(MeasureInfo::Get(), nullptr);
    EXPECT_EQ(MeasureInfo::Reset(), nullptr);
    EXPECT_EQ(MeasureInfo::Get(), nullptr) << "Reset must not create the store";
}

TEST(MeasureInfoLifecycle, InitTwiceKeepsInstanceAndImagesAndReplacesValues)
{
    MeasureInfo* first = MeasureInfo::Init(7, "host");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MeasureInfo::Get(), first);
    EXPECT_EQ(first->GetInitValue(), 7);
    EXPECT_EQ(first->GetInitText(), "host");

    auto hq = std::make_shared<cv::Mat>(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
    auto proj = std::make_shared<cv::Mat>(2, 2, CV_32FC3);
    first->SetHqImage(hq);
    first->SetProjectionImage(proj);
    first->AddSubRoi(MakePlate(0));

    MeasureInfo* second = MeasureInfo::Init(1, "test");
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->GetSubRoiCount(), 0);
    EXPECT_EQ(second->GetInitValue(), 1);
    EXPECT_EQ(second->GetInitText(), "test");
    EXPECT_EQ(second->GetHqImage(), hq) << "the capture reuses the same buffer";
    EXPECT_EQ(second->GetProjectionImage(), proj);
}

TEST(MeasureInfoLifecycle, ResetClearsRunStateButKeepsImages)
{
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    auto hq = std::make_shared<cv::Mat>(3, 3, CV_8UC3);
    info->SetHqImage(hq);
    info->AddSubRoi(MakePlate(0));
    info->AddSubRoi(MakePlate(1));

    EXPECT_EQ(MeasureInfo::Reset(), info);
    EXPECT_TRUE(info->GetSubRois().empty());
    EXPECT_EQ(info->GetInitValue(), -1);
    EXPECT_EQ(info->GetInitText(), "");
    EXPECT_EQ(info->GetHqImage(), hq);
}

TEST(MeasureInfoLifecycle, HeldRecordLosesRunDataButKeepsFlagsAndMatrix)
{
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    CSubRoiPtr held = MakePlate(5);
    held->mSuccess = true;
    held->mStatus = -3;
    held->mMatrix = cv::Mat::eye(3, 3, CV_32F);
    info->AddSubRoi(held);

    MeasureInfo::Reset();
    ExpectRunDataCleared(*held);
    EXPECT_TRUE(held->mSuccess);
    EXPECT_EQ(held->mStatus, -3);
    EXPECT_EQ(held->mMatrix.rows, 3);
    EXPECT_EQ(held.use_count(), 1) << "the store dropped its pointer";
}

TEST(CSubRoiTest, ConstructorsGiveTheEmptyRecord)
{
    const CSubRoi plain;
    EXPECT_FALSE(plain.mSuccess);
    EXPECT_EQ(plain.mStatus, -1);
    EXPECT_TRUE(plain.mName.empty());
    EXPECT_EQ(plain.mRoiOrigin, cv::Point2f(0, 0));
    EXPECT_EQ(plain.mCenter3D, cv::Point3f(0, 0, 0));
    EXPECT_TRUE(plain.mBoxConners.empty());
    EXPECT_TRUE(plain.mMatrix.empty()) << "the host records copy none of its elements";

    const CSubRoi named(3, 4, "P-1");
    EXPECT_EQ(named.mMeasureId, 3);
    EXPECT_EQ(named.mId, 4);
    EXPECT_EQ(named.mName, "P-1");
    EXPECT_EQ(named.mStatus, -1);
    EXPECT_FALSE(named.mSuccess);
}

TEST(MeasureInfoPlates, GetAllConnersKeepsPositionsOfFailedPlates)
{
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    EXPECT_TRUE(info->GetAllConners().empty());

    info->AddSubRoi(MakePlate(0));
    info->AddSubRoi(std::make_shared<CSubRoi>());  // corner search failed
    info->AddSubRoi(MakePlate(2));

    const auto conners = info->GetAllConners();
    ASSERT_EQ(conners.size(), 3u);
    EXPECT_EQ(conners[0].size(), 4u);
    EXPECT_TRUE(conners[1].empty());
    ASSERT_EQ(conners[2].size(), 4u);
    EXPECT_EQ(conners[2][3], cv::Point2f(2, 2));

    // A copy: changing the store afterwards leaves it alone.
    info->UpdateSubRoi(0, [](CSubRoi& r) { r.mInnerConners2D.clear(); });
    EXPECT_EQ(conners[0].size(), 4u);
}

TEST(MeasureInfoPlates, LookupOutsideTheListGivesNothing)
{
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    info->AddSubRoi(MakePlate(0));
    info->AddSubRoi(MakePlate(1));

    for (const int index : {-1, 2, 3, 1 << 30}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(info->GetSubRoi(index), nullptr);
        bool called = false;
        EXPECT_FALSE(info->UpdateSubRoi(index, [&](CSubRoi&) { called = true; }));
        EXPECT_FALSE(info->ReadSubRoi(index, [&](const CSubRoi&) { called = true; }));
        EXPECT_FALSE(called);
    }
    ASSERT_NE(info->GetSubRoi(1), nullptr);
    EXPECT_EQ(info->GetSubRoi(1)->mName, "plate1");

    // A worker whose run was reset under it finds no plate at its old index.
    MeasureInfo::Reset();
    EXPECT_EQ(info->GetSubRoi(0), nullptr);
    EXPECT_FALSE(info->UpdateSubRoi(0, [](CSubRoi& r) { r.mSuccess = true; }));
}

TEST(MeasureInfoPlates, UpdateWritesTheLivePlateAndMayUseOtherAccessors)
{
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    auto hq = std::make_shared<cv::Mat>(2, 2, CV_8UC3);
    info->SetHqImage(hq);
    info->AddSubRoi(std::make_shared<CSubRoi>());

    // Nested use of the store from inside the lock must not deadlock.
    EXPECT_TRUE(info->UpdateSubRoi(0, [&](CSubRoi& r) {
        r.mSuccess = info->GetHqImage() == hq;
        r.mName = info->GetInitText();
    }));
    const std::vector<CSubRoi> copies = info->CopySubRois();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].mSuccess);
    EXPECT_EQ(copies[0].mName, "test");

    const size_t n = info->WithSubRois([](CSubRoiList& list) {
        list.push_back(std::make_shared<CSubRoi>());
        return list.size();
    });
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(info->GetSubRoiCount(), 2);
}

// Host threads copy plates, corners and the image while the pipeline appends,
// writes plates, swaps images and resets. Every copy must be whole: all of a
// plate's values come from one plate at one moment.
TEST(MeasureInfoConcurrency, HostReadsDuringAppendsWritesAndResets)
{
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};

    auto checkWhole = [&](const CSubRoi& r) {
        if (r.mName.empty())
            return;  // cleared by a reset: all run data is gone together
        const float v = static_cast<float>(r.mId);
        bool ok = r.mName == "plate" + std::to_string(r.mId) && r.mCenter2D.x == v &&
                  r.mCenter3D.z == v && r.mInnerConners2D.size() == 4 &&
                  r.mEdgeLengths.size() == 4;
        for (const auto& p : r.mInnerConners3D)
            ok = ok && p.z == v;
        if (!ok)
            ++torn;
    };

    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                if (t == 0) {
                    for (const CSubRoi& r : info->CopySubRois())
                        checkWhole(r);
                } else if (t == 1) {
                    for (const auto& c : info->GetAllConners())
                        if (!c.empty() && c.size() != 4)
                            ++torn;
                    const MatPtr img = info->GetHqImage();
                    if (img && img->empty())
                        ++torn;
                } else {
                    const int n = info->GetSubRoiCount();
                    for (int i = 0; i <= n; ++i)
                        info->ReadSubRoi(i, checkWhole);
                }
                ++reads;
            }
        });
    }

    for (int round = 0; round < 200; ++round) {
        MeasureInfo::Init(1, "test");
        info->SetHqImage(std::make_shared<cv::Mat>(8, 8, CV_8UC3, cv::Scalar::all(round)));
        for (int i = 0; i < 8; ++i)
            info->AddSubRoi(MakePlate(i));
        for (int i = 0; i < 8; ++i) {
            // The value is computed outside, stored inside the lock.
            const CSubRoiPtr fresh = MakePlate(i + 100);
            info->UpdateSubRoi(i, [&](CSubRoi& r) { r = *fresh; });
        }
        info->SetProjectionImage(round % 2 ? std::make_shared<cv::Mat>(2, 2, CV_32FC3) : MatPtr());
        MeasureInfo::Reset();
    }
    while (reads.load() < 30)
        std::this_thread::yield();
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace

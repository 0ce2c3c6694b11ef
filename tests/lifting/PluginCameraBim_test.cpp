#include "plugins/PluginCameraProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>

#include "algorithm/Libapi2D3D.h"
#include "utils/Config.h"

namespace {

using P = PluginCameraProcessing;

// The working directory's config.ini sets these.
constexpr float kAngleMax = 0.1f;
constexpr float kDistMax = 100.f;

LibapiBimItem Item(const char* name, float x, float y, float a = 600.f, float b = 400.f)
{
    LibapiBimItem item;
    std::memset(&item, 0, sizeof(item));
    std::strncpy(item.szName, name, sizeof(item.szName) - 1);
    item.fX = x;
    item.fY = y;
    item.fA = a;
    item.fB = b;
    return item;
}

LibapiBimData Table(const std::vector<LibapiBimItem>& items)
{
    LibapiBimData data;
    std::memset(&data, 0, sizeof(data));
    data.count = static_cast<int32_t>(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        data.items[i] = items[i];
    return data;
}

// A levelled plate: centre (x, y) in the plane, its left-to-right axis along
// x, and where its centre lies in the image.
CSubRoi Plate(float x, float y, cv::Point2f center2D, std::vector<float> edges = {600, 400, 600, 400})
{
    CSubRoi roi;
    roi.mSuccess = true;
    roi.mName = "test";
    roi.mCenter2D = center2D;
    roi.mCenter3D = cv::Point3f(x, y, 0.f);
    roi.mEdgeMidpoints3D = {{x, y - 200, 0}, {x + 300, y, 0}, {x, y + 200, 0}, {x - 300, y, 0}};
    roi.mEdgeLengths = std::move(edges);
    return roi;
}

// The image is 1000 rows high, so plates near (0, 1000) are the reference.
const cv::Point2f kNearLowerLeft(10.f, 990.f);
const cv::Point2f kElsewhere(500.f, 300.f);

class Registration : public testing::Test {
protected:
    void SetUp() override
    {
        info = MeasureInfo::Init(1, "test");
        info->SetHqImage(std::make_shared<cv::Mat>(1000, 20, CV_8UC1));
    }

    void Add(const CSubRoi& roi) { info->AddSubRoi(std::make_shared<CSubRoi>(roi)); }

    std::vector<std::string> Register(const LibapiBimData& table)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(P::CalBimRegistration(table, info), 0);
        console = testing::internal::GetCapturedStdout();
        std::vector<std::string> names;
        for (const CSubRoi& roi : info->CopySubRois())
            names.push_back(roi.mName);
        return names;
    }

    MeasureInfo* info = nullptr;
    std::string console;
};

using Names = std::vector<std::string>;

TEST(RegistrationConfig, ToleranceSettingsAreLoaded)
{
    EXPECT_EQ(Config::Get()->bim_angle_offset_max, kAngleMax);
    EXPECT_EQ(Config::Get()->bin_dist_offset_max, kDistMax);
}

TEST(IsSizeMatch, TenPercentOnEitherOppositeEdge)
{
    struct Case {
        float a, b;
        std::vector<float> edges;
        bool match;
    };
    const Case cases[] = {
        {100, 50, {109.9f, 50, 100, 50}, true},    // 0.099
        {100, 50, {110, 50, 111, 50}, false},      // 0.10 and 0.11 on a
        {100, 50, {110, 50, 90, 50}, false},       // exactly 10% is out
        {100, 50, {200, 50, 95, 50}, true},        // a on edge 2
        {100, 50, {100, 60, 100, 54.9f}, true},    // b on edge 3
        {100, 50, {100, 56, 100, 44}, false},      // b 12% off on both
        {100, 50, {50, 100, 50, 100}, false},      // a and b swapped
        {100, 50, {100, 50, 100}, false},          // the plate failed before its lengths
        {100, 50, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(P::IsSizeMatch(c.a, c.b, c.edges), c.match)
            << c.a << " " << c.b << " edges " << c.edges.size();
}

TEST_F(Registration, EmptyTableLeavesTheNames)
{
    Add(Plate(0, 0, kNearLowerLeft));
    for (int count : {0, -3}) {
        LibapiBimData table = Table({Item("A", 0, 0)});
        table.count = count;
        EXPECT_EQ(Register(table), (Names{"test"}));
        EXPECT_EQ(console, "未传入有效的BIM数据 ： curMsg->count == 0\n");
    }
}

// Design positions mirror the measured ones in y: the angle test adds the
// two angles, so a design angle matches the measured one of opposite sign.
TEST_F(Registration, NamesFollowTheLayoutAroundTheReferences)
{
    // Offsets from the reference plate (3000, 3000): B (2000, 2000),
    // C (3000, 1500), D (1200, 1700), and one plate no design plate has.
    Add(Plate(5000, 5000, kElsewhere));
    Add(Plate(6000, 4500, kElsewhere));
    Add(Plate(3000, 3000, kNearLowerLeft));
    Add(Plate(4200, 4700, kElsewhere));
    Add(Plate(3000, 9000, kElsewhere));
    // Design reference A (10, -5), the others at A + (dx, -dy), a little off.
    const LibapiBimData table = Table({
        Item("C", 10 + 3000 + 15, -5 - 1500 + 40),
        Item("A", 10, -5),
        Item("B", 10 + 2000 + 10, -5 - 2000 + 8),
        Item("D", 10 + 1200 + 10, -5 - 1700 - 12),
        Item("far", 20000, 0),
    });
    EXPECT_EQ(Register(table), (Names{"B", "C", "A", "D", "test"}));
}

TEST_F(Registration, OneItemNamesOnlyTheReference)
{
    Add(Plate(1000, 0, kElsewhere));
    Add(Plate(0, 0, kNearLowerLeft));
    EXPECT_EQ(Register(Table({Item("only", 0, 0)})), (Names{"test", "only"}));
}

TEST_F(Registration, TiesGoToTheLowerIndex)
{
    // Items 1 and 2 lie 500 from (0, 0); plates 0 and 1 lie equally far from
    // the lower-left image corner.
    Add(Plate(0, 0, {30.f, 960.f}));
    Add(Plate(0, 0, {40.f, 970.f}));
    Add(Plate(0, 0, {50.f, 500.f}));
    const LibapiBimData table =
        Table({Item("far", 900, 900), Item("first", 300, 400), Item("second", 400, 300)});
    // Plate 1 and 2 sit on the reference plate's centre; item "far" and
    // "second" are too far from "first" to match them.
    EXPECT_EQ(Register(table), (Names{"first", "test", "test"}));
}

TEST_F(Registration, SizeMismatchOrFailedReferenceNamesNothing)
{
    struct Case {
        const char* name;
        std::vector<float> edges;
    };
    const Case cases[] = {
        {"edge 0 and 2 too long", {700, 400, 700, 400}},
        {"reference failed before its lengths", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Add(Plate(0, 0, kNearLowerLeft, c.edges));
        Add(Plate(1000, 0, kElsewhere));
        EXPECT_EQ(Register(Table({Item("A", 0, 0), Item("B", 1000, 0)})), (Names{"test", "test"}));
        EXPECT_EQ(console, "基准预埋件匹配失败， 未能成功生成BIM配准信息\n");
    }
}

TEST_F(Registration, MoreItemsThanPlatesFirstMatchingItemWins)
{
    Add(Plate(0, 0, kNearLowerLeft));
    Add(Plate(1000, 0, kElsewhere));
    // Items 1 and 2 both match plate 1; 1 comes first. Item 3 has no plate.
    const LibapiBimData table = Table({Item("A", 0, 0), Item("B1", 1000, 0),
                                       Item("B2", 1010, 0), Item("spare", 0, 3000)});
    EXPECT_EQ(Register(table), (Names{"A", "B1"}));
}

TEST_F(Registration, UnsuccessfulPlatesTakePartAtTheOrigin)
{
    Add(Plate(300, 0, kNearLowerLeft));
    CSubRoi failed;
    failed.mName = "test";
    failed.mCenter2D = kElsewhere;
    Add(failed);
    // From the reference, the origin lies at angle -pi; a design plate just
    // above the reference's left matches it (the sum is about -0.003).
    EXPECT_EQ(Register(Table({Item("A", 0, 0), Item("origin", -300, 1)})), (Names{"A", "origin"}));
}

TEST_F(Registration, DistanceBoundIsStrict)
{
    // Design plate 1000 from A at 3-4-5 angle; measured 1100 (out) or 1090.
    for (const auto& [x, y, name] : {std::make_tuple(660.f, -880.f, "test"),
                                     std::make_tuple(654.f, -872.f, "B")}) {
        SetUp();
        Add(Plate(0, 0, kNearLowerLeft));
        Add(Plate(x, y, kElsewhere));
        EXPECT_EQ(Register(Table({Item("A", 0, 0), Item("B", 600, 800)})), (Names{"A", name}));
    }
}

TEST_F(Registration, AngleBoundIsStrict)
{
    // Find a layout whose angle sum is exactly the bound, and one just inside.
    // The sum can only land on the float bound when both angles are small
    // enough to carry its last bits: design angle ~0.13, measured ~-0.03.
    const LibapiBimItem a = Item("A", 0, 0);
    const CSubRoi ref = Plate(0, 0, kNearLowerLeft);
    float atBound[2] = {0, 0};   // design y, measured y
    bool found = false;
    for (int i = 0; i < 5000 && !found; ++i) {
        const float by = 130.f + 0.003f * i;
        const float bimAngle = P::CalBimAad(a, Item("B", 1000, by)).first;
        const float dy0 = -1000.f * std::tan(bimAngle - kAngleMax);
        for (int j = -20; j <= 20 && !found; ++j) {
            const float dy = dy0 + 0.002f * j;
            const float picAngle = P::CalRoiAad(ref, Plate(1000, dy, kElsewhere)).first;
            if (std::fabs(bimAngle + picAngle) == kAngleMax) {
                atBound[0] = by;
                atBound[1] = dy;
                found = true;
            }
        }
    }
    ASSERT_TRUE(found);
    const float inside = atBound[1] - 1.f;   // a larger measured angle, sum below the bound
    ASSERT_LT(std::fabs(P::CalBimAad(a, Item("B", 1000, atBound[0])).first +
                        P::CalRoiAad(ref, Plate(1000, inside, kElsewhere)).first),
              kAngleMax);
    for (const auto& [dy, name] : {std::make_pair(atBound[1], "test"), std::make_pair(inside, "B")}) {
        SetUp();
        Add(ref);
        Add(Plate(1000, dy, kElsewhere));
        EXPECT_EQ(Register(Table({a, Item("B", 1000, atBound[0])})), (Names{"A", name}));
    }
}

// Loose tolerances for the cases below; the settings are put back after.
class LooseTolerances {
public:
    LooseTolerances(float angleMax, float distMax)
        : cfg_(const_cast<Config&>(*Config::Get())), angle_(cfg_.bim_angle_offset_max),
          dist_(cfg_.bin_dist_offset_max)
    {
        cfg_.bim_angle_offset_max = angleMax;
        cfg_.bin_dist_offset_max = distMax;
    }
    ~LooseTolerances()
    {
        cfg_.bim_angle_offset_max = angle_;
        cfg_.bin_dist_offset_max = dist_;
    }
    LooseTolerances(const LooseTolerances&) = delete;
    LooseTolerances& operator=(const LooseTolerances&) = delete;

private:
    Config& cfg_;
    float angle_;
    float dist_;
};

// With tolerances of 1 rad and 1200 several plates match one design item:
// each item names the plate it matches best (the larger of the angle and the
// distance offset as a share of its tolerance), the earlier plate on a tie;
// the others keep "test". The reference plate (0, 0) is listed first.
TEST_F(Registration, EachDesignItemNamesOnePlateAtMost)
{
    const LooseTolerances loose(1.0f, 1200.f);
    struct Case {
        const char* name;
        std::vector<cv::Point2f> others;  // centres of the plates after the reference
        std::vector<LibapiBimItem> items;  // after the reference item A (0, 0)
        Names names;
    };
    const std::vector<Case> cases = {
        {"the closer plate keeps the item, listed first or second",
         {{1300, 0}, {1000, 50}}, {Item("B", 1000, 0)}, {"A", "test", "B"}},
        {"closer by the angle alone", {{1000, 400}, {1000, -60}}, {Item("B", 1000, 0)}, {"A", "test", "B"}},
        {"a tie goes to the earlier plate", {{1000, 50}, {1000, -50}}, {Item("B", 1000, 0)}, {"A", "B", "test"}},
        {"one item each", {{1000, 0}, {0, 1000}}, {Item("B", 1000, 0), Item("C", 0, -1000)}, {"A", "B", "C"}},
        {"the loser does not go on to a later item", {{1100, 0}, {1000, 30}},
         {Item("B", 1000, 0), Item("D", 1150, 0)}, {"A", "test", "B"}},
        {"three plates on one item", {{900, 0}, {1000, 10}, {1150, 0}}, {Item("B", 1000, 0)},
         {"A", "test", "B", "test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Add(Plate(0, 0, kNearLowerLeft));
        for (const cv::Point2f& p : c.others)
            Add(Plate(p.x, p.y, kElsewhere));
        std::vector<LibapiBimItem> items = {Item("A", 0, 0)};
        items.insert(items.end(), c.items.begin(), c.items.end());
        EXPECT_EQ(Register(Table(items)), c.names);
    }
}

TEST(RegistrationTestData, MakeTestBimDataHasNoEffect)
{
    EXPECT_EQ(P::MakeTestBimData(), 0);
}

}  // namespace

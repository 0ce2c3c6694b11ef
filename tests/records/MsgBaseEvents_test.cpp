#include "plugins/MsgBase.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "algorithm/Libapi2D3D.h"

namespace {

// ---- capture of what the host receives ----

std::mutex g_mutex;
std::vector<std::unique_ptr<LibapiRecord>> g_records;
std::vector<const LibapiRecord*> g_addresses;

void CaptureCallback(LibapiRecord* record)
{
    auto copy = std::make_unique<LibapiRecord>();
    std::memcpy(copy.get(), record, sizeof(LibapiRecord));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.push_back(std::move(copy));
    g_addresses.push_back(record);
}

const unsigned char* Bytes(const void* p)
{
    return static_cast<const unsigned char*>(p);
}

template <class T>
T ReadAt(const void* base, size_t offset)
{
    T value;
    std::memcpy(&value, Bytes(base) + offset, sizeof(T));
    return value;
}

std::string TextAt(const void* base, size_t offset)
{
    return std::string(reinterpret_cast<const char*>(Bytes(base) + offset));
}

// Offsets of the plate entry and of the record head as the host reads them.
constexpr size_t kRoiRecordsAt = 1040;
constexpr size_t kRoiSize = 584;

const unsigned char* Entry(const LibapiRecord& r, size_t i)
{
    return Bytes(&r) + kRoiRecordsAt + i * kRoiSize;
}

// The float arrays of a plate entry: offset and element count.
struct FloatField {
    const char* name;
    int id;
    size_t offset;
    int count;
};
const FloatField kFloatFields[] = {
    {"fBox", 1, 276, 8},        {"fConners", 2, 308, 8},    {"fConners3D", 3, 340, 12},
    {"fMidPoints", 4, 468, 8},  {"fMidPoints3D", 5, 500, 12}, {"fCenter", 6, 548, 2},
    {"fCenter3D", 7, 556, 3},   {"fEdgeLengths", 8, 568, 4}, {"fMatValues", 9, 432, 9},
};

// Distinct value for plate i, field id, element k: a mixed-up copy shows.
float Val(int plate, int id, int k)
{
    return static_cast<float>(plate * 1000 + id * 100 + k + 1);
}

std::vector<cv::Point2f> Points2(int plate, int id)
{
    std::vector<cv::Point2f> p;
    for (int j = 0; j < 4; ++j)
        p.emplace_back(Val(plate, id, 2 * j), Val(plate, id, 2 * j + 1));
    return p;
}

std::vector<cv::Point3f> Points3(int plate, int id)
{
    std::vector<cv::Point3f> p;
    for (int j = 0; j < 4; ++j)
        p.emplace_back(Val(plate, id, 3 * j), Val(plate, id, 3 * j + 1), Val(plate, id, 3 * j + 2));
    return p;
}

// What the stages have written by the time of each result record.
enum Stage { kDetected, kCornersFound, kFinal };

void FillPlate(CSubRoi& r, int plate, Stage stage, bool cornersFound)
{
    r.mBoxConners = Points2(plate, 1);
    if (stage == kDetected || !cornersFound)
        return;
    r.mSuccess = true;
    r.mName = "plate" + std::to_string(plate);
    r.mInnerConners2D = Points2(plate, 2);
    r.mEdgeMidpoints2D = Points2(plate, 4);
    r.mCenter2D = {Val(plate, 6, 0), Val(plate, 6, 1)};
    if (stage == kCornersFound)
        return;
    r.mInnerConners3D = Points3(plate, 3);
    r.mEdgeMidpoints3D = Points3(plate, 5);
    r.mCenter3D = {Val(plate, 7, 0), Val(plate, 7, 1), Val(plate, 7, 2)};
    for (int k = 0; k < 4; ++k)
        r.mEdgeLengths.push_back(Val(plate, 8, k));
}

class MsgBaseEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_records.clear();
        g_addresses.clear();
        MsgBase::SetCallback(CaptureCallback);
    }
    void TearDown() override { MsgBase::SetCallback(nullptr); }

    static const LibapiRecord& Only()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_records.size(), 1u);
        static LibapiRecord empty{};
        return g_records.empty() ? empty : *g_records.back();
    }
};

// Every byte outside [from, to) ranges must be zero.
void ExpectZeroOutside(const unsigned char* base, size_t size,
                       const std::vector<std::pair<size_t, size_t>>& filled)
{
    size_t nonzero = 0;
    size_t first = size;
    for (size_t b = 0; b < size; ++b) {
        bool inside = false;
        for (const auto& f : filled)
            inside = inside || (b >= f.first && b < f.second);
        if (!inside && base[b] != 0) {
            ++nonzero;
            first = std::min(first, b);
        }
    }
    EXPECT_EQ(nonzero, 0u) << "first stray byte at offset " << first;
}

// Needs a process of its own (FRESH in CMakeLists.txt): it runs before any store exists.
TEST_F(MsgBaseEventsTest, ResultRecordWithoutStoreIsEmpty)
{
    ASSERT_EQ(MeasureInfo::Get(), nullptr);
    MsgBase::SendRoiRecord(1006, MsgBase::GetEventText(1006));
    const LibapiRecord& r = Only();
    EXPECT_EQ(ReadAt<uint8_t>(&r, 260), 1);
    EXPECT_EQ(ReadAt<int32_t>(&r, 1036), 0);
}

TEST(MsgBaseEventText, EveryCodeHasItsText)
{
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "success"},
        {1001, "开始采集数据"},
        {1002, "采集数据已完成"},
        {1005, "开始识别预埋件"},
        {1006, "识别预埋件已完成"},
        {1007, "开始检测角点"},
        {1008, "检测角点已完成"},
        {1009, "开始计算角点3D数据"},
        {1010, "角点3D数据计算已完成"},
        {1011, "开始计算预埋件数据"},
        {1012, "计算预埋件数据已完成"},
        {1003, "未定义事件"},
        {1004, "未定义事件"},
        {1013, "未定义事件"},
        {1, "未定义事件"},
        {-1, "未定义事件"},
        {-555, "未定义事件"},
        {INT32_MIN, "未定义事件"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MsgBase::GetEventText(c.code), c.text) << c.code;
}

TEST_F(MsgBaseEventsTest, EventCarriesCodeAndTextAndNothingElse)
{
    for (const int32_t code : {1001, 1003, -1983}) {
        SCOPED_TRACE(code);
        SetUp();
        const std::string text = MsgBase::GetEventText(code);
        MsgBase::SendEvent(code, text);
        const LibapiRecord& r = Only();
        EXPECT_EQ(ReadAt<int32_t>(&r, 0), code);
        EXPECT_EQ(TextAt(&r, 4), text);
        EXPECT_EQ(ReadAt<uint8_t>(&r, 260), 0);
        EXPECT_EQ(ReadAt<int32_t>(&r, 1036), 0);
        ExpectZeroOutside(Bytes(&r), sizeof(LibapiRecord), {{0, 4}, {4, 4 + text.size()}});
    }
}

TEST_F(MsgBaseEventsTest, TextsAndNamesAreCutAt255Bytes)
{
    const std::string longText(300, 'T');
    MsgBase::SendEvent(-7, longText);
    {
        const LibapiRecord& r = Only();
        EXPECT_EQ(TextAt(&r, 4), std::string(255, 'T'));
        EXPECT_EQ(ReadAt<char>(&r, 4 + 255), '\0');
        EXPECT_EQ(ReadAt<uint8_t>(&r, 260), 0) << "the text spilled into bRoiData";
    }

    SetUp();
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    auto roi = std::make_shared<CSubRoi>();
    roi->mName = std::string(256, 'N');  // fills the field with no room for a terminator
    info->AddSubRoi(roi);
    MsgBase::SendRoiRecord(1012, longText);
    const LibapiRecord& r = Only();
    EXPECT_EQ(TextAt(Entry(r, 0), 8), std::string(255, 'N'));
    EXPECT_EQ(ReadAt<uint8_t>(Entry(r, 0), 264), 0) << "the name spilled into bSuccess";
    MeasureInfo::Reset();
}

TEST_F(MsgBaseEventsTest, EmptyPlateListGivesEmptyResultRecord)
{
    MeasureInfo::Init(1, "test");
    testing::internal::CaptureStdout();
    MsgBase::SendRoiRecord(1006, MsgBase::GetEventText(1006));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[INFO]:\t 检测到的roi数量为：0\n"), std::string::npos) << out;

    const LibapiRecord& r = Only();
    EXPECT_EQ(ReadAt<int32_t>(&r, 0), 1006);
    EXPECT_EQ(ReadAt<uint8_t>(&r, 260), 1);
    EXPECT_EQ(ReadAt<int32_t>(&r, 1036), 0);
    const std::string text = MsgBase::GetEventText(1006);
    ExpectZeroOutside(Bytes(&r), sizeof(LibapiRecord), {{0, 4}, {4, 4 + text.size()}, {260, 261}});
}

// Each result record holds what the stages have written so far, at the byte
// offsets the host reads, with every other byte zero.
TEST_F(MsgBaseEventsTest, ResultRecordsHoldEachStageAtItsOffsets)
{
    const struct {
        int32_t code;
        Stage stage;
        std::vector<int> fields;  // ids of kFloatFields expected filled
        bool names;
    } stages[] = {
        {1006, kDetected, {1}, false},
        {1008, kCornersFound, {1, 2, 4, 6}, true},
        {1012, kFinal, {1, 2, 3, 4, 5, 6, 7, 8}, true},
    };
    constexpr int kPlates = 3;
    constexpr int kFailedPlate = 1;

    for (const auto& s : stages) {
        SCOPED_TRACE(s.code);
        SetUp();
        MeasureInfo* info = MeasureInfo::Init(1, "test");
        for (int i = 0; i < kPlates; ++i) {
            auto roi = std::make_shared<CSubRoi>();
            FillPlate(*roi, i, s.stage, i != kFailedPlate);
            info->AddSubRoi(roi);
        }
        testing::internal::CaptureStdout();
        MsgBase::SendRoiRecord(s.code, MsgBase::GetEventText(s.code));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("检测到的roi数量为：3\n"),
                  std::string::npos);

        const LibapiRecord& r = Only();
        EXPECT_EQ(ReadAt<int32_t>(&r, 0), s.code);
        EXPECT_EQ(ReadAt<uint8_t>(&r, 260), 1);
        ASSERT_EQ(ReadAt<int32_t>(&r, 1036), kPlates);
        const std::string text = MsgBase::GetEventText(s.code);
        ExpectZeroOutside(Bytes(&r), kRoiRecordsAt,
                          {{0, 4}, {4, 4 + text.size()}, {260, 261}, {1036, 1040}});

        for (int i = 0; i < LIBAPI_MAX_ROI_RECORDS; ++i) {
            const unsigned char* e = Entry(r, static_cast<size_t>(i));
            if (i >= kPlates) {
                ExpectZeroOutside(e, kRoiSize, {});
                continue;
            }
            SCOPED_TRACE(i);
            const bool found = s.stage != kDetected && i != kFailedPlate;
            const std::string name = s.names && found ? "plate" + std::to_string(i) : "";
            EXPECT_EQ(TextAt(e, 8), name);
            EXPECT_EQ(ReadAt<uint8_t>(e, 264), found ? 1 : 0);

            std::vector<std::pair<size_t, size_t>> filled = {{8, 8 + name.size()}, {264, 265}};
            for (const FloatField& f : kFloatFields) {
                bool expected = false;
                for (const int id : s.fields)
                    expected = expected || id == f.id;
                expected = expected && (f.id == 1 || found);
                for (int k = 0; k < f.count; ++k) {
                    const float want = expected ? Val(i, f.id, k) : 0.f;
                    EXPECT_EQ(ReadAt<float>(e, f.offset + 4 * k), want) << f.name << "[" << k << "]";
                }
                if (expected)
                    filled.emplace_back(f.offset, f.offset + 4 * f.count);
            }
            ExpectZeroOutside(e, kRoiSize, filled);
        }
        MeasureInfo::Reset();
    }
}

TEST_F(MsgBaseEventsTest, MatrixValuesAreBoundedAndConverted)
{
    cv::Mat wide(1, 12, CV_32F);
    for (int k = 0; k < 12; ++k)
        wide.at<float>(0, k) = static_cast<float>(k + 1);
    cv::Mat square = (cv::Mat_<double>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9);
    cv::Mat big(10, 10, CV_32F, cv::Scalar(5));
    cv::Mat strided = big(cv::Rect(2, 2, 2, 2));  // not continuous

    const struct {
        const char* name;
        cv::Mat mat;
        std::vector<float> want;
    } cases[] = {
        {"empty", cv::Mat(), {}},
        {"1x12 float", wide, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"3x3 double", square, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"2x2 view", strided, {5, 5, 5, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        MeasureInfo* info = MeasureInfo::Init(1, "test");
        auto roi = std::make_shared<CSubRoi>();
        roi->mMatrix = c.mat;
        info->AddSubRoi(roi);
        MsgBase::SendRoiRecord(1012, "x");
        const unsigned char* e = Entry(Only(), 0);
        for (size_t k = 0; k < 9; ++k)
            EXPECT_EQ(ReadAt<float>(e, 432 + 4 * k), k < c.want.size() ? c.want[k] : 0.f) << k;
        EXPECT_EQ(ReadAt<float>(e, 468), 0.f) << "spilled into fMidPoints";
        MeasureInfo::Reset();
    }
}

TEST_F(MsgBaseEventsTest, MoreThan128PlatesFillAllEntriesAndNoMore)
{
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    constexpr int kPlates = LIBAPI_MAX_ROI_RECORDS + 5;
    for (int i = 0; i < kPlates; ++i) {
        auto roi = std::make_shared<CSubRoi>();
        FillPlate(*roi, i, kFinal, true);
        info->AddSubRoi(roi);
    }
    testing::internal::CaptureStdout();
    MsgBase::SendRoiRecord(1012, MsgBase::GetEventText(1012));
    testing::internal::GetCapturedStdout();

    const LibapiRecord& r = Only();
    EXPECT_EQ(r.nRoiCount, LIBAPI_MAX_ROI_RECORDS);
    const unsigned char* last = Entry(r, LIBAPI_MAX_ROI_RECORDS - 1);
    EXPECT_EQ(TextAt(last, 8), "plate" + std::to_string(LIBAPI_MAX_ROI_RECORDS - 1));
    EXPECT_EQ(ReadAt<float>(last, 568 + 12), Val(LIBAPI_MAX_ROI_RECORDS - 1, 8, 3));
    MeasureInfo::Reset();
}

TEST_F(MsgBaseEventsTest, PointListsLongerThanTheFieldsAreBounded)
{
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    auto roi = std::make_shared<CSubRoi>();
    FillPlate(*roi, 2, kFinal, true);
    roi->mBoxConners.resize(9, cv::Point2f(-1, -1));
    roi->mEdgeLengths.resize(9, -1.f);
    roi->mEdgeMidpoints3D.resize(9, cv::Point3f(-1, -1, -1));
    info->AddSubRoi(roi);
    MsgBase::SendRoiRecord(1012, "x");
    const unsigned char* e = Entry(Only(), 0);
    EXPECT_EQ(ReadAt<float>(e, 308), Val(2, 2, 0)) << "fBox ran into fConners";
    EXPECT_EQ(ReadAt<float>(e, 548), Val(2, 6, 0)) << "fMidPoints3D ran into fCenter";
    EXPECT_EQ(ReadAt<int32_t>(Entry(Only(), 1), 0), 0) << "fEdgeLengths ran into the next entry";
    MeasureInfo::Reset();
}

TEST(MsgBaseCallback, NullCallbackDropsReportsAndCallCallbackPassesTheRecord)
{
    MsgBase::SetCallback(nullptr);
    MeasureInfo::Init(1, "test")->AddSubRoi(std::make_shared<CSubRoi>());
    MsgBase::SendEvent(1001, MsgBase::GetEventText(1001));
    testing::internal::CaptureStdout();
    MsgBase::SendRoiRecord(1008, MsgBase::GetEventText(1008));
    testing::internal::GetCapturedStdout();
    LibapiRecord own{};
    MsgBase::CallCallback(&own);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_records.clear();
        g_addresses.clear();
    }

    MsgBase::SetCallback(CaptureCallback);
    own.nCode = 42;
    MsgBase::CallCallback(&own);
    MsgBase::SetCallback(nullptr);
    MeasureInfo::Reset();
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_addresses.size(), 1u);
    EXPECT_EQ(g_addresses[0], &own);
    EXPECT_EQ(g_records[0]->nCode, 42);
}

TEST(MsgBaseCallback, UserPointerRoundTrips)
{
    EXPECT_EQ(MsgBase::GetUserPtr(), nullptr);
    int anchor = 0;
    MsgBase::SetUserPtr(&anchor);
    EXPECT_EQ(MsgBase::GetUserPtr(), &anchor);
    MsgBase::SetUserPtr(nullptr);
    EXPECT_EQ(MsgBase::GetUserPtr(), nullptr);
}

// Result records are built while a writer changes the plates and the host
// swaps its callback: every entry must come from one whole plate.
std::atomic<int> g_tornEntries{0};
std::atomic<int> g_checkedRecords{0};

void CheckingCallback(LibapiRecord* r)
{
    for (int i = 0; i < r->nRoiCount; ++i) {
        const LibapiRoiRecord& e = r->roiRecords[i];
        if (e.szName[0] == '\0')
            continue;
        const int plate = std::atoi(e.szName + 5);
        if (e.fCenter3D[2] != Val(plate, 7, 2) || e.fBox[3][1] != Val(plate, 1, 7) ||
            e.fEdgeLengths[3] != Val(plate, 8, 3))
            ++g_tornEntries;
    }
    ++g_checkedRecords;
}

TEST(MsgBaseConcurrency, RecordsStayWholeWhilePlatesChange)
{
    g_tornEntries = 0;
    g_checkedRecords = 0;
    MeasureInfo* info = MeasureInfo::Init(1, "test");
    for (int i = 0; i < 6; ++i) {
        auto roi = std::make_shared<CSubRoi>();
        FillPlate(*roi, i, kFinal, true);
        info->AddSubRoi(roi);
    }
    MsgBase::SetCallback(CheckingCallback);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};

    std::thread writer([&] {
        for (int round = 0; !stop.load(); round = ++rounds) {
            for (int i = 0; i < 6; ++i) {
                CSubRoi fresh;
                FillPlate(fresh, i + 10 * (round % 5), kFinal, true);
                info->UpdateSubRoi(i, [&](CSubRoi& r) { r = fresh; });
            }
        }
    });
    std::thread host([&] {
        while (!stop.load()) {
            MsgBase::SetCallback(CheckingCallback);
            MsgBase::SetUserPtr(&stop);
        }
    });

    testing::internal::CaptureStdout();
    // Keep sending until the writer has been busy the whole time.
    int sent = 0;
    for (; sent < 100 || rounds.load() < 50; ++sent)
        MsgBase::SendRoiRecord(1012, "x");
    testing::internal::GetCapturedStdout();
    stop = true;
    writer.join();
    host.join();
    MsgBase::SetCallback(nullptr);
    MsgBase::SetUserPtr(nullptr);  // it pointed at this test's stack
    MeasureInfo::Reset();
    EXPECT_EQ(g_checkedRecords.load(), sent);
    EXPECT_EQ(g_tornEntries.load(), 0);
}

}  // namespace

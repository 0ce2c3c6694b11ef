/*
 * Checks everything measure prints or saves about a run. PlatesFromRecord turns the library's raw
 * record into PlateResult values; together with events and an outcome these make a RunReport, from
 * which the tables, the JSON text, the result line and the exit code are derived. Explain adds the
 * cause of a failed run from the events and the library's output lines. The tests compare exact
 * text in most places, and the result line and exit code must agree on what counts as success.
 */
#include "tools/MeasureReport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using measure::PlateResult;
using measure::RunOutcome;
using measure::RunReport;

// The offset moves only the x of the image corners, which lets a test tell two plates apart in the
// corner table. The numbers are picked to show rounding in the tables and full precision in the
// JSON.
PlateResult MakePlate(const std::string& name, bool success, float offset) {
    PlateResult plate;
    plate.name = name;
    plate.success = success;
    // 1400.25 and 1100.75 are exact in binary, so to one decimal they are true ties: they print as
    // 1400.2 and 1100.8, each going to the even digit.
    const float corners[4][2] = {{1000, 800}, {1400.25f, 800}, {1400, 1100}, {1000, 1100.75f}};
    for (int j = 0; j < 4; ++j) {
        plate.corners2d[j][0] = corners[j][0] + offset;
        plate.corners2d[j][1] = corners[j][1];
        plate.corners3d[j][0] = 0.1f * static_cast<float>(j);
        plate.corners3d[j][1] = -0.2f;
        plate.corners3d[j][2] = 5.0f;
    }
    // Lengths are in metres while the reports show millimetres. 0.60049 therefore reads 600.5 in
    // the table and 600.49 in the JSON.
    const float lengths[4] = {0.6f, 0.4f, 0.60049f, 0.39951f};
    std::memcpy(plate.edgeLengths, lengths, sizeof(lengths));
    plate.center3d[0] = -1.23456f;
    plate.center3d[1] = 0.5f;
    plate.center3d[2] = 4.99995f;
    return plate;
}

// Gives a record in which anything a test does not set reads as zero or as an empty name. It lives
// on the heap because the record has room for 128 plates.
std::unique_ptr<LibapiRecord> ZeroRecord() {
    auto record = std::make_unique<LibapiRecord>();
    std::memset(record.get(), 0, sizeof(LibapiRecord));
    return record;
}

TEST(MeasureReportTest, PlatesFromRecordCopiesTheMeasuredFields) {
    auto record = ZeroRecord();
    record->nCode = 1012;
    record->bRoiData = 1;
    record->nRoiCount = 2;
    // Only the second plate is filled. The first stays zero and must still come through, unnamed
    // and not successful, so that positions in the result match those in the record.
    LibapiRoiRecord& roi = record->roiRecords[1];
    std::strcpy(roi.szName, "M-02");
    roi.bSuccess = 1;
    for (int j = 0; j < 4; ++j) {
        roi.fConners[j][0] = 10.0f * j;
        roi.fConners[j][1] = 10.0f * j + 1;
        roi.fBox[j][0] = -99.0f;  // the box is not what the table shows
        // Each coordinate gets a different value, j * 3 + d, so swapped indexes would show: corner
        // 2, axis 1 must be 7.
        for (int d = 0; d < 3; ++d) roi.fConners3D[j][d] = static_cast<float>(j * 3 + d);
        roi.fEdgeLengths[j] = 0.5f + j;
    }
    roi.fCenter3D[0] = 1.5f;
    roi.fCenter3D[1] = 2.5f;
    roi.fCenter3D[2] = 3.5f;

    const std::vector<PlateResult> plates = measure::PlatesFromRecord(*record);
    ASSERT_EQ(plates.size(), 2u);
    EXPECT_EQ(plates[0].name, "");
    EXPECT_FALSE(plates[0].success);
    EXPECT_EQ(plates[1].name, "M-02");
    EXPECT_TRUE(plates[1].success);
    EXPECT_FLOAT_EQ(plates[1].corners2d[3][0], 30.0f);
    EXPECT_FLOAT_EQ(plates[1].corners2d[3][1], 31.0f);
    EXPECT_FLOAT_EQ(plates[1].corners3d[2][1], 7.0f);
    EXPECT_FLOAT_EQ(plates[1].edgeLengths[3], 3.5f);
    EXPECT_FLOAT_EQ(plates[1].center3d[2], 3.5f);
}

TEST(MeasureReportTest, PlateCountAndNamesAreBoundedByTheRecord) {
    auto record = ZeroRecord();
    // Fills all 256 bytes of the name, so a copy that relies on a terminator would run on into the
    // fields behind it.
    std::memset(record->roiRecords[0].szName, 'x', sizeof(record->roiRecords[0].szName));  // no terminator
    struct Case {
        int count;
        size_t expected;
    };
    // The count comes from the library and is clamped to the record's array: -1 gives no plates,
    // and both 129 and 1 << 30 give 128.
    for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{128, 128}, Case{129, 128}, Case{1 << 30, 128}}) {
        record->nRoiCount = c.count;
        const auto plates = measure::PlatesFromRecord(*record);
        EXPECT_EQ(plates.size(), c.expected) << c.count;
        if (!plates.empty()) {
            EXPECT_EQ(plates[0].name, std::string(256, 'x'));
        }
    }
}

TEST(MeasureReportTest, DisplayWidthCountsWideCharactersTwice) {
    struct Case {
        const char* text;
        size_t width;
    };
    // Width is counted in screen columns, not bytes or characters: "预埋件" is nine bytes and three
    // characters but six columns. A combining accent adds nothing, and a character cut off in the
    // middle still has a defined width.
    const Case cases[] = {
        {"", 0}, {"M-01", 4}, {"预埋件", 6}, {"A预B", 4}, {"é", 1}, {"e\xCC\x81", 1},  // e + combining acute
        {"ｗ", 2}, {"\xE7\x82", 2}, {"😀", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(measure::DisplayWidth(c.text), c.width) << c.text;
}

TEST(MeasureReportTest, EventLineShowsSecondsCodeAndText) {
    // Seconds are padded to nine places with three decimals and the code to six, so that lines
    // stay aligned from 3 s to 120 s and for codes of either sign.
    EXPECT_EQ(measure::FormatEventLine({3.14159, 1001, "开始采集数据"}), "[    3.142 s]   1001 开始采集数据");
    // A failure carries its meaning after the library's text, by the step it
    // came in where the code alone does not tell.
    EXPECT_EQ(measure::FormatEventLine({120.0, -1983, "未定义事件"}),
              "[  120.000 s]  -1983 未定义事件 (no plate's corners were found)");
    // The fourth value is the progress code reached before the event. It selects the meaning: -1
    // after 1001 is a failed capture, and -1 after 1005 is a failed read of the plate boxes.
    EXPECT_EQ(measure::FormatEventLine({1.0, -1, "未定义事件", 1001}),
              "[    1.000 s]     -1 未定义事件 (the camera image was not captured: no camera driver is bound, "
              "or no exposure.txt could be read)");
    EXPECT_EQ(measure::FormatEventLine({1.0, -1, "未定义事件", 1005}),
              "[    1.000 s]     -1 未定义事件 (the plate boxes were not read: roi_conners.txt is missing or "
              "unreadable)");
    // A code that the failure table does not list still gets an explanation, one that points to a
    // device driver.
    EXPECT_EQ(measure::FormatEventLine({1.0, -7, "未定义事件", 1001}),
              "[    1.000 s]     -7 未定义事件 (not a code of the library: a device driver's own failure code)");
}

// The line break at the end of a table yields no extra empty row, so the row counts in the tests
// are the header plus the plates.
std::vector<std::string> Lines(const std::string& text) {
    std::istringstream lines(text);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
}

TEST(MeasureReportTest, TablesShowMillimetresMetresAndPixelsInAlignedColumns) {
    // One plain name and one of wide characters, where bytes and columns differ, put the alignment
    // checks below to work. The second plate is not measured and has its corners shifted by 2000
    // pixels.
    const std::vector<PlateResult> plates = {MakePlate("M-01", true, 0), MakePlate("预埋件二号", false, 2000)};
    const std::vector<std::string> rows = Lines(measure::FormatPlateTable(plates));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[0].find("edge 1"), std::string::npos);
    EXPECT_NE(rows[0].find("centre z"), std::string::npos);
    // The expected cells are rounded: -1.23456 gives -1.2346. 4.99995 gives 4.9999 and not 5.0000,
    // because the nearest float lies slightly below it.
    for (const char* cell : {"M-01", "yes", "600.0", "400.0", "600.5", "399.5", "-1.2346", "0.5000", "4.9999"}) {
        EXPECT_NE(rows[1].find(cell), std::string::npos) << cell << " in " << rows[1];
    }
    EXPECT_NE(rows[2].find("预埋件二号"), std::string::npos);
    EXPECT_NE(rows[2].find(" no "), std::string::npos);

    const std::vector<std::string> corners = Lines(measure::FormatCornerTable(plates));
    ASSERT_EQ(corners.size(), 3u);
    for (const char* cell : {"(1000.0, 800.0)", "(1400.2, 800.0)", "(1000.0, 1100.8)"}) {
        EXPECT_NE(corners[1].find(cell), std::string::npos) << cell << " in " << corners[1];
    }
    EXPECT_NE(corners[2].find("(3000.0, 800.0)"), std::string::npos) << corners[2];

    // Columns line up on screen: the last column ends at the same place in
    // every row, whatever the name's bytes.
    for (const auto* table : {&rows, &corners}) {
        EXPECT_EQ(measure::DisplayWidth((*table)[0]), measure::DisplayWidth((*table)[1]));
        EXPECT_EQ(measure::DisplayWidth((*table)[1]), measure::DisplayWidth((*table)[2]));
    }
    // Byte offsets can be compared here because the header and "M-01" are plain ASCII up to this
    // column. That would not hold for the row with the wide name.
    EXPECT_EQ(rows[0].find("ok"), rows[1].find("yes"));
}

// Whatever the library reports, a row fits a terminal of 100 columns: numbers
// far out of range switch to exponent form and long names are cut.
TEST(MeasureReportTest, TablesStayUnderOneHundredColumns) {
    const float huge = 3.0e38f;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<PlateResult> plates;
    // Besides the extremes there are values where rounding adds a digit: -999.99994 becomes
    // -1000.0 with one decimal. A width chosen from the unrounded number would be one short.
    for (const float value : {-huge, huge, -99999.94f, -999.99994f, -inf, nan, -1.0e6f}) {
        PlateResult plate = MakePlate(std::string(255, 'W'), true, 0);
        for (auto& corner : plate.corners2d) corner[0] = corner[1] = value;
        for (float& length : plate.edgeLengths) length = value;
        for (float& c : plate.center3d) c = value;
        plates.push_back(plate);
    }
    // Fifteen wide characters take 30 columns, so this name has to be cut by width and not by
    // character count.
    plates.push_back(MakePlate("预埋件预埋件预埋件预埋件预埋件", true, 0));
    // Indexes now run up to 127, which makes the index column as wide as a full record can make
    // it.
    plates.resize(128, plates.back());  // three-digit indexes
    for (const std::string& table : {measure::FormatPlateTable(plates), measure::FormatCornerTable(plates)}) {
        const std::vector<std::string> rows = Lines(table);
        ASSERT_EQ(rows.size(), plates.size() + 1);
        for (const std::string& row : rows) EXPECT_LT(measure::DisplayWidth(row), 100u) << row;
    }
    const std::vector<std::string> rows = Lines(measure::FormatPlateTable(plates));
    // Row 0 is the header, so row 1 is the first plate, with -3e38. In millimetres that is -3e41,
    // beyond the range of a float, so the conversion must be done in double or the cell would read
    // as infinite.
    EXPECT_NE(rows[1].find("-3.0e+41"), std::string::npos) << "millimetres of -3e38 m: " << rows[1];
    EXPECT_NE(rows[1].find("-3.0e+38"), std::string::npos) << rows[1];
    // Row 6 is the sixth plate, the one filled with NaN.
    EXPECT_NE(rows[6].find("nan"), std::string::npos) << rows[6];
}

TEST(MeasureReportTest, LongNamesAreCutAtACharacterWithAnEllipsis) {
    struct Case {
        std::string name;
        std::string cell;
    };
    // The name column holds at most 16 columns, the ellipsis included. 17 letters become 15 and
    // the ellipsis. Nine wide characters need 18 columns; seven take 14 and the ellipsis makes 15,
    // since an eighth would reach 17. The leading 'a' in the next long case uses up that spare
    // column.
    const Case cases[] = {
        {"M-01", "M-01"},
        {std::string(16, 'a'), std::string(16, 'a')},
        {std::string(17, 'a'), std::string(15, 'a') + "…"},
        {"预埋件预埋件预埋件", "预埋件预埋件预…"},  // 18 columns: seven wide characters and the ellipsis
        {"预埋件预埋件预埋", "预埋件预埋件预埋"},    // exactly 16 columns
        {"a预埋件预埋件预埋件", "a预埋件预埋件预…"},
        {"M\n01\x1b[2J", "M?01?[2J"},  // no line break or terminal control gets through
    };
    for (const Case& c : cases) {
        const std::vector<std::string> rows = Lines(measure::FormatPlateTable({MakePlate(c.name, true, 0)}));
        ASSERT_EQ(rows.size(), 2u) << c.name;
        // The row must begin with index 0, two blanks, the name cell and two blanks. Searching
        // backwards from position 0 finds only a match at the very start.
        EXPECT_EQ(rows[1].rfind("0  " + c.cell + "  ", 0), 0u) << rows[1];
    }
}

TEST(MeasureReportTest, EmptyTableStillHasItsHeader) {
    const std::string table = measure::FormatPlateTable({});
    // The only line break is the last character, so the table is the header line and nothing else.
    EXPECT_EQ(table.find('\n'), table.size() - 1);
    EXPECT_EQ(table.rfind("#", 0), 0u);
}

TEST(MeasureReportTest, JsonReportHoldsEventsPlatesAndResult) {
    RunReport report;
    report.outcome = RunOutcome::Ok;
    // 4.0625 is exact in binary and halfway between two results with three decimals; it is written
    // as 4.062.
    report.events = {{3.0, 1001, "开始采集数据"}, {4.0625, -558, "未定义事件"}};
    PlateResult plate = MakePlate("M-\"1\"", true, 0);
    // One NaN coordinate must become null in its own place, leaving the rest of the corner
    // readable.
    plate.corners3d[0][0] = std::numeric_limits<float>::quiet_NaN();
    report.plates = {plate};
    // The order of the keys is part of the expected text. Times have three fixed decimals, whereas
    // coordinates and lengths use the shortest text that reads back, hence 1000 and -0.2.
    EXPECT_EQ(measure::FormatJsonReport(report),
              "{\"result\":\"ok\",\"events\":["
              "{\"code\":1001,\"text\":\"开始采集数据\",\"t\":3.000},"
              "{\"code\":-558,\"text\":\"未定义事件\",\"t\":4.062}],"
              "\"plates\":[{\"name\":\"M-\\\"1\\\"\",\"success\":true,"
              "\"corners2d\":[[1000,800],[1400.25,800],[1400,1100],[1000,1100.75]],"
              "\"corners3d\":[[null,-0.2,5],[0.1,-0.2,5],[0.2,-0.2,5],[0.3,-0.2,5]],"
              "\"edge_lengths_mm\":[600,400,600.49,399.51],"
              "\"center3d\":[-1.23456,0.5,4.99995]}]}\n");
}

TEST(MeasureReportTest, JsonReportOfARunWithoutAMeasuredPlateIsAFailure) {
    RunReport report;
    // Ok says only that the final record arrived. Without a measured plate the report still says
    // "failed", and the error text gives the reason.
    report.outcome = RunOutcome::Ok;
    report.plates = {MakePlate("M-01", false, 0)};
    const std::string json = measure::FormatJsonReport(report);
    // Only the beginning is compared: the plate itself follows in the report even though it was
    // not measured.
    EXPECT_EQ(json.rfind("{\"result\":\"failed\",\"error\":\"its one plate was not measured\",\"events\":[],", 0), 0u)
        << json;
}

TEST(MeasureReportTest, JsonReportOfAFailedRunCarriesTheHostError) {
    RunReport report;
    report.outcome = RunOutcome::Error;
    report.failure = "LibapiInit returned -996";
    EXPECT_EQ(measure::FormatJsonReport(report),
              "{\"result\":\"error\",\"error\":\"LibapiInit returned -996\",\"events\":[],\"plates\":[]}\n");
    report.outcome = RunOutcome::Timeout;
    // With no failure text the "error" key is left out altogether, not written as an empty string.
    report.failure.clear();
    EXPECT_EQ(measure::FormatJsonReport(report), "{\"result\":\"timeout\",\"events\":[],\"plates\":[]}\n");
}

// The result line says "ok" exactly when the exit status is 0, and otherwise why not.
TEST(MeasureReportTest, ResultLineAgreesWithTheExitCode) {
    struct Case {
        RunOutcome outcome;
        std::vector<bool> successes;
        std::string failure;
        std::string writeError;
        std::string line;
    };
    // A report that could not be saved turns a good run into a failed one. If no plate was
    // measured either, that reason is given and the write error is not mentioned. An Ok outcome
    // without plates is also a failure.
    const Case cases[] = {
        {RunOutcome::Ok, {true, false, true}, "", "", "result: ok, 2 of 3 plates measured"},
        {RunOutcome::Ok, {false, false}, "", "", "result: failed, none of its 2 plates was measured"},
        {RunOutcome::Ok, {false}, "", "", "result: failed, its one plate was not measured"},
        {RunOutcome::Ok, {}, "", "", "result: failed, record 1012 holds no plate"},
        {RunOutcome::Ok, {true}, "", "cannot write r.json: Permission denied",
         "result: failed, 1 of 1 plates measured but the report was not saved: cannot write r.json: Permission denied"},
        {RunOutcome::Ok, {false}, "", "cannot write r.json: Permission denied",
         "result: failed, its one plate was not measured"},
        {RunOutcome::Error, {}, "LibapiInit returned -996", "", "result: error, LibapiInit returned -996"},
        {RunOutcome::Timeout, {}, "", "", "result: timeout, no record 1012 within 2.5 s"},
    };
    for (const Case& c : cases) {
        RunReport report;
        report.outcome = c.outcome;
        report.failure = c.failure;
        for (const bool s : c.successes) report.plates.push_back(MakePlate("p", s, 0));
        const std::string line = measure::ResultLine(report, 2.5, c.writeError);
        EXPECT_EQ(line, c.line);
        // Ties the two answers together: the line starts with "result: ok" if and only if the exit
        // code is 0 and the report was written. The write error has to be added here because
        // ExitCodeFor sees only the report.
        EXPECT_EQ(line.rfind("result: ok", 0) == 0, measure::ExitCodeFor(report) == 0 && c.writeError.empty()) << line;
    }
    RunReport cameraFailure;
    cameraFailure.outcome = RunOutcome::Error;
    cameraFailure.events = {{0.5, 1001, "开始采集数据"}, {0.75, -445, "未定义事件"}};
    // Without a failure text or a cause, the code is taken from the failure event, not from the
    // progress event before it.
    EXPECT_EQ(measure::ResultLine(cameraFailure, 2.5, ""), "result: error -445");
    // The cause already begins with the code, so it replaces the bare number and the code is not
    // printed twice.
    cameraFailure.cause = "-445: the image file could not be read or decoded";
    EXPECT_EQ(measure::ResultLine(cameraFailure, 2.5, ""),
              "result: error -445: the image file could not be read or decoded");
    EXPECT_EQ(measure::ExitCodeFor(cameraFailure), 1);
    RunReport initFailure;
    initFailure.outcome = RunOutcome::Error;
    initFailure.failure = "LibapiInit returned -998";
    // The cause repeats the failure text and extends it, and takes its place both in the result
    // line and in the "error" value of the JSON.
    initFailure.cause = "LibapiInit returned -998: the NPU could not be initialised";
    EXPECT_EQ(measure::ResultLine(initFailure, 2.5, ""),
              "result: error, LibapiInit returned -998: the NPU could not be initialised");
    EXPECT_NE(measure::FormatJsonReport(initFailure).find("\"error\":\"LibapiInit returned -998: the NPU"),
              std::string::npos);
}

// The stamp the library puts before a log line. Quoted reasons must appear without it.
const char kStamp[] = "2027/01/01 20:42:28 [INFOR] 235 : ";

// The cause of a failed run from its events and the library's output: the
// code that ended it, the lidar's failure behind a -555, and the library's
// most telling line.
TEST(MeasureReportTest, ExplainNamesTheCodeTheFailureBehindItAndTheLibrarysLine) {
    const std::string cloudLine = std::string(kStamp) +
                                  "Cal3D::LibapiReadCloudPointsPly() ==> Cal3D::LibapiReadCloudPointsPly Failed to "
                                  "read  ./cloud.ply";
    const std::string noConfig =
        "config.ini: no ./config.ini in the working directory /s (cannot open: No such file or directory): every "
        "setting reads 0 or empty";
    const std::string outOfRange = "config.ini: [3D] dminx = \"1e99\" is out of range, read as 0";
    const std::string exposure = std::string(kStamp) + "Cal2D::LibapiCapHQImage() ==> exposure unreadable";
    // An empty exportName stands for a run that an event ended; otherwise the named call failed
    // with exportCode. An empty outputPath stands for library output that was not kept in a file.
    struct Case {
        const char* name;
        std::vector<measure::EventLine> events;
        std::string exportName;
        int exportCode;
        std::vector<std::string> lines;
        std::string outputPath;
        std::string text;
        bool quoted;
    };
    // The run ends with -555, but that is only the consequence. Of the lidar failures before it,
    // -1999 came first and is the one to name, ahead of the -556 and -558 that followed.
    const std::vector<measure::EventLine> cloudRun = {
        {0.1, 1001, "开始采集数据", 0}, {0.1, -1999, "未定义事件", 1001}, {0.1, -556, "未定义事件", 1001},
        {0.3, 1009, "开始计算角点3D数据", 1008}, {0.3, -558, "未定义事件", 1009}, {0.4, -555, "未定义事件", 1009}};
    const std::vector<measure::EventLine> captureRun = {{0.1, 1001, "开始采集数据", 0}, {0.1, -1, "未定义事件", 1001}};
    // Like the run before it, but its first lidar failure is -556, an empty crop box, for which
    // the settings in config.ini matter.
    const std::vector<measure::EventLine> cropRun = {{0.1, 1001, "开始采集数据", 0},
                                                     {0.1, -556, "未定义事件", 1001},
                                                     {0.4, -555, "未定义事件", 1009}};
    // The cases fix which line is quoted. Missing settings outrank the step's own message when the
    // camera image was not captured. A single value out of range does not, except for -556, where
    // a bound of the crop box read as 0 explains the empty box. In the model case the line about
    // the model is quoted although a missing config.ini was logged too. With no fitting line, the
    // text points to the output file if there is one.
    const Case cases[] = {
        {"cloud", cloudRun, "", 0, {"raw 1", cloudLine, "other"}, "s/log/l.txt",
         "-555: the 3D step got no lidar points: the lidar side failed or did not finish in time; the lidar side "
         "reported -1999 first: the point cloud file could not be read; the library logged: "
         "\"Cal3D::LibapiReadCloudPointsPly Failed to read  ./cloud.ply\"",
         true},
        {"cloud, its line not written", cloudRun, "", 0, {"raw 1"}, "s/log/l.txt",
         "-555: the 3D step got no lidar points: the lidar side failed or did not finish in time; the lidar side "
         "reported -1999 first: the point cloud file could not be read; the library's output is in s/log/l.txt",
         false},
        {"no settings outweigh the step's own line", captureRun, "", 0, {exposure, outOfRange, noConfig}, "o",
         "-1: the camera image was not captured: no camera driver is bound, or no exposure.txt could be read; the "
         "library logged: \"" + noConfig + "\"",
         true},
        {"a setting out of range does not", captureRun, "", 0, {outOfRange, exposure}, "o",
         "-1: the camera image was not captured: no camera driver is bound, or no exposure.txt could be read; the "
         "library logged: \"exposure unreadable\"",
         true},
        {"but explains an empty crop", cropRun, "", 0, {exposure, outOfRange}, "o",
         "-555: the 3D step got no lidar points: the lidar side failed or did not finish in time; the lidar side "
         "reported -556 first: no lidar point is left inside the crop box dminx .. dmaxz of config.ini; the "
         "library logged: \"" + outOfRange + "\"",
         true},
        {"output on the screen", {{0.1, -1990, "未定义事件", 1007}}, "", 0, {}, "",
         "-1990: no plate was detected in the image", false},
        {"model", {}, "LibapiInit", -996,
         {"config.ini: no ./config.ini in /s (x): every setting reads 0 or empty",
          "U2Net: loading ./u2metp_tlu_small.onnx failed: cannot open: No such file or directory"},
         "o",
         "LibapiInit returned -996: the segmentation model ./u2metp_tlu_small.onnx, or the library's "
         "libapi_impl.so, could not be loaded; the library logged: \"U2Net: loading ./u2metp_tlu_small.onnx "
         "failed: cannot open: No such file or directory\"",
         true},
        {"start", {}, "LibapiStartDetectionV2", -999, {}, "",
         "LibapiStartDetectionV2 returned -999: the library is not initialised", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunReport report;
        report.outcome = RunOutcome::Error;
        report.events = c.events;
        // Sets the three fields that describe a failed call together, with the failure text in the
        // form "LibapiInit returned -996" that the cause starts from.
        if (!c.exportName.empty()) {
            report.failedExport = c.exportName;
            report.exportCode = c.exportCode;
            report.failure = c.exportName + " returned " + std::to_string(c.exportCode);
        }
        const measure::Explanation why = measure::Explain(report, c.lines, c.outputPath);
        EXPECT_EQ(why.text, c.text);
        EXPECT_EQ(why.quoted, c.quoted);
    }
    RunReport ok;
    ok.outcome = RunOutcome::Ok;
    // The events still contain failures, among them -555. The outcome alone decides that there is
    // nothing to explain.
    ok.events = cloudRun;
    EXPECT_EQ(measure::Explain(ok, {cloudLine}, "o").text, "") << "a run that ended well has no cause";
}

TEST(MeasureReportTest, QuotedLineIsOneBoundedLineOfText) {
    RunReport report;
    report.outcome = RunOutcome::Error;
    report.events = {{0.1, -445, "未定义事件", 1001}};
    // Over 400 bytes, so the quotation has to be cut. The tab and the carriage return in the line
    // below test that control characters do not reach the result line.
    const std::string path = "./" + std::string(400, 'a') + "预.jpg";
    const std::string line = std::string(kStamp) + "Cal2D::LibapiReadHQImage() ==> \t" + path + " not read\r";
    const measure::Explanation why = measure::Explain(report, {line}, "o");
    ASSERT_TRUE(why.quoted);
    // Takes everything after the opening quote, so the closing quote is still part of the string
    // in the checks below.
    const std::string quoted = why.text.substr(why.text.find('"') + 1);
    EXPECT_EQ(quoted.find_first_of("\t\r\n"), std::string::npos) << quoted;
    // The tab after the arrow has become a blank, and both the stamp and the function name before
    // the arrow are gone.
    EXPECT_EQ(quoted.rfind(" ./aaa", 0), 0u) << quoted;
    // At most 300 bytes of the line are kept. The ellipsis takes three bytes in UTF-8 and the
    // closing quote one, so the limit is 304.
    EXPECT_LE(quoted.size(), 300u + std::strlen("\u2026\""));
    EXPECT_EQ(quoted.substr(quoted.size() - std::strlen("\u2026\"")), "\u2026\"");
}

TEST(MeasureReportTest, ExitCodeIsZeroOnlyForAFinalRecordWithAMeasuredPlate) {
    struct Case {
        RunOutcome outcome;
        std::vector<bool> successes;
        int code;
    };
    // One measured plate is enough for 0, but only with the outcome Ok: after an error or a
    // timeout the code is 1 even if the report holds a measured plate.
    const Case cases[] = {
        {RunOutcome::Ok, {false, true}, 0}, {RunOutcome::Ok, {true}, 0},
        {RunOutcome::Ok, {false, false}, 1}, {RunOutcome::Ok, {}, 1},
        {RunOutcome::Error, {true}, 1},     {RunOutcome::Timeout, {true}, 1},
    };
    for (const Case& c : cases) {
        RunReport report;
        report.outcome = c.outcome;
        for (const bool s : c.successes) report.plates.push_back(MakePlate("p", s, 0));
        EXPECT_EQ(measure::ExitCodeFor(report), c.code) << measure::OutcomeName(c.outcome) << " "
                                                         << c.successes.size();
    }
}

}  // namespace

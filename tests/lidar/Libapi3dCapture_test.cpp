// Capture of the lidar cloud: file mode, lidar mode through a fake driver,
// and the point-cloud file reader and writer.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>

#include "../lifting/LogCapture.h"
#include "FakeLidarDriver.h"
#include "LidarTestSupport.h"
#include "algorithm/Libapi3d.h"
#include "algorithm/LidarHelper.h"
#include "utils/Log.h"

namespace {

using open3d::geometry::PointCloud;
using CloudPtr = std::shared_ptr<PointCloud>;

// Takes the points by value so that a braced list at the call builds the vector, which is then
// moved into the cloud. Tests often pass one odd point such as (9, 9, 9) to tell a cloud that was
// cleared or replaced from one left alone.
CloudPtr CloudOf(std::vector<Eigen::Vector3d> points)
{
    auto cloud = std::make_shared<PointCloud>();
    cloud->points_ = std::move(points);
    return cloud;
}

// The configuration, the hand-over buffers and flags, the driver binding and output.ply are shared
// by the whole process, so each test must start from the same state and leave no thread that still
// writes to it.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLidarHandOver();
        Config& cfg = MutableConfig();
        cfg.lidar_cap_fake = "";
        cfg.fake_lidar_fpath = "";
        cfg.save_cload = "";
        // Tests that keep this default with a frame of one or two records read far past that
        // frame, so their point counts hold only because the records behind it are dropped. Tests
        // that need an exact range set the count themselves.
        cfg.cloud_need_points_size = 600000;
        // A file left by an earlier test would break the checks that no output.ply was written.
        std::remove("output.ply");
    }
    void TearDown() override
    {
        // Unbind must come first: it cancels and joins the worker thread. In the reverse order a
        // worker still waiting could write its frame and raise LidarDataReady after the reset, and
        // the next test would start with a stale frame.
        driver.Unbind();
        ResetLidarHandOver();
    }

    FakeLidarDriver driver;
};

// ---------------------------------------------------------------- file mode

TEST_F(CaptureTest, FileModeWithEmptyPathKeepsTheCloudAndSucceeds)
{
    MutableConfig().lidar_cap_fake = "true";
    CloudPtr cloud = CloudOf({{1, 2, 3}});
    // The raw address shows that the caller's shared_ptr still points to the same cloud object,
    // which comparing the points alone would not prove.
    PointCloud* const before = cloud.get();
    EXPECT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_EQ(before, cloud.get());
    ASSERT_EQ(1u, cloud->points_.size());
    EXPECT_EQ(Eigen::Vector3d(1, 2, 3), cloud->points_[0]);
}

// One file to read and its outcome. The name must be unique, since it becomes both the test name
// and part of the file name: "wide_pcd" with ".pcd" gives capture_wide_pcd.pcd.
struct FileCase {
    const char* name;
    const char* file;     // written unless null
    // A plain C string without a length, so the content ends at its first zero byte. Binary cases
    // must therefore be built from non-zero bytes.
    const char* content;
    int expected;
    // Points left in the cloud after the call. The test passes in a cloud with one point, so 0
    // here means that a failed or empty read must clear it.
    size_t points;
};

class CaptureFileTest : public CaptureTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(CaptureFileTest, ReadsTheConfiguredFile)
{
    const FileCase& c = GetParam();
    // A null file means that nothing is written: the "missing" case asks for capture_missing.ply.
    // The remove before it matters for that case, because a file left by an earlier run would turn
    // the expected failure into something else.
    const std::string path = std::string("capture_") + c.name + (c.file ? c.file : ".ply");
    std::remove(path.c_str());
    if (c.file)
        WriteTextFile(path, c.content);
    Config& cfg = MutableConfig();
    cfg.lidar_cap_fake = "true";
    cfg.fake_lidar_fpath = path;
    // Saving is switched on and a driver is bound on purpose. Without them, the checks below for
    // zero driver calls and no output.ply would pass even if file mode went on into the lidar
    // path.
    cfg.save_cload = "true";
    driver.Bind();

    CloudPtr cloud = CloudOf({{9, 9, 9}});
    EXPECT_EQ(c.expected, Cal3D::LibapiCapCloudPoints(cloud));
    ASSERT_TRUE(cloud);
    EXPECT_EQ(c.points, cloud->points_.size());
    // File mode never reaches the device, the flags or "output.ply".
    EXPECT_EQ(0, driver.initCalls + driver.startCalls + driver.stopCalls);
    EXPECT_EQ(0, LidarInited);
    EXPECT_EQ(0, LidarDataTaken.load());
    EXPECT_FALSE(std::ifstream("output.ply").good());
}

const char kAsciiPly[] =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nend_header\n1 2 3\n4 5 6\n7 8 9\n";

const char kEmptyPly[] =
    "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
    "property float z\nend_header\n";

// Differs from the text case in more than the format: CRLF line ends, a comment line, double
// properties and, in its test case, an upper-case extension. The header has to be understood
// despite all of these to report no points instead of a failed read.
const char kEmptyBinaryPly[] =
    "ply\r\nformat binary_little_endian 1.0\r\ncomment made by a scanner\r\n"
    "element vertex 0\r\nproperty double x\r\nproperty double y\r\nproperty double z\r\n"
    "end_header\r\n";

const char kTruncatedPly[] =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nend_header\n1 2 3\n";

// Binary data of 'A' bytes: every float is 12.08, finite and non-zero.
#define PLY_FLOAT_XYZ(format, count) \
    "ply\nformat " format " 1.0\nelement vertex " count "\nproperty float x\nproperty float y\n" \
    "property float z\nend_header\n"
// Twelve bytes are three 4-byte floats, so one A12 is exactly one x y z record. A header that
// declares 3 points needs three of them, 36 bytes.
#define A12 "AAAAAAAAAAAA"

const char kBinaryPly[] = PLY_FLOAT_XYZ("binary_little_endian", "3") A12 A12 A12;
// Declares 3 points, 36 bytes, but holds 24, so the data ends on a record boundary and only the
// count gives the shortage away.
const char kBinaryPlyShort[] = PLY_FLOAT_XYZ("binary_little_endian", "3") A12 A12;
// 2000000000 records of 12 bytes would need 24 GB against the 36 bytes present. The count has to
// be checked against the data before memory is reserved for it.
const char kHugeBinaryPly[] = PLY_FLOAT_XYZ("binary_little_endian", "2000000000") A12 A12 A12;
const char kHugeAsciiPly[] = PLY_FLOAT_XYZ("ascii", "2000000000") "1 2 3\n";

// Both arguments must be string literals, because they are joined with their neighbours at compile
// time. The points argument fills WIDTH and POINTS alike, so with HEIGHT 1 the two agree; a header
// where they differ has to be written out, as kWidePcd is.
#define PCD_XYZ(points, data) \
    "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH " points \
    "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " points "\nDATA " data "\n"

const char kAsciiPcd[] = PCD_XYZ("4", "ascii") "1 2 3\n4 5 6\n7 8 9\n10 11 12\n";
const char kAsciiPcdShort[] = PCD_XYZ("4", "ascii") "1 2 3\n";
const char kAsciiPcdShortLine[] = PCD_XYZ("2", "ascii") "1 2 3\n4 5\n";
const char kBinaryPcd[] = PCD_XYZ("2", "binary") A12 A12;
// 12 + 8 bytes where two records need 24: the second point lacks its z, so the data stops inside a
// record, unlike in the short PLY.
const char kBinaryPcdShort[] = PCD_XYZ("2", "binary") A12 "AAAAAAAA";
const char kHugeBinaryPcd[] = PCD_XYZ("2000000000", "binary") A12 A12;
// 160 bytes: 9e18 rows of an element without properties before the vertex.
const char kPropertylessPly[] =
    "ply\nformat binary_little_endian 1.0\nelement junk 9000000000000000000\nelement vertex 1\n"
    "property float x\nproperty float y\nproperty float z\nend_header\n" A12;
// WIDTH claims far more than POINTS and the data; HEIGHT comes after POINTS.
const char kWidePcd[] =
    "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 50000002\n"
    "POINTS 2\nHEIGHT 1\nDATA ascii\n1 2 3\n4 5 6\n";
// Compressed data opens with two 32-bit sizes. Four non-zero bytes make each at least 16843009,
// far beyond the 12 bytes that follow. Keep A12 a separate literal: 'A' is a hex digit, and
// written inside the same quotes it would be read as part of the last \x escape.
const char kCompressedPcdShort[] = PCD_XYZ("2", "binary_compressed") "\x40\x01\x01\x01\x18\x01\x01\x01" A12;

INSTANTIATE_TEST_SUITE_P(
    Declared, CaptureFileTest,
    // Counts the data cannot hold: Open3D threw on the first and read the
    // short text PCD as a success with garbage points.
    ::testing::Values(FileCase{"huge_binary_ply", ".ply", kHugeBinaryPly, Cal3D::kReadFailed, 0},
                      FileCase{"huge_ascii_ply", ".ply", kHugeAsciiPly, Cal3D::kReadFailed, 0},
                      FileCase{"short_binary_ply", ".ply", kBinaryPlyShort, Cal3D::kReadFailed, 0},
                      FileCase{"binary_ply", ".ply", kBinaryPly, 0, 3},
                      FileCase{"short_ascii_pcd", ".pcd", kAsciiPcdShort, Cal3D::kReadFailed, 0},
                      FileCase{"short_line_ascii_pcd", ".pcd", kAsciiPcdShortLine, Cal3D::kReadFailed, 0},
                      FileCase{"ascii_pcd", ".pcd", kAsciiPcd, 0, 4},
                      FileCase{"short_binary_pcd", ".pcd", kBinaryPcdShort, Cal3D::kReadFailed, 0},
                      FileCase{"huge_binary_pcd", ".pcd", kHugeBinaryPcd, Cal3D::kReadFailed, 0},
                      FileCase{"binary_pcd", ".pcd", kBinaryPcd, 0, 2},
                      FileCase{"short_compressed_pcd", ".pcd", kCompressedPcdShort, Cal3D::kReadFailed, 0},
                      FileCase{"propertyless_element_ply", ".ply", kPropertylessPly, Cal3D::kReadFailed, 0},
                      FileCase{"wide_pcd", ".pcd", kWidePcd, Cal3D::kReadFailed, 0},
                      FileCase{"huge_pts", ".pts", "20000000\n1 2 3\n", Cal3D::kReadFailed, 0}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// These cases separate kReadFailed, a file that cannot be read as a cloud, from kReadNoPoints, one
// that holds no usable point. Points with a NaN or infinite coordinate are dropped in file mode:
// of the four lines in nonfinite_xyz two remain, and nan_only_xyz ends up with none.
INSTANTIATE_TEST_SUITE_P(
    Files, CaptureFileTest,
    ::testing::Values(FileCase{"missing", nullptr, "", Cal3D::kReadFailed, 0},
                      FileCase{"empty_xyz", ".xyz", "", Cal3D::kReadNoPoints, 0},
                      FileCase{"garbage_ply", ".ply", "not a ply file\n", Cal3D::kReadFailed, 0},
                      // Open3D's reader refuses these; they hold no point all the same.
                      FileCase{"zero_vertex_ply", ".ply", kEmptyPly, Cal3D::kReadNoPoints, 0},
                      FileCase{"zero_vertex_binary_ply", ".PLY", kEmptyBinaryPly,
                               Cal3D::kReadNoPoints, 0},
                      FileCase{"truncated_ply", ".ply", kTruncatedPly, Cal3D::kReadFailed, 0},
                      FileCase{"nan_only_xyz", ".xyz", "nan nan nan\n", Cal3D::kReadNoPoints, 0},
                      FileCase{"normal_xyz", ".xyz", "1 2 3\n4 5 6\n", 0, 2},
                      FileCase{"nonfinite_xyz", ".xyz", "1 2 3\nnan 1 1\n1 inf 1\n4 5 6\n", 0, 2},
                      FileCase{"ascii_ply", ".ply", kAsciiPly, 0, 3}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// A FIFO, a device or a directory named as the cloud is a file that cannot be
// read: the read ends at once with the reader's failure and a reason.
TEST_F(CaptureTest, CloudThatIsNoRegularFileFailsAtOnce)
{
    // Leftovers of an aborted run would make mkfifo fail and create_symlink throw. Removing a
    // symlink deletes the link itself, not the device it points to.
    for (const char* name : {"fifo.ply", "zero.pcd", "urandom.ply", "dir.ply"}) std::filesystem::remove(name);
    // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would
    // hang the test instead of failing it.
    ASSERT_EQ(mkfifo("fifo.ply", 0600), 0);
    std::filesystem::create_symlink("/dev/zero", "zero.pcd");
    std::filesystem::create_symlink("/dev/urandom", "urandom.ply");
    std::filesystem::create_directory("dir.ply");
    // The two symlinks expect the type of their target, so links are followed before the type is
    // judged. The bare /dev/zero has no extension, so the same reason must be given whatever the
    // name ends in.
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {{"fifo.ply", "FIFO"},
                 {"zero.pcd", "character device"},
                 {"urandom.ply", "character device"},
                 {"/dev/zero", "character device"},
                 {"dir.ply", "directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // c is a reference into the array, so &c - cases is its index and each pass gets a capture
        // name of its own, cloud_0 to cloud_4.
        lifting_test::LogCapture log(std::string("cloud_") + std::to_string(&c - cases));
        CloudPtr cloud = CloudOf({{9, 9, 9}});
        EXPECT_EQ(Cal3D::kReadFailed, Cal3D::LibapiReadCloudPointsPly(c.path, cloud));
        ASSERT_TRUE(cloud);
        EXPECT_TRUE(cloud->points_.empty());
        const std::string text = log.End();
        EXPECT_NE(text.find(std::string(c.path) + " not read: not a regular file (" + c.reason + ")"),
                  std::string::npos)
            << text;
    }
    for (const char* name : {"fifo.ply", "zero.pcd", "urandom.ply", "dir.ply"}) std::filesystem::remove(name);
}

// A refused cloud says why, in the reader's words, before the failure line.
TEST_F(CaptureTest, RefusedCloudLogsTheReason)
{
    // An entry without properties takes no bytes, so 9000000000000000000 of them add up to 0 bytes
    // and pass any comparison with the file size. The refusal has to come from the missing
    // property itself.
    WriteTextFile("refused.ply", kPropertylessPly);
    lifting_test::LogCapture log("cloud_refused");
    CloudPtr cloud = CloudOf({{9, 9, 9}});
    EXPECT_EQ(Cal3D::kReadFailed, Cal3D::LibapiReadCloudPointsPly("refused.ply", cloud));
    ASSERT_TRUE(cloud);
    EXPECT_TRUE(cloud->points_.empty());
    const std::string text = log.End();
    const size_t reason = text.find(
        "refused.ply not read as a cloud: element junk declares 9000000000000000000 entries and no property");
    EXPECT_NE(reason, std::string::npos) << text;
    EXPECT_GT(text.find("Cal3D::LibapiReadCloudPointsPly Failed to read  refused.ply"), reason) << text;
}

// Where /proc is missing (a minimal container, a chroot) clouds still read:
// nothing reopens the file through /proc/self/fd. A thread of its own gets a
// mount namespace with an empty /proc; without the right to make one the
// case is skipped.
TEST_F(CaptureTest, CloudReadsWithoutProc)
{
    WriteTextFile("no_proc.ply", kBinaryPly);
    // The lambda writes these locals without a lock; the join below makes its writes visible here.
    // reopened and result start with values the checks reject, so the thread has to set them for
    // the test to pass.
    bool hidden = false;
    bool reopened = true;
    int result = 1;
    CloudPtr cloud;
    std::thread reader([&] {
        // The order matters. unshare gives this thread alone its own mount namespace, the private
        // remount stops mounts from spreading back to the rest of the system, and only then is an
        // empty tmpfs put over /proc. If a step fails, the later ones do not run and the test is
        // skipped.
        hidden = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
        if (!hidden)
            return;
        // Checks that the mount really hides /proc; otherwise a successful read below would prove
        // nothing.
        reopened = std::ifstream("/proc/self/status").good();
        result = Cal3D::LibapiReadCloudPointsPly("no_proc.ply", cloud);
    });
    reader.join();
    if (!hidden)
        GTEST_SKIP() << "no mount namespace for this process";
    EXPECT_FALSE(reopened);
    EXPECT_EQ(0, result);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(3u, cloud->points_.size());
}

// The file is .xyz although the function name says Ply. The cloud pointer starts out null, so the
// reader has to create the cloud. The values are exact in binary, which allows comparing with ==
// instead of a tolerance.
TEST_F(CaptureTest, ReaderKeepsCoordinatesAndOrder)
{
    WriteTextFile("order.xyz", "0.25 -1.5 3\n10 20 30\n");
    CloudPtr cloud;
    ASSERT_EQ(0, Cal3D::LibapiReadCloudPointsPly("order.xyz", cloud));
    ASSERT_EQ(2u, cloud->points_.size());
    EXPECT_EQ(Eigen::Vector3d(0.25, -1.5, 3), cloud->points_[0]);
    EXPECT_EQ(Eigen::Vector3d(10, 20, 30), cloud->points_[1]);
}

// Compares the point vectors exactly, order included, so the saver may neither round nor reorder.
// The format is read from the head of the file, because a text PLY would also read back these
// simple values.
TEST_F(CaptureTest, SaverWritesBinaryPlyThatReadsBack)
{
    const CloudPtr cloud = CloudOf({{0.5, 1.5, 2.5}, {-1, -2, -3}});
    ASSERT_EQ(0, Cal3D::LibapiSaveCloudPointsPly("saved.ply", cloud));
    EXPECT_NE(std::string::npos, ReadFileHead("saved.ply", 200).find("format binary_little_endian"));
    CloudPtr back;
    ASSERT_EQ(0, Cal3D::LibapiReadCloudPointsPly("saved.ply", back));
    EXPECT_EQ(cloud->points_, back->points_);
}

TEST_F(CaptureTest, SaverReportsWriteFailures)
{
    EXPECT_EQ(Cal3D::kSaveFailed,
              Cal3D::LibapiSaveCloudPointsPly("no_such_dir/x.ply", CloudOf({{1, 1, 1}})));
    EXPECT_EQ(Cal3D::kSaveFailed, Cal3D::LibapiSaveCloudPointsPly("null.ply", nullptr));
}

// --------------------------------------------------------------- lidar mode

TEST_F(CaptureTest, WithoutDriverLidarModeFailsAtOnce)
{
    // No driver is bound here. The caller's point must survive, since the capture gives up before
    // it has a frame to replace it with.
    CloudPtr cloud = CloudOf({{1, 1, 1}});
    EXPECT_EQ(Cal3D::kCapNoFrame, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_EQ(1u, cloud->points_.size());
    EXPECT_EQ(0, LidarInited);
    EXPECT_EQ(0, LidarDataTaken.load());
}

// The null check has to come before Init. Unlike the file reader, which creates a cloud for a null
// pointer, lidar mode refuses and leaves the device untouched.
TEST_F(CaptureTest, NullCloudInLidarModeIsRefused)
{
    driver.Bind();
    CloudPtr cloud;
    EXPECT_EQ(Cal3D::kCapNullCloud, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_EQ(0, driver.initCalls.load());
}

// A successful Init already starts delivery in the fake, so the first capture must not call Start
// as well. LidarInited then sends the second capture to Start.
TEST_F(CaptureTest, FirstCaptureInitsThenLaterOnesStart)
{
    driver.SetFrame({{1, 2, 3, 0x10}});
    driver.Bind();
    int handle = 0;
    LidarInitArg = &handle;

    CloudPtr cloud = std::make_shared<PointCloud>();
    ASSERT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_EQ(1, driver.initCalls.load());
    EXPECT_EQ(&handle, driver.lastInitHandle.load());
    EXPECT_EQ(0, driver.startCalls.load());
    EXPECT_EQ(1, driver.stopCalls.load());
    EXPECT_EQ(1, LidarInited);
    // Taken 1 with Ready 0 is the handed-back state. The fake's worker waits for it before writing
    // the next frame, so the second capture depends on it.
    EXPECT_EQ(1, LidarDataTaken.load());
    EXPECT_EQ(0, LidarDataReady.load());
    ASSERT_EQ(1u, cloud->points_.size());

    driver.SetFrame({{4, 5, 6, 0x20}, {7, 8, 9, 0x30}});
    ASSERT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_EQ(1, driver.initCalls.load());
    EXPECT_EQ(1, driver.startCalls.load());
    EXPECT_EQ(120000, driver.lastStartArg.load());
    EXPECT_EQ(2, driver.stopCalls.load());
    // The new frame replaces the old one.
    ASSERT_EQ(2u, cloud->points_.size());
    EXPECT_EQ(Eigen::Vector3d(4, 5, 6), cloud->points_[0]);
}

// The driver's own code, -42, comes back unchanged and LidarInited stays 0. That is why the second
// capture calls Init again, two calls in all, and never Start.
TEST_F(CaptureTest, InitFailureIsReturnedAndRetriedNextTime)
{
    driver.SetFrame({{1, 2, 3, 0x10}});
    driver.initResult = -42;
    driver.Bind();
    CloudPtr cloud = CloudOf({{5, 5, 5}});
    EXPECT_EQ(-42, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_EQ(0, LidarInited);
    EXPECT_EQ(1u, cloud->points_.size());
    EXPECT_EQ(0, driver.stopCalls.load());

    driver.initResult = 0;
    EXPECT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_EQ(2, driver.initCalls.load());
    EXPECT_EQ(0, driver.startCalls.load());
    EXPECT_EQ(1, LidarInited);
}

TEST_F(CaptureTest, StartFailureLeavesCloudAndFlags)
{
    // Set by hand to take the Start path without a first capture.
    LidarInited = 1;
    driver.startResult = -7;
    driver.Bind();
    CloudPtr cloud = CloudOf({{5, 5, 5}});
    EXPECT_EQ(-7, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_EQ(1u, cloud->points_.size());
    EXPECT_EQ(0, LidarDataTaken.load());
    EXPECT_EQ(0, driver.stopCalls.load());
}

// A non-zero result does not always mean an unchanged cloud: here Stop fails after the frame was
// copied and handed back, so the caller gets -9 together with the new point.
TEST_F(CaptureTest, StopFailureIsReturnedAfterTheFrameWasTaken)
{
    driver.SetFrame({{1, 2, 3, 0x10}});
    driver.stopResult = -9;
    driver.Bind();
    CloudPtr cloud = std::make_shared<PointCloud>();
    EXPECT_EQ(-9, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_EQ(1u, cloud->points_.size());
    EXPECT_EQ(1, LidarDataTaken.load());
    EXPECT_EQ(0, LidarDataReady.load());
}

// Stop must still run after a time-out, and kCapNoFrame wins over whatever it returns, 0 or -9.
// The cloud keeps its old point and LidarDataTaken stays 0, as no frame was taken.
TEST_F(CaptureTest, NoFrameWithinTheTimeOutStopsTheDeviceAndGivesUp)
{
    driver.deliver = false;
    driver.Bind(0.2);
    LidarInited = 1;
    // A failing Stop does not hide the missing frame.
    for (const int stopResult : {0, -9}) {
        SCOPED_TRACE(stopResult);
        driver.stopResult = stopResult;
        const int stopsBefore = driver.stopCalls.load();
        CloudPtr cloud = CloudOf({{5, 5, 5}});
        EXPECT_EQ(Cal3D::kCapNoFrame, Cal3D::LibapiCapCloudPoints(cloud));
        EXPECT_EQ(stopsBefore + 1, driver.stopCalls.load());
        EXPECT_EQ(1u, cloud->points_.size());
        EXPECT_EQ(0, LidarDataTaken.load());
    }
    EXPECT_EQ(2, driver.startCalls.load());
}

TEST_F(CaptureTest, FrameArrivingAfterTheTimeOutIsNotTakenByTheNextCapture)
{
    MutableConfig().cloud_need_points_size = 1;
    driver.deliver = false;
    driver.Bind(0.2);
    LidarInited = 1;
    CloudPtr cloud = std::make_shared<PointCloud>();
    ASSERT_EQ(Cal3D::kCapNoFrame, Cal3D::LibapiCapCloudPoints(cloud));

    driver.SetFrame({{1, 1, 1, 0x10}});
    // Leaves Ready 1 and Taken 0 with (1, 1, 1) in the buffers. In that state the next worker
    // waits and does not write (2, 2, 2), so a capture that fails to clear the stale frame first
    // either takes the wrong point or times out.
    driver.DeliverLateFrame();
    ASSERT_EQ(1, LidarDataReady.load());

    // The driver keeps the late frame until it is handed back, so only a
    // capture that hands it back before Start receives the new one.
    driver.SetFrame({{2, 2, 2, 0x10}});
    driver.deliver = true;
    ASSERT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    ASSERT_EQ(1u, cloud->points_.size());
    EXPECT_EQ(Eigen::Vector3d(2, 2, 2), cloud->points_[0]);
    EXPECT_EQ(2, driver.startCalls.load());
    EXPECT_EQ(2, driver.stopCalls.load());
    EXPECT_EQ(1, LidarDataTaken.load());
    EXPECT_EQ(0, LidarDataReady.load());
}

TEST_F(CaptureTest, TagRuleKeepsOnly0x10And0x20And0x30)
{
    // x is the index plus one, so the kept x values name the tags: 0x10 is 1, 0x20 is 3 and 0x30
    // is 6. The rest are near misses that a bit mask would let through: 0x90 & 0x30 gives 0x10,
    // and so does 0x50 & 0x30. The whole tag must match.
    const uint8_t tags[] = {0x10, 0x00, 0x20, 0x01, 0x04, 0x30, 0x11, 0x40, 0x90, 0x31, 0x50, 0x08};
    std::vector<FakeRecord> frame;
    for (size_t i = 0; i < sizeof(tags); ++i)
        frame.push_back({static_cast<float>(i + 1), 1.0f, 2.0f, tags[i]});
    driver.SetFrame(frame);
    driver.Bind();
    MutableConfig().cloud_need_points_size = static_cast<int>(frame.size());
    CloudPtr cloud = std::make_shared<PointCloud>();
    ASSERT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    std::vector<double> kept;
    for (const Eigen::Vector3d& p : cloud->points_)
        kept.push_back(p.x());
    EXPECT_EQ((std::vector<double>{1, 3, 6}), kept);
}

// Lidar mode filters differently from file mode. A record is dropped when all three coordinates
// are zero, so (0, 0, 1) stays, and a NaN point is kept where the file reader would drop it.
TEST_F(CaptureTest, OriginDroppedNanKeptAndOrderKept)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    driver.SetFrame({{0, 0, 0, 0x20}, {0, 0, 1, 0x20}, {nan, 1, 1, 0x10}, {0.1f, -0.2f, 3, 0x30}});
    driver.Bind();
    MutableConfig().cloud_need_points_size = 4;
    CloudPtr cloud = std::make_shared<PointCloud>();
    ASSERT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    ASSERT_EQ(3u, cloud->points_.size());
    EXPECT_EQ(Eigen::Vector3d(0, 0, 1), cloud->points_[0]);
    EXPECT_TRUE(std::isnan(cloud->points_[1].x()));
    // Widened from the driver's floats, not rounded to decimal.
    EXPECT_EQ(static_cast<double>(0.1f), cloud->points_[2].x());
    EXPECT_EQ(static_cast<double>(-0.2f), cloud->points_[2].y());
}

struct CountCase {
    int configured;
    size_t expected;
};

class CaptureCountTest : public CaptureTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CaptureCountTest, RecordCountIsClampedToTheBuffers)
{
    // Every record of the buffers holds a valid point.
    std::vector<FakeRecord> frame(LIDAR_BUFFER_RECORDS);
    // x is the index plus one, so the last kept x equals the number of points: a count of 3 ends
    // at x = 3. A float holds whole numbers exactly up to 16777216, well above the 600000 needed
    // here.
    for (int i = 0; i < LIDAR_BUFFER_RECORDS; ++i)
        frame[i] = {static_cast<float>(i + 1), 0, 1, 0x10};
    driver.SetFrame(std::move(frame));
    driver.Bind();
    MutableConfig().cloud_need_points_size = GetParam().configured;
    CloudPtr cloud = CloudOf({{5, 5, 5}});
    ASSERT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    ASSERT_EQ(GetParam().expected, cloud->points_.size());
    // back() on an empty vector is undefined, and the counts 0 and -5 give an empty cloud.
    if (!cloud->points_.empty()) {
        EXPECT_EQ(static_cast<double>(GetParam().expected), cloud->points_.back().x());
    }
    // The handshake and Stop run even for an empty frame.
    EXPECT_EQ(1, LidarDataTaken.load());
    EXPECT_EQ(0, LidarDataReady.load());
    EXPECT_EQ(1, driver.stopCalls.load());
}

// Negative counts act as 0 and anything above the buffers is cut to 600000. The pair 600000 and
// 600001 pins the upper edge.
INSTANTIATE_TEST_SUITE_P(Counts, CaptureCountTest,
                         ::testing::Values(CountCase{0, 0}, CountCase{-5, 0}, CountCase{3, 3},
                                           CountCase{600000, 600000}, CountCase{600001, 600000},
                                           CountCase{2000000000, 600000}));

// Each record falls to a different rule, the first to its tag and the second to its zero
// coordinates. A frame without points is no error of its own: the old point is cleared and the
// result is still the one from Stop.
TEST_F(CaptureTest, AllRecordsDroppedStillReturnsStopResult)
{
    driver.SetFrame({{1, 1, 1, 0x00}, {0, 0, 0, 0x10}});
    driver.stopResult = -3;
    driver.Bind();
    MutableConfig().cloud_need_points_size = 2;
    CloudPtr cloud = CloudOf({{5, 5, 5}});
    EXPECT_EQ(-3, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_TRUE(cloud->points_.empty());
}

TEST_F(CaptureTest, SaveCloadWritesEachFrameOverOutputPly)
{
    MutableConfig().save_cload = "true";
    MutableConfig().cloud_need_points_size = 3;
    driver.SetFrame({{1, 2, 3, 0x10}, {4, 5, 6, 0x10}, {7, 8, 9, 0x10}});
    driver.Bind();
    CloudPtr cloud = std::make_shared<PointCloud>();
    ASSERT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    CloudPtr first;
    ASSERT_EQ(0, Cal3D::LibapiReadCloudPointsPly("output.ply", first));
    EXPECT_EQ(cloud->points_, first->points_);
    EXPECT_NE(std::string::npos, ReadFileHead("output.ply", 200).find("binary"));

    // The two zero records are needed. The fake overwrites only as many records as the frame has,
    // so a frame of one would leave (4, 5, 6) and (7, 8, 9) from the first capture in the buffers,
    // and the count of 3 would read them again.
    driver.SetFrame({{1, 1, 1, 0x10}, {0, 0, 0, 0x10}, {0, 0, 0, 0x10}});
    ASSERT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    CloudPtr second;
    ASSERT_EQ(0, Cal3D::LibapiReadCloudPointsPly("output.ply", second));
    ASSERT_EQ(1u, second->points_.size());
    EXPECT_EQ(Eigen::Vector3d(1, 1, 1), second->points_[0]);
}

// With saving on, output.ply must match the latest frame. An empty frame therefore deletes the
// file, so that nobody reads the points of the capture before it as current.
TEST_F(CaptureTest, EmptyFrameRemovesTheEarlierOutputPly)
{
    MutableConfig().save_cload = "true";
    MutableConfig().cloud_need_points_size = 2;
    driver.SetFrame({{1, 2, 3, 0x10}, {4, 5, 6, 0x10}});
    driver.Bind();
    CloudPtr cloud = std::make_shared<PointCloud>();
    ASSERT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    ASSERT_TRUE(std::filesystem::exists("output.ply"));

    // Both records are dropped, by tag and by origin, and together they overwrite the two valid
    // ones of the first frame.
    driver.SetFrame({{1, 2, 3, 0x00}, {0, 0, 0, 0x10}});
    ASSERT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_TRUE(cloud->points_.empty());
    EXPECT_FALSE(std::filesystem::exists("output.ply"));

    // Without save_cload the file is neither written nor removed.
    WriteTextFile("output.ply", "kept");
    MutableConfig().save_cload = "";
    ASSERT_EQ(0, Cal3D::LibapiCapCloudPoints(cloud));
    EXPECT_EQ("kept", ReadFileHead("output.ply", 100));
}

TEST_F(CaptureTest, LogsTheDeviceSequenceAndTheFrameSize)
{
    std::filesystem::create_directory("log");
    // Files of an earlier run may hold the same lines and would satisfy the search below before
    // this run has written anything.
    for (const auto& entry : std::filesystem::directory_iterator("log"))
        std::filesystem::remove(entry.path());
    Log::Get()->Open(2, "LIDAR");
    // Lines of earlier cases still queued go first into this file.
    LOG_PRINT(2, "CaptureTest", "sequence starts");
    // The second record is dropped for its tag, so the expected log line says "data size is 1":
    // the size is logged after filtering, not as the record count of 2.
    driver.SetFrame({{1, 2, 3, 0x10}, {4, 5, 6, 0x00}});
    driver.stopResult = -5;
    driver.Bind();
    MutableConfig().cloud_need_points_size = 2;
    CloudPtr cloud = std::make_shared<PointCloud>();
    EXPECT_EQ(-5, Cal3D::LibapiCapCloudPoints(cloud));
    // With the driver gone, the second capture logs the "no driver bound" line, which serves as
    // the end marker the polling loop waits for.
    driver.Unbind();
    EXPECT_EQ(Cal3D::kCapNoFrame, Cal3D::LibapiCapCloudPoints(cloud));
    Log::Get()->Stop();

    const std::vector<std::string> expected{
        "Cal3D::LibapiCapCloudPoints() ==> CLidarHelper::Get()->Init start\n",
        "Cal3D::LibapiCapCloudPoints() ==> CLidarHelper::Get()->Init end\n",
        "Cal3D::LibapiCapCloudPoints() ==> cloud_ptr.get()->points_. get data start\n",
        "Cal3D::LibapiCapCloudPoints() ==> cloud_ptr.get()->points_. get data end, data size is 1\n",
        "Cal3D::LibapiCapCloudPoints() ==> CLidarHelper::Get()->Stop start\n",
        "Cal3D::LibapiCapCloudPoints() ==> CLidarHelper::Get()->Stop() -5\n",
        "Cal3D::LibapiCapCloudPoints() ==> CLidarHelper has no driver bound\n",
    };
    // The worker writes on its own thread; wait for the last line.
    std::string text;
    // Each pass reads all the log files again from the start, because the worker may still be
    // adding to them. After 30 seconds the loop ends with what it has, and the checks below then
    // report the missing line.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        text.clear();
        for (const auto& entry : std::filesystem::directory_iterator("log"))
            text += ReadFileHead(entry.path().string(), 1 << 20);
        if (text.find(expected.back()) != std::string::npos)
            break;
    }
    const size_t start = text.find("CaptureTest() ==> sequence starts\n");
    ASSERT_NE(std::string::npos, start) << text;
    // Each search starts where the previous match ended, so a line that is present but too early
    // counts as missing. This checks the order as well as the content.
    size_t at = start;
    for (const std::string& line : expected) {
        const size_t found = text.find(line, at);
        ASSERT_NE(std::string::npos, found) << "missing or out of order: " << line << "in\n" << text;
        at = found + line.size();
    }
    // Stop returned -5, so the line with its code takes the place of the one for a normal end.
    EXPECT_EQ(std::string::npos, text.find("Stop end", start));
    Log::Get()->Open(0, nullptr);
}

}  // namespace

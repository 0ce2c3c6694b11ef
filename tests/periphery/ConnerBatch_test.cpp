// The corner batch driver over rendered capture folders: a textured concrete
// wall with bright steel plates, "output.jpg" and "roi_conners.txt" per
// folder, "./path.txt" listing them. The working directory holds the
// bright-plate saliency model as "./u2metp_tlu_small.onnx" and "./save/".

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "algorithm/ConnerBatch.h"
#include "algorithm/ConnersProcessor.h"

namespace fs = std::filesystem;

namespace {

// Plates are drawn on a canvas this many times larger per axis, then averaged down. One output
// pixel covers 8 x 8 = 64 samples, so a plate edge can cross a pixel at a fraction of its width.
constexpr int kSuper = 8;

// Centre and sides are in image pixels. The angle is in degrees, and with y pointing down a
// positive one turns the plate clockwise on screen.
struct Plate {
    cv::Point2f center;
    float w;
    float h;
    float angleDeg;
};

// Corners run top-left, top-right, bottom-right, bottom-left as seen before the rotation. The
// order goes round the outline, which the polygon fill depends on.
std::vector<cv::Point2f> PlateCorners(const Plate& p)
{
    const double a = p.angleDeg * CV_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    std::vector<cv::Point2f> pts;
    for (const auto& d : {cv::Point2d(-p.w / 2, -p.h / 2), cv::Point2d(p.w / 2, -p.h / 2),
                          cv::Point2d(p.w / 2, p.h / 2), cv::Point2d(-p.w / 2, p.h / 2)}) {
        // Rotates the offset about the centre. For kPlateA the first offset (-120, -85) turned by
        // 6 degrees lands at about (139.8, 133.5).
        pts.emplace_back(static_cast<float>(p.center.x + c * d.x - s * d.y),
                         static_cast<float>(p.center.y + s * d.x + c * d.y));
    }
    return pts;
}

// A concrete wall (smooth blotches plus grain) with anti-aliased plates.
cv::Mat RenderWall(cv::Size size, const std::vector<Plate>& plates, uint32_t seed)
{
    std::mt19937 rng(seed);
    cv::Mat blotch(size, CV_32F), grain(size, CV_32F);
    cv::randn(blotch, 0, 1);
    cv::GaussianBlur(blotch, blotch, cv::Size(0, 0), 12.0);
    cv::normalize(blotch, blotch, -8, 8, cv::NORM_MINMAX);
    // Grain and steel noise are both drawn after this point, so they repeat for the same seed.
    cv::theRNG().state = seed;
    cv::randn(grain, 0, 6);
    cv::Mat wall = 60.0f + blotch + grain;

    // Coverage mask at the enlarged scale: 7200 x 5120 for a 900 x 640 wall, 255 inside a plate
    // and 0 outside.
    cv::Mat cover = cv::Mat::zeros(size.height * kSuper, size.width * kSuper, CV_8U);
    for (const Plate& p : plates) {
        std::vector<cv::Point> pts;
        for (const auto& c : PlateCorners(p)) {
            // Integer coordinates refer to pixel centres, hence the half-pixel shift before and
            // after scaling: 0 becomes 3.5, the middle of samples 0 to 7. The factor 256 matches
            // the 8 fractional bits passed to the fill, so 3.5 is handed over as 896 and the
            // sub-pixel plate position survives.
            pts.emplace_back(cvRound(((c.x + 0.5) * kSuper - 0.5) * 256), cvRound(((c.y + 0.5) * kSuper - 0.5) * 256));
        }
        cv::fillConvexPoly(cover, pts, cv::Scalar(255), cv::LINE_8, 8);
    }
    cv::Mat alpha;
    // Area interpolation at an exact factor of 8 takes the mean of each block, which turns the
    // hard mask into a share of plate per pixel.
    cv::resize(cover, alpha, size, 0, 0, cv::INTER_AREA);
    alpha.convertTo(alpha, CV_32F, 1.0 / 255.0);
    cv::Mat steel(size, CV_32F);
    cv::randn(steel, 0, 3);
    steel += 188.0f;
    // Blends by that share. A half-covered edge pixel comes out near 124, midway between concrete
    // around 60 and steel around 188.
    cv::Mat grey = wall.mul(1.0f - alpha) + steel.mul(alpha);
    // The blur follows the blend, so it softens the plate edges and both noise textures together.
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), 0.8);
    cv::Mat grey8, bgr;
    grey.convertTo(grey8, CV_8U);
    cv::cvtColor(grey8, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// Eight values in the detector's layout for the plate's bounding box widened
// by margin.
std::vector<long long> BoxAround(const Plate& p, int margin)
{
    // For float points the rectangle takes the floor of both extremes plus one pixel, so it
    // contains every corner. kPlateA spans x 122 to 378 and y 133 to 327, giving 257 x 195; a
    // margin of 40 makes the box (82, 93) to (419, 368).
    const cv::Rect r = cv::boundingRect(PlateCorners(p));
    const long long x0 = r.x - margin, y0 = r.y - margin;
    const long long x1 = r.x + r.width + margin, y1 = r.y + r.height + margin;
    return {x0, y0, x1, y0, x1, y1, x0, y1};
}

// One value per line with nothing between boxes, so only the count of eight tells a reader where
// the next box begins.
std::string BoxText(const std::vector<std::vector<long long>>& boxes)
{
    std::ostringstream out;
    for (const auto& b : boxes) {
        for (long long v : b) out << v << "\n";
    }
    return out.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
    // A bare name such as "path.txt" has no parent folder to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // batch run reads it. Binary mode keeps "\r\n" as given.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path)
{
    // A file that cannot be opened yields an empty string instead of an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A closing newline adds no extra entry and empty text gives an empty list, so an empty result
// means that nothing was printed.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The batch's own lines: "<n> : <folder>" and "<searched> <found>"; the
// corner finder prints its timings in between.
bool IsBatchLine(const std::string& l)
{
    // Returns the index of the first non-digit at or after from. The cast is needed because
    // std::isdigit is undefined for negative char values.
    const auto digits = [&](size_t from) {
        size_t to = from;
        while (to < l.size() && std::isdigit(static_cast<unsigned char>(l[to]))) ++to;
        return to;
    };
    const size_t first = digits(0);
    if (first == 0) return false;
    // When the whole line is digits, first equals the length. compare accepts that position and
    // simply finds no match.
    if (l.compare(first, 3, " : ") == 0) return true;
    // For "3 2" the first number ends at 1 and the second runs to the end at 3. The last condition
    // refuses "3 " with its second number absent.
    return first < l.size() && l[first] == ' ' && digits(first + 1) == l.size() && first + 1 < l.size();
}

std::vector<std::string> BatchLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (const std::string& l : Lines(text)) {
        if (IsBatchLine(l)) lines.push_back(l);
    }
    return lines;
}

// Both plates lie wholly inside this size, and so do their boxes at the margins used below.
const cv::Size kWallSize(900, 640);
const Plate kPlateA{{250.3f, 230.6f}, 240, 170, 6};
const Plate kPlateB{{640.8f, 400.2f}, 200, 210, -9};
// A stretch of bare concrete: the finder sees no plate there.
const std::vector<long long> kBareBox{420, 20, 600, 20, 600, 170, 420, 170};

// out keeps only the batch's own lines, while err holds everything written to stderr, so the tests
// account for each message there.
struct BatchOutput {
    int result;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

class ConnerBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The working directory outlives each test, so folders and list file left by an earlier
        // one must go first.
        fs::remove_all("batch");
        fs::remove("path.txt");
        fs::create_directories("save");
    }

    // A capture folder: the wall with both plates and the given box file
    // (none when boxes is null).
    static void MakeFolder(const std::string& dir, const std::string* boxes)
    {
        fs::create_directories(dir);
        ASSERT_TRUE(cv::imwrite(dir + "/output.jpg", RenderWall(kWallSize, {kPlateA, kPlateB}, 7),
                                {cv::IMWRITE_JPEG_QUALITY, 95}));
        if (boxes) WriteFile(dir + "/roi_conners.txt", *boxes);
    }

    // Runs the batch inside the test process, so the found counter carries over from one run to
    // the next. Both captures are ended here, which leaves the streams free for another Run in the
    // same test.
    static BatchOutput Run()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        BatchOutput o;
        o.result = RunCornerBatch();
        o.err = Lines(testing::internal::GetCapturedStderr());
        o.out = BatchLines(testing::internal::GetCapturedStdout());
        return o;
    }

    static std::string Progress(int searched, int found)
    {
        return std::to_string(searched) + " " + std::to_string(found);
    }
};

TEST_F(ConnerBatchTest, MissingListFileFailsWithItsMessage)
{
    const BatchOutput o = Run();
    EXPECT_EQ(o.result, -1);
    EXPECT_TRUE(o.out.empty());
    EXPECT_EQ(o.err, std::vector<std::string>{"Failed to open path.txt"});
}

// The whole flow: a folder without image, a blank line, a Windows-style line
// with backslashes, and three boxes (plate, bare concrete, plate) whose
// progress lines carry the searches so far and the process-wide found count.
TEST_F(ConnerBatchTest, FoldersAreListedAndEveryBoxIsSearchedInOrder)
{
    // This folder has a valid box but no image: it still takes number 1, yet adds no search and no
    // message.
    fs::create_directories("batch/empty");
    WriteFile("batch/empty/roi_conners.txt", BoxText({BoxAround(kPlateA, 40)}));
    const std::string boxes = BoxText({BoxAround(kPlateA, 40), kBareBox, BoxAround(kPlateB, 35)});
    MakeFolder("batch/wall", &boxes);
    WriteFile("path.txt", "batch/empty\r\n\r\nbatch\\wall\r\n");

    // Earlier tests in the same process may already have raised the counter, so expectations are
    // relative to this value.
    const int before = g_connersFoundCount.load();
    const BatchOutput o = Run();
    EXPECT_EQ(o.result, 0);
    // The blank line takes no number, so the wall is 2. The bare box raises only the searched
    // count, and the closing line repeats the final totals.
    const std::vector<std::string> expected{
        "1 : batch/empty",      "2 : batch/wall",       Progress(1, before + 1),
        Progress(2, before + 1), Progress(3, before + 2), Progress(3, before + 2),
    };
    EXPECT_EQ(o.out, expected);
    EXPECT_EQ(g_connersFoundCount.load(), before + 2);
    EXPECT_TRUE(o.err.empty()) << o.err.front();
}

// A FIFO once blocked the batch for ever and a device fed it without end:
// each is a file that cannot be read, skipped with a line saying why.
TEST_F(ConnerBatchTest, InputsThatAreNoRegularFilesAreSkippedWithTheirReason)
{
    ASSERT_EQ(mkfifo("path.txt", 0600), 0);
    BatchOutput o = Run();
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.err, (std::vector<std::string>{"Failed to open path.txt",
                                               "./path.txt not read: not a regular file (FIFO)"}));
    // The FIFO has to go before WriteFile uses this name, since opening one for writing waits for
    // a reader.
    fs::remove("path.txt");

    const std::string boxes = BoxText({BoxAround(kPlateA, 40)});
    MakeFolder("batch/fifo_image", &boxes);
    // mkfifo refuses an existing path, so the rendered image makes way first.
    fs::remove("batch/fifo_image/output.jpg");
    ASSERT_EQ(mkfifo("batch/fifo_image/output.jpg", 0600), 0);
    MakeFolder("batch/dir_image", &boxes);
    fs::remove("batch/dir_image/output.jpg");
    fs::create_directory("batch/dir_image/output.jpg");
    MakeFolder("batch/zero_boxes", nullptr);
    fs::create_symlink("/dev/zero", "batch/zero_boxes/roi_conners.txt");
    MakeFolder("batch/random_boxes", nullptr);
    fs::create_symlink("/dev/urandom", "batch/random_boxes/roi_conners.txt");
    // A PNG header declaring 30000 x 30000 pixels before a few bytes.
    MakeFolder("batch/huge_image", &boxes);
    // The explicit length keeps the embedded zero bytes; from the bare literal the string would
    // end at the first of them.
    std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\x75\x30\x08\x02\0\0\0", 29);
    WriteFile("batch/huge_image/output.jpg", huge + std::string(64, '\0'));
    WriteFile("path.txt",
              "batch/fifo_image\nbatch/dir_image\nbatch/zero_boxes\nbatch/random_boxes\nbatch/huge_image\n");

    const int before = g_connersFoundCount.load();
    o = Run();
    EXPECT_EQ(o.result, 0);
    // Folders with unreadable input are still numbered, and the run ends normally with one totals
    // line.
    EXPECT_EQ(o.out, (std::vector<std::string>{"1 : batch/fifo_image", "2 : batch/dir_image", "3 : batch/zero_boxes",
                                               "4 : batch/random_boxes", "5 : batch/huge_image",
                                               Progress(0, before)}));
    EXPECT_EQ(o.err,
              (std::vector<std::string>{
                  "batch/fifo_image/output.jpg not read: not a regular file (FIFO)",
                  "batch/dir_image/output.jpg not read: not a regular file (directory)",
                  "batch/zero_boxes/roi_conners.txt not read: not a regular file (character device)",
                  "batch/random_boxes/roi_conners.txt not read: not a regular file (character device)",
                  "batch/huge_image/output.jpg not read: 30000 x 30000 pixels, beyond the camera's frame of "
                  "9344 x 7000"}));
}

TEST_F(ConnerBatchTest, FolderWithoutBoxFileIsListedAndSkipped)
{
    MakeFolder("batch/noboxes", nullptr);
    WriteFile("path.txt", "batch/noboxes\n");
    const int before = g_connersFoundCount.load();
    const BatchOutput o = Run();
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, (std::vector<std::string>{"1 : batch/noboxes", Progress(0, before)}));
}

struct BoxFileCase {
    const char* name;
    std::string boxes;
    int searched;
    int found;    // -1: the finder's verdict is not the point of the case
    int skipped;  // boxes refused with a message
};

std::string Join(std::vector<long long> a, const std::vector<long long>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return BoxText({a});
}

// Only top-left x/y, top-right x and bottom-left y define the box.
std::vector<long long> WithUnusedGarbage(std::vector<long long> b)
{
    // Positions 0, 1, 2 and 7 stay as they were, so for kPlateA's box 82, 93, 419 and 368 still
    // describe the same area.
    b[3] = -77777;
    b[4] = 5;
    b[5] = 99999;
    b[6] = 123456;
    return b;
}

TEST_F(ConnerBatchTest, BoxFilesAreReadAsIntegerGroupsAndBoxesClippedToTheImage)
{
    const std::vector<long long> a = BoxAround(kPlateA, 40);
    const int w = kWallSize.width, h = kWallSize.height;
    // An incomplete group ends reading without a message, while a complete box with no area inside
    // the image is refused with one. Row 640 is already outside a 640-high image, and the tall box
    // spans 4000000000, more than a 32-bit int holds although both its ends fit.
    const BoxFileCase cases[] = {
        {"17 integers: two boxes, the 17th ignored", Join(a, a) + "5\n", 2, 2, 0},
        {"third value not an integer stops reading", "10 20 x 30 40 50 60 70 80\n", 0, 0, 0},
        {"a fraction stops reading", "130.5 200 400 200 400 400 130 400\n", 0, 0, 0},
        {"unused values are ignored", BoxText({WithUnusedGarbage(a)}), 1, 1, 0},
        {"box over the top-left border is clipped",
         BoxText({{-300, -250, a[2], -250, a[2], a[5], -300, a[5]}}), 1, 1, 0},
        {"box wholly right of the image", BoxText({{w + 10, 10, w + 200, 10, w + 200, 200, w + 10, 200}}), 0, 0, 1},
        {"box wholly below the image", BoxText({{10, h, 300, h, 300, h + 90, 10, h + 90}}), 0, 0, 1},
        {"zero width", BoxText({{100, 100, 100, 100, 100, 300, 100, 300}}), 0, 0, 1},
        {"negative height", BoxText({{100, 300, 400, 300, 400, 100, 100, 100}}), 0, 0, 1},
        {"height beyond 32 bits spans the image",
         BoxText({{a[0], -2000000000, a[2], 0, 0, 0, 0, 2000000000}}), 1, -1, 0},
        {"skipped box between two searched ones",
         BoxText({a, {100, 100, 50, 100, 50, 300, 100, 300}, BoxAround(kPlateB, 35)}), 2, 2, 1},
    };
    for (const BoxFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("batch");
        MakeFolder("batch/case", &c.boxes);
        WriteFile("path.txt", "batch/case\n");
        const int before = g_connersFoundCount.load();
        const BatchOutput o = Run();
        EXPECT_EQ(o.result, 0);
        // One folder line, one line per search and one closing line: two searches make four.
        // Stopping here on a mismatch also protects the front and back calls below.
        ASSERT_EQ(o.out.size(), 2u + c.searched);
        EXPECT_EQ(o.out.front(), "1 : batch/case");
        if (c.found >= 0) {
            EXPECT_EQ(o.out.back(), Progress(c.searched, before + c.found));
        } else {
            // A match at position 0 means the line starts with the searched count; the found count
            // is left open.
            EXPECT_EQ(o.out.back().rfind(std::to_string(c.searched) + " ", 0), 0u) << o.out.back();
        }
        ASSERT_EQ(static_cast<int>(o.err.size()), c.skipped);
        for (const std::string& e : o.err) EXPECT_NE(e.find("skipped"), std::string::npos) << e;
    }
}

// The shipped program in a process of its own: the found count starts at 0
// there, so the last line is exact; the exit code tells a missing list file.
TEST_F(ConnerBatchTest, ProgramCountsFromZeroInAFreshProcess)
{
    const std::string boxes = BoxText({BoxAround(kPlateB, 35), kBareBox, BoxAround(kPlateA, 40)});
    MakeFolder("batch/wall", &boxes);
    WriteFile("path.txt", "batch/wall\n");
    // The redirections need the batch folder to exist, which MakeFolder has seen to. The quotes
    // keep a program path with spaces in one piece.
    const std::string run = "'" PERIPHERY_CORNER_BATCH "' > batch/out.txt 2> batch/err.txt";
    ASSERT_EQ(std::system(run.c_str()), 0) << ReadText("batch/err.txt");
    EXPECT_EQ(BatchLines(ReadText("batch/out.txt")),
              (std::vector<std::string>{"1 : batch/wall", "1 1", "2 1", "3 2", "3 2"}));

    fs::remove("path.txt");
    const int status = std::system(run.c_str());
    // system returns a wait status, so the exit code can be read only after a normal exit is
    // confirmed. The in-process result of -1 shows up here as 1.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The folder has no config.ini either, which the load reports first.
    const std::string err = ReadText("batch/err.txt");
    const std::string last = "Failed to open path.txt\n";
    // The length check comes first because the subtraction would wrap round for a shorter text and
    // compare would throw.
    EXPECT_TRUE(err.size() >= last.size() && err.compare(err.size() - last.size(), last.size(), last) == 0)
        << err;
}

TEST(FileExistsTest, TellsReadableFilesFromMissingOnes)
{
    // This test has no fixture to clear its folder, so exists_probe stays from run to run and a
    // leftover FIFO must be removed before mkfifo.
    WriteFile("exists_probe/file.txt", "x");
    WriteFile("exists_probe/empty.txt", "");
    EXPECT_TRUE(FileExists("exists_probe/file.txt"));
    // Existence does not depend on content: a file of zero bytes counts.
    EXPECT_TRUE(FileExists("exists_probe/empty.txt"));
    EXPECT_FALSE(FileExists("exists_probe/missing.txt"));
    EXPECT_FALSE(FileExists(""));
    // Neither would ever yield a file's bytes; the FIFO must not block.
    fs::remove("exists_probe/fifo");
    ASSERT_EQ(mkfifo("exists_probe/fifo", 0600), 0);
    EXPECT_FALSE(FileExists("exists_probe/fifo"));
    EXPECT_FALSE(FileExists("exists_probe"));
}

}  // namespace

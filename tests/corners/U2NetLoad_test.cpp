// Loading the model: the process starts without one, refused models leave
// no instance and the next Get tries again. One test, since the instance,
// once loaded, stays for the life of the process.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "PlateScene.h"
#include "algorithm/ConnersProcessor.h"
#include "algorithm/U2Net.h"

namespace fs = std::filesystem;

namespace {

const char* const kModel = "./u2metp_tlu_small.onnx";

void Install(const std::string& dataFile) {
    fs::copy_file(fs::path(LIBAPI_SOURCE_DIR) / "tests/data" / dataFile, kModel,
                  fs::copy_options::overwrite_existing);
}

std::set<std::string> SavedFiles() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator("./save")) names.insert(e.path().filename().string());
    return names;
}

TEST(U2NetLoad, RefusedModelsThenAGoodOne) {
    fs::remove(kModel);
    fs::create_directories("./save");
    for (const auto& e : fs::directory_iterator("./save")) fs::remove_all(e.path());

    // No model: no instance, an empty mask, and the finder's first ending
    // without the mask image (an empty image cannot be written).
    EXPECT_EQ(U2Net::Get(), nullptr);
    const PlateScene scene = RenderPlate({260, 220}, RotatedRect({130, 110}, 180, 140, 0), PlateStyle{});
    ConnersProcessor finder;
    EXPECT_TRUE(finder.DoU2Net(scene.image).empty());
    std::vector<cv::Point2f> corners;
    EXPECT_EQ(finder.Process(scene.image, corners, "", 0), -1);
    EXPECT_TRUE(corners.empty());
    const auto saved = SavedFiles();
    ASSERT_EQ(saved.size(), 2u);
    const std::string first = *saved.begin();
    const std::string prefix = "没有识别预埋件边缘";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const std::string name = first.substr(prefix.size(), 8);
    EXPECT_EQ(saved, (std::set<std::string>{prefix + name + ".jpg", prefix + name + "2.jpg"}));

    // A FIFO would block the load, a device would feed it without end: both
    // are no model, at once.
    ASSERT_EQ(mkfifo(kModel, 0600), 0);
    EXPECT_EQ(U2Net::Get(), nullptr) << "FIFO";
    fs::remove(kModel);
    fs::create_symlink("/dev/zero", kModel);
    EXPECT_EQ(U2Net::Get(), nullptr) << "/dev/zero";
    fs::remove(kModel);

    {
        std::ofstream garbage(kModel, std::ios::binary);
        garbage << "this is not a model";
    }
    EXPECT_EQ(U2Net::Get(), nullptr) << "garbage";

    // Models that can never run here are refused (and with them LibapiInit,
    // which loads the model first), each with a line: one image is fed per
    // run, into one input, and one inference must fit in memory.
    const struct {
        const char* file;
        const char* line;
    } bad[] = {
        {"u2net_bad_one_channel.onnx", "does not meet the contract"},
        {"u2net_bad_dynamic_size.onnx", "does not meet the contract"},
        {"u2net_bad_rank3_output.onnx", "does not meet the contract"},
        {"u2net_bad_batch2.onnx", "does not meet the contract"},
        {"u2net_bad_huge_input.onnx", "input 60000 x 60000 (or an output) is larger than 16777216 values"},
        {"u2net_bad_two_inputs.onnx", "needs 2 inputs; one image is fed"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.file);
        Install(c.file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(U2Net::Get(), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }

    // Input 256 x 192, output 128 x 96: the mask takes the output's size.
    Install("u2net_half_output.onnx");
    U2Net* net = U2Net::Get();
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(U2Net::Get(), net);
    const PlateScene big = RenderPlate({3000, 2000}, RotatedRect({1500, 1000}, 1600, 1000, 5), PlateStyle{});
    EXPECT_EQ(net->detect(big.image).size(), cv::Size(128, 96));
    const cv::Mat mask = finder.DoU2Net(big.image);
    EXPECT_EQ(mask.size(), cv::Size(3000, 2000));
    EXPECT_GT(mask.at<uchar>(1000, 1500), 200);
    EXPECT_LT(mask.at<uchar>(50, 50), 50);

    // Replacing the file later changes nothing: the model is loaded once.
    Install("u2net_bad_one_channel.onnx");
    EXPECT_EQ(U2Net::Get(), net);
    EXPECT_EQ(net->detect(big.image).size(), cv::Size(128, 96));
}

}  // namespace

#pragma once
// Salient-object segmentation of plate images with a U2-Net-family model on
// ONNX Runtime (CPU). One process-wide instance; inference is serialised.
//
// Model contract ("./u2metp_tlu_small.onnx" in the working directory):
// first input float {1, 3, H, W} (batch 1 or dynamic) with fixed H, W, fed with ImageNet-normalised
// R, G, B planes; first output float of rank 4 or more whose dimensions 2 and
// 3 are the map's height and width, high where the object is. Further outputs
// are computed and ignored.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>

class U2Net {
public:
    // The one instance, loading the model on first use. Null when the model
    // cannot be loaded or does not meet the contract; the next call retries.
    static U2Net* Get();

    // 8-bit mask of the model's output size, dark where the object is.
    // Grey and BGRA images are taken as BGR; anything else, or a failed run,
    // gives an empty matrix. A constant output map gives all 255 (no object);
    // values that are not finite count as background.
    cv::Mat detect(const cv::Mat& image);

    ~U2Net();
    U2Net(const U2Net&) = delete;
    U2Net& operator=(const U2Net&) = delete;

private:
    friend struct U2NetTestPeer;  // reads the input planes in tests

    U2Net();
    bool IsLoaded() const { return m_session != nullptr; }

    std::vector<float> m_inputValues;
    int32_t m_inputWidth = 0;
    int32_t m_inputHeight = 0;
    int32_t m_outputWidth = 0;
    int32_t m_outputHeight = 0;
    float m_mean[3] = {0.485f, 0.456f, 0.406f};
    float m_std[3] = {0.229f, 0.224f, 0.225f};
    Ort::Env m_env;
    std::unique_ptr<Ort::Session> m_session;
    Ort::SessionOptions m_sessionOptions;
    std::vector<std::string> m_inputNames;
    std::vector<std::string> m_outputNames;
    std::vector<std::vector<int64_t>> m_inputDims;
    std::vector<std::vector<int64_t>> m_outputDims;
    std::mutex m_detectMutex;
};

/*
 * Loads a segmentation network once per process and turns an image into an 8-bit mask in which the
 * object is dark. Get builds the instance under a lock and publishes it only after the constructor
 * has accepted the model, so an instance it hands out has a session and fixed sizes. detect then
 * resizes the image, writes normalised colour planes into a member buffer, runs the session over
 * that buffer, and inverts and stretches the first output. Failures while loading or running are
 * logged and come back as a null pointer or an empty matrix.
 */
#include "algorithm/U2Net.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>

#include <opencv2/imgproc.hpp>

#include "utils/BoundedFile.h"
#include "utils/Log.h"
#include "utils/Timing.h"

namespace {

const char* const kModelPath = "./u2metp_tlu_small.onnx";

// The largest fixed input (H x W) a model may declare. U2Net's first stage
// holds 64 channels of floats at the input's size: at 4096 x 4096 that one
// activation is 4 GiB, about what the instrument's host has to spare, so a
// larger model could never run one inference (1 x 3 x 60000 x 60000 took
// 11.5 GB before its first step failed). The real model is 320 x 320.
constexpr int64_t kMaxModelPixels = int64_t{4096} * 4096;

// Elements of one image in a tensor of this shape (the batch left out), or
// -1 when a dimension is dynamic; saturates at INT64_MAX.
int64_t ImageElements(const std::vector<int64_t>& dims) {
    int64_t n = 1;
    for (size_t k = 1; k < dims.size(); ++k) {
        if (dims[k] <= 0) return -1;
        // Dividing first tests for overflow without causing it. Once n is INT64_MAX the quotient
        // is 1, so a further dimension of 1 keeps it and a larger one saturates again.
        n = dims[k] > INT64_MAX / n ? INT64_MAX : n * dims[k];
    }
    return n;
}

std::mutex g_instanceMutex;
std::atomic<U2Net*> g_instance{nullptr};

// A non-tensor yields an empty shape and an undefined type, which the constructor's rank and type
// tests then refuse for the first input or output.
std::vector<int64_t> TensorShape(const Ort::TypeInfo& info, ONNXTensorElementDataType* type) {
    if (info.GetONNXType() != ONNX_TYPE_TENSOR) {
        *type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        return {};
    }
    const auto tensorInfo = info.GetTensorTypeAndShapeInfo();
    *type = tensorInfo.GetElementType();
    return tensorInfo.GetShape();
}

}  // namespace

// The environment is created before the try block, so its exception leaves the constructor and is
// caught in Get. Every early return below leaves m_session null, which IsLoaded reports as not
// loaded.
U2Net::U2Net() : m_env(ORT_LOGGING_LEVEL_ERROR, "u2net") {
    try {
        m_sessionOptions.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        m_sessionOptions.SetIntraOpNumThreads(4);
        m_sessionOptions.SetInterOpNumThreads(12);
        m_sessionOptions.DisableMemPattern();

        // Read here, as a bounded regular file: ONNX Runtime would block on a
        // FIFO and read a device until memory ends.
        std::string model;
        std::string reason;
        if (ReadBoundedFile(kModelPath, kModelFileMaxBytes, model, &reason) != FileCheck::kOk) {
            LOG_PRINT(2, "U2Net::U2Net", "%s not read: %s", kModelPath, reason.c_str());
            std::cerr << "U2Net: loading " << kModelPath << " failed: " << reason << '\n';
            return;
        }
        auto session = std::make_unique<Ort::Session>(m_env, model.data(), model.size(), m_sessionOptions);

        Ort::AllocatorWithDefaultOptions allocator;
        ONNXTensorElementDataType inputType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        ONNXTensorElementDataType outputType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        const size_t inputCount = session->GetInputCount();
        for (size_t i = 0; i < inputCount; ++i) {
            m_inputNames.emplace_back(session->GetInputNameAllocated(i, allocator).get());
            ONNXTensorElementDataType type;
            m_inputDims.push_back(TensorShape(session->GetInputTypeInfo(i), &type));
            if (i == 0) inputType = type;
        }
        const size_t outputCount = session->GetOutputCount();
        for (size_t i = 0; i < outputCount; ++i) {
            m_outputNames.emplace_back(session->GetOutputNameAllocated(i, allocator).get());
            ONNXTensorElementDataType type;
            m_outputDims.push_back(TensorShape(session->GetOutputTypeInfo(i), &type));
            if (i == 0) outputType = type;
        }

        // The planes are written as {1, 3, H, W} floats and the first output
        // is read as H x W floats: a model of another shape would be read out
        // of bounds.
        if (m_inputDims.empty() || m_outputDims.empty()) {
            LOG_PRINT(2, "U2Net::U2Net", "inputCount == %zu || outputCount == %zu", inputCount,
                      outputCount);
            std::cerr << "U2Net: model " << kModelPath << " has no input or no output\n";
            return;
        }
        // One image goes in per run: a second input the model needs would
        // fail every inference.
        if (inputCount != 1) {
            LOG_PRINT(2, "U2Net::U2Net", "inputCount == %zu: the model needs inputs that are never fed",
                      inputCount);
            std::cerr << "U2Net: model " << kModelPath << " needs " << inputCount
                      << " inputs; one image is fed\n";
            return;
        }
        const auto& in = m_inputDims[0];
        const auto& out = m_outputDims[0];
        // One image is fed per run; a batch of two would leave half the
        // input unwritten. A dynamic batch (-1) takes the one.
        const auto batchOk = [](int64_t batch) { return batch == 1 || batch == -1; };
        // A dynamic height or width is not positive and fails here, since detect needs fixed sizes
        // for its resize and buffer. The INT32_MAX bounds make the narrowing casts below lossless.
        const bool inputOk = inputType == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && in.size() == 4 &&
                             batchOk(in[0]) && in[1] == 3 && in[2] > 0 && in[3] > 0 && in[2] <= INT32_MAX &&
                             in[3] <= INT32_MAX;
        const bool outputOk = outputType == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && out.size() >= 4 &&
                              batchOk(out[0]) && out[2] > 0 && out[3] > 0 && out[2] <= INT32_MAX &&
                              out[3] <= INT32_MAX;
        if (!inputOk || !outputOk) {
            LOG_PRINT(2, "U2Net::U2Net",
                      "model does not meet {1,3,H,W} float in, rank >= 4 float out with batch 1 and fixed H, W "
                      "(input rank %zu batch %lld, output rank %zu batch %lld)",
                      in.size(), in.empty() ? 0LL : static_cast<long long>(in[0]), out.size(),
                      out.empty() ? 0LL : static_cast<long long>(out[0]));
            std::cerr << "U2Net: model " << kModelPath
                      << " does not meet the contract: float input {1,3,H,W}, float output of rank"
                         " >= 4, batch 1 (or dynamic), fixed positive H and W\n";
            return;
        }
        // The division avoids overflow: for 60000 x 60000 the limit 16777216 / 60000 gives 279,
        // 60000 is above it, and largest becomes INT64_MAX. For 320 x 320 the product 102400 is
        // taken. An output with a dynamic dimension counts as -1 and so never raises the maximum.
        int64_t largest = in[2] > kMaxModelPixels / in[3] ? INT64_MAX : in[2] * in[3];
        for (const auto& dims : m_outputDims) largest = std::max(largest, ImageElements(dims));
        if (largest > kMaxModelPixels) {
            LOG_PRINT(2, "U2Net::U2Net",
                      "input %lld x %lld or an output of %lld values per image: beyond %lld, one inference "
                      "cannot fit in memory",
                      static_cast<long long>(in[3]), static_cast<long long>(in[2]), static_cast<long long>(largest),
                      static_cast<long long>(kMaxModelPixels));
            std::cerr << "U2Net: model " << kModelPath << " input " << in[3] << " x " << in[2]
                      << " (or an output) is larger than " << kMaxModelPixels
                      << " values per image: one inference cannot fit in memory\n";
            return;
        }
        m_inputHeight = static_cast<int32_t>(in[2]);
        m_inputWidth = static_cast<int32_t>(in[3]);
        m_outputHeight = static_cast<int32_t>(out[2]);
        m_outputWidth = static_cast<int32_t>(out[3]);
        // Handed over last: a non-null m_session means that the names and the four sizes are set.
        m_session = std::move(session);
    } catch (const std::exception& e) {
        LOG_PRINT(2, "U2Net::U2Net", "loading %s failed: %s", kModelPath, e.what());
        std::cerr << "U2Net: loading " << kModelPath << " failed: " << e.what() << '\n';
        m_session.reset();
    }
}

U2Net::~U2Net() {
    // Members are destroyed in reverse order of declaration, which would drop the session options
    // before the session; the reset makes the session go first, while m_env still exists.
    m_session.reset();
}

U2Net* U2Net::Get() {
    // Fast path without the lock. The acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees the finished object.
    U2Net* instance = g_instance.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // Another thread may have finished loading while this one waited for the lock; without the
    // second look the model would be loaded twice. The mutex already gives the ordering, so
    // relaxed is enough.
    instance = g_instance.load(std::memory_order_relaxed);
    if (instance != nullptr) {
        return instance;
    }
    std::unique_ptr<U2Net> created;
    try {
        created.reset(new U2Net());
    } catch (const std::exception& e) {
        // The environment itself could not be created.
        LOG_PRINT(2, "U2Net::Get", "new U2Net() failed: %s", e.what());
        std::cerr << "U2Net: " << e.what() << '\n';
        return nullptr;
    }
    // The unique_ptr deletes the refused instance and g_instance stays null, so a later call reads
    // the file again.
    if (!created->IsLoaded()) {
        return nullptr;
    }
    instance = created.release();
    g_instance.store(instance, std::memory_order_release);
    return instance;
}

cv::Mat U2Net::detect(const cv::Mat& image) {
    // Held to the end of the call because m_inputValues is shared and the input tensor points into
    // it while the session runs.
    std::lock_guard<std::mutex> lock(m_detectMutex);
    const auto start = std::chrono::steady_clock::now();
    if (!IsLoaded()) {
        LOG_PRINT(2, "U2Net::detect", "m_session == nullptr");
        return cv::Mat();
    }
    if (image.empty() || image.depth() != CV_8U ||
        (image.channels() != 1 && image.channels() != 3 && image.channels() != 4)) {
        LOG_PRINT(2, "U2Net::detect", "image.empty() || image.type() == %d is not 8-bit grey, BGR or BGRA",
                  image.type());
        return cv::Mat();
    }

    try {
        cv::Mat bgr;
        if (image.channels() == 1) {
            cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
        } else if (image.channels() == 4) {
            cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
        } else {
            bgr = image;
        }

        const int H = m_inputHeight;
        const int W = m_inputWidth;
        cv::Mat dstimg;
        // Width and height are scaled independently, so the aspect ratio is not kept. The mask has
        // the model's output size, not the image's.
        cv::resize(bgr, dstimg, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
        m_inputValues.resize(static_cast<size_t>(W) * H * dstimg.channels());
        const size_t plane = static_cast<size_t>(W) * H;
        for (int c = 0; c < 3; ++c) {
            const double mean = m_mean[c];
            const double stdv = m_std[c];
            float* dst = m_inputValues.data() + c * plane;
            for (int y = 0; y < H; ++y) {
                const uchar* row = dstimg.ptr<uchar>(y);
                for (int x = 0; x < W; ++x) {
                    // OpenCV pixels are B, G, R but the planes go R, G, B: plane 0 reads byte 2 of
                    // the pixel and plane 2 reads byte 0.
                    const double p = row[x * 3 + (2 - c)];
                    // In plane 0 a byte of 255 becomes (1 - 0.485) / 0.229, about 2.25, and a byte
                    // of 0 about -2.12.
                    dst[static_cast<size_t>(y) * W + x] = static_cast<float>((p / 255.0 - mean) / stdv);
                }
            }
        }
        PrintTiming("Mat U2Net::detect init loop", start);

        const std::array<int64_t, 4> input_shape_{1, 3, H, W};
        const Ort::MemoryInfo allocator_info = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
        // The tensor wraps m_inputValues without copying, so the vector must not be resized or
        // freed before Run returns.
        Ort::Value input_tensor_ = Ort::Value::CreateTensor<float>(
            allocator_info, m_inputValues.data(), m_inputValues.size(), input_shape_.data(),
            input_shape_.size());
        const char* inputName = m_inputNames[0].c_str();
        std::vector<const char*> outputNames;
        outputNames.reserve(m_outputNames.size());
        for (const auto& name : m_outputNames) {
            outputNames.push_back(name.c_str());
        }
        std::vector<Ort::Value> ort_outputs =
            m_session->Run(Ort::RunOptions{nullptr}, &inputName, &input_tensor_, 1, outputNames.data(),
                           outputNames.size());
        PrintTiming("Mat U2Net::detect Run", start);

        // The declared shape was checked at load time; the actual result is checked again because
        // the matrix below reads this many floats. In a rank 4 output with several channels these
        // are the first channel's values.
        const size_t needed = static_cast<size_t>(m_outputHeight) * m_outputWidth;
        if (ort_outputs.empty() || !ort_outputs[0].IsTensor() ||
            ort_outputs[0].GetTensorTypeAndShapeInfo().GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
            ort_outputs[0].GetTensorTypeAndShapeInfo().GetElementCount() < needed) {
            LOG_PRINT(2, "U2Net::detect", "first output is not a float map of %d x %d", m_outputHeight,
                      m_outputWidth);
            return cv::Mat();
        }
        // A header over the tensor's own memory: ort_outputs must outlive raw, and the clean-up
        // below writes into the tensor.
        cv::Mat raw(m_outputHeight, m_outputWidth, CV_32F, ort_outputs[0].GetTensorMutableData<float>());
        // A value that is no number says nothing about the plate: it is
        // background, and it must not spoil the stretch below either.
        raw.forEach<float>([](float& v, const int*) {
            if (!std::isfinite(v)) v = 0.0f;
        });
        cv::Mat result = 1.0 - raw;
        double min_value = 0.0, max_value = 0.0;
        cv::minMaxLoc(result, &min_value, &max_value);
        cv::Mat mask;
        // Also keeps the stretch from dividing by zero.
        if (!(max_value > min_value)) {
            // A constant map shows no object.
            mask = cv::Mat(m_outputHeight, m_outputWidth, CV_8UC1, cv::Scalar(255));
        } else {
            // With raw scores from 0.2 to 0.8, a score of 0.8 becomes 0, 0.2 becomes 255, and 0.65
            // gives 0.25 * 255 = 63.75, stored as 64. The strongest score ends at 0 in every
            // non-constant map, however weak it is.
            result = (result - min_value) / (max_value - min_value);
            result = result * 255.0;
            result.convertTo(mask, CV_8UC1);
        }
        PrintTiming("Mat U2Net::detect end", start);
        return mask;
    } catch (const std::exception& e) {
        LOG_PRINT(2, "U2Net::detect", "inference failed: %s", e.what());
        return cv::Mat();
    }
}

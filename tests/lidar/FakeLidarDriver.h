#pragma once
// A stand-in lidar driver: Init and Start hand a prepared frame to a thread of
// its own, which fills the hand-over buffers and raises the ready flag, as a
// real driver does from its receive thread.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "algorithm/LidarHelper.h"

struct FakeRecord {
    float x, y, z;
    uint8_t tag;
};

class FakeLidarDriver {
public:
    FakeLidarDriver() = default;
    FakeLidarDriver(const FakeLidarDriver&) = delete;
    FakeLidarDriver& operator=(const FakeLidarDriver&) = delete;
    ~FakeLidarDriver()
    {
        Unbind();
    }

    // Binds this driver; frames are delivered only while deliver is true.
    void Bind(double timeoutSeconds = 2.0)
    {
        LidarDriverBinding b;
        b.init = [this](void* handle) { return OnInit(handle); };
        b.start = [this](int arg) { return OnStart(arg); };
        b.stop = [this] { return OnStop(); };
        b.frameTimeoutSeconds = timeoutSeconds;
        CLidarHelper::Get()->BindDriver(b);
    }

    void Unbind()
    {
        CLidarHelper::Get()->UnbindDriver();
        Join();
    }

    void SetFrame(std::vector<FakeRecord> frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frame = std::move(frame);
    }

    std::atomic<bool> deliver{true};
    std::atomic<int> initResult{0};
    std::atomic<int> startResult{0};
    std::atomic<int> stopResult{0};
    std::atomic<int> initCalls{0};
    std::atomic<int> startCalls{0};
    std::atomic<int> stopCalls{0};
    std::atomic<int> lastStartArg{0};
    std::atomic<void*> lastInitHandle{nullptr};

    void Join()
    {
        if (m_worker.joinable())
            m_worker.join();
    }

private:
    int OnInit(void* handle)
    {
        ++initCalls;
        lastInitHandle = handle;
        const int r = initResult.load();
        if (r == 0)
            Deliver();
        return r;
    }

    int OnStart(int arg)
    {
        ++startCalls;
        lastStartArg = arg;
        const int r = startResult.load();
        if (r == 0)
            Deliver();
        return r;
    }

    int OnStop()
    {
        ++stopCalls;
        return stopResult.load();
    }

    void Deliver()
    {
        Join();
        if (!deliver.load())
            return;
        std::vector<FakeRecord> frame;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            frame = m_frame;
        }
        m_worker = std::thread([frame = std::move(frame)] {
            const size_t n = std::min(frame.size(), static_cast<size_t>(LIDAR_BUFFER_RECORDS));
            for (size_t i = 0; i < n; ++i) {
                LidarPointBuffer[i] = LidarPointRecord{frame[i].x, frame[i].y, frame[i].z, 0xDEADBEEF};
                // Bytes other than the tag carry noise the capture must ignore.
                LidarTagBuffer[i] = LidarTagRecord{0xFF, frame[i].tag, 0xFF, 0xFF};
            }
            LidarDataTaken.store(0);
            LidarDataReady.store(1, std::memory_order_release);
        });
    }

    std::mutex m_mutex;
    std::vector<FakeRecord> m_frame;
    std::thread m_worker;
};

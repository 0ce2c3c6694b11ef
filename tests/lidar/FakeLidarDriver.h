#pragma once
// A stand-in lidar driver: Init and Start hand a prepared frame to a thread of
// its own, which fills the hand-over buffers and raises the ready flag, as a
// real driver does from its receive thread. Like a real driver it does not
// overwrite a frame the capture has not handed back yet.

#include <algorithm>
#include <atomic>
#include <chrono>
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
        m_cancel = true;
        Join();
        m_cancel = false;
    }

    // A frame that arrives while no capture waits for it, e.g. after the
    // capture gave up: written at once on the calling thread.
    void DeliverLateFrame()
    {
        Join();
        std::lock_guard<std::mutex> lock(m_mutex);
        WriteFrame(m_frame);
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
        m_worker = std::thread([this, frame = std::move(frame)] {
            if (WaitUntilHandedBack())
                WriteFrame(frame);
        });
    }

    // The buffers are free when no frame is up or the capture took it. The
    // bound only keeps a test that never hands a frame back from hanging.
    bool WaitUntilHandedBack() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (LidarDataReady.load(std::memory_order_acquire) != 0 &&
               LidarDataTaken.load(std::memory_order_acquire) == 0) {
            if (m_cancel || std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    static void WriteFrame(const std::vector<FakeRecord>& frame)
    {
        const size_t n = std::min(frame.size(), static_cast<size_t>(LIDAR_BUFFER_RECORDS));
        for (size_t i = 0; i < n; ++i) {
            LidarPointBuffer[i] = LidarPointRecord{frame[i].x, frame[i].y, frame[i].z, 0xDEADBEEF};
            // Bytes other than the tag carry noise the capture must ignore.
            LidarTagBuffer[i] = LidarTagRecord{0xFF, frame[i].tag, 0xFF, 0xFF};
        }
        LidarDataTaken.store(0);
        LidarDataReady.store(1, std::memory_order_release);
    }

    std::atomic<bool> m_cancel{false};
    std::mutex m_mutex;
    std::vector<FakeRecord> m_frame;
    std::thread m_worker;
};

#pragma once
// The lidar device shell and the hand-over state its driver shares with the
// capture (Cal3D::LibapiCapCloudPoints).
//
// Binding a driver. The driver itself lies outside the library; its binding
// code is a source file compiled into the library that registers the driver
// from a static initialiser, for example
//
//     namespace {
//     const bool kBound = CLidarHelper::Get()->BindDriver(LidarDriverBinding{
//         [](void* handle) { return MyLidarOpen(handle); },    // Init
//         [](int arg) { return MyLidarStart(arg); },           // Start
//         [] { return MyLidarStop(); },                        // Stop
//         10.0});                                              // frame wait, s
//     }
//
// (CLidarHelper::Get may be called from a static initialiser.) Tests link the
// internal libraries and bind a fake driver the same way at run time.
//
// The hand-over per frame, which the driver must keep:
//  1. write the first cloud_need_points_size records of LidarPointBuffer and
//     LidarTagBuffer (x, y, z as floats; the tag in byte 1 of the tag record);
//  2. then store a non-zero value into LidarDataReady (release order);
//  3. leave both buffers alone until LidarDataTaken reads 1; the capture then
//     lowers LidarDataReady itself. Clearing LidarDataTaken is the driver's
//     business; the library only ever sets it.
// Init is called once (with LidarInitArg) before the first frame, Start with
// 120000 before every later frame, Stop after every frame has been copied and
// after a capture that gave up waiting. A frame raised while no capture waits
// for it (after such a time-out) is handed back unread, as in step 3, before
// the next Init or Start.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

constexpr int LIDAR_BUFFER_RECORDS = 600000;

// One point record of the driver: bytes 12-15 are the driver's own.
struct LidarPointRecord {
    float x;
    float y;
    float z;
    uint32_t reserved;
};
static_assert(sizeof(LidarPointRecord) == 16, "point records are 16 bytes");

// One tag record: only byte 1 (the point's tag) is read.
struct LidarTagRecord {
    uint8_t reserved0;
    uint8_t tag;
    uint8_t reserved2;
    uint8_t reserved3;
};
static_assert(sizeof(LidarTagRecord) == 4, "tag records are 4 bytes");

extern LidarPointRecord LidarPointBuffer[LIDAR_BUFFER_RECORDS];
extern LidarTagRecord LidarTagBuffer[LIDAR_BUFFER_RECORDS];
// Raised by the driver when the buffers hold a complete frame.
extern std::atomic<uint8_t> LidarDataReady;
// Raised by the capture once the frame has been copied.
extern std::atomic<uint8_t> LidarDataTaken;
// 1 once Init has succeeded; touched only by the lidar thread.
extern int LidarInited;
// Handle passed to Init; null unless a driver's binding code sets it.
extern void* LidarInitArg;

constexpr double LIDAR_DEFAULT_FRAME_TIMEOUT_S = 10.0;

struct LidarDriverBinding {
    std::function<int(void* handle)> init;
    std::function<int(int arg)> start;
    std::function<int()> stop;
    // How long the capture waits for LidarDataReady before it gives up.
    double frameTimeoutSeconds = LIDAR_DEFAULT_FRAME_TIMEOUT_S;
};

class CLidarHelper {
public:
    static CLidarHelper* Get();

    CLidarHelper(const CLidarHelper&) = delete;
    CLidarHelper& operator=(const CLidarHelper&) = delete;

    // Without a bound driver these do nothing and return 0.
    int Init(void* handle);
    int Start(int arg);
    int Stop();

    // Refused (false, the earlier binding stays) when a function is missing or
    // the frame time-out is not a positive finite number of seconds.
    bool BindDriver(LidarDriverBinding binding);
    void UnbindDriver();
    bool HasDriver() const;
    double FrameTimeoutSeconds() const;

private:
    CLidarHelper() = default;
    ~CLidarHelper() = default;

    // Copy of the binding taken under the lock, so a call never runs while
    // another thread rebinds.
    LidarDriverBinding Binding() const;

    mutable std::mutex m_mutex;
    LidarDriverBinding m_driver;
    bool m_bound = false;
};

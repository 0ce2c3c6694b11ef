/*
 * Defines the buffers and flags shared with the lidar driver, and forwards Init, Start and Stop to
 * whichever driver functions are bound. The binding is read and written only under m_mutex, while
 * the driver functions run on a copy after the lock is released.
 */
#include "algorithm/LidarHelper.h"

#include <cmath>
#include <utility>

// Zero at load and never freed: the driver may hold on to their addresses.
LidarPointRecord LidarPointBuffer[LIDAR_BUFFER_RECORDS];
LidarTagRecord LidarTagBuffer[LIDAR_BUFFER_RECORDS];
std::atomic<uint8_t> LidarDataReady{0};
std::atomic<uint8_t> LidarDataTaken{0};
int LidarInited = 0;
void* LidarInitArg = nullptr;

CLidarHelper* CLidarHelper::Get()
{
    // Never destroyed, so a driver thread may still reach it at exit.
    static CLidarHelper* const instance = new CLidarHelper();
    return instance;
}

LidarDriverBinding CLidarHelper::Binding() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bound)
        return LidarDriverBinding{};
    return m_driver;
}

int CLidarHelper::Init(void* handle)
{
    // With the lock already released, the driver function may call back into this object without
    // deadlocking on the non-recursive mutex. The copy also keeps the function alive if another
    // thread unbinds during the call.
    const LidarDriverBinding driver = Binding();
    return driver.init ? driver.init(handle) : 0;
}

int CLidarHelper::Start(int arg)
{
    const LidarDriverBinding driver = Binding();
    return driver.start ? driver.start(arg) : 0;
}

int CLidarHelper::Stop()
{
    const LidarDriverBinding driver = Binding();
    return driver.stop ? driver.stop() : 0;
}

bool CLidarHelper::BindDriver(LidarDriverBinding binding)
{
    // Checked before the stored binding is touched, so a refusal changes nothing.
    if (!binding.init || !binding.start || !binding.stop)
        return false;
    if (!std::isfinite(binding.frameTimeoutSeconds) || binding.frameTimeoutSeconds <= 0.0)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_driver = std::move(binding);
    m_bound = true;
    return true;
}

void CLidarHelper::UnbindDriver()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Assigning an empty binding also destroys the stored function objects and whatever they
    // captured.
    m_driver = LidarDriverBinding{};
    m_bound = false;
}

bool CLidarHelper::HasDriver() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bound;
}

double CLidarHelper::FrameTimeoutSeconds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bound ? m_driver.frameTimeoutSeconds : LIDAR_DEFAULT_FRAME_TIMEOUT_S;
}

#include "algorithm/CameraHelper.h"

#include "utils/Log.h"

std::atomic<int> g_nCameraInited{0};

CCameraHelper* CCameraHelper::Get()
{
    // Never destroyed: a driver may still call in while the process ends.
    static CCameraHelper* const instance = new CCameraHelper();
    return instance;
}

void CCameraHelper::Bind(const Slots& slots)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots = slots;
}

CCameraHelper::Slots CCameraHelper::GetSlots() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots;
}

int CCameraHelper::Init()
{
    return 0;
}

void CCameraHelper::Reserved() {}

// The slots are copied out under the lock and called without it: a frame
// may take as long as the driver needs.

int CCameraHelper::GetFrame(unsigned char* frame, int exposure, int number)
{
    const PfnSlot4 slot = GetSlots().slot4;
    if (slot == nullptr) {
        LOG_PRINT(2, "CCameraHelper::GetFrame", "slot 4 == nullptr: no camera driver bound");
        return -1;
    }
    return slot(frame, exposure, number);
}

int CCameraHelper::CallSlot1(int value)
{
    const PfnSlot1 slot = GetSlots().slot1;
    if (slot == nullptr) {
        LOG_PRINT(2, "CCameraHelper::CallSlot1", "slot 1 == nullptr: no camera driver bound");
        return -1;
    }
    return slot(value);
}

int CCameraHelper::CallSlot2()
{
    const PfnSlot2 slot = GetSlots().slot2;
    if (slot == nullptr) {
        LOG_PRINT(2, "CCameraHelper::CallSlot2", "slot 2 == nullptr: no camera driver bound");
        return -1;
    }
    return slot();
}

int CCameraHelper::CallSlot3(intptr_t a, intptr_t b, intptr_t c, int d)
{
    const PfnSlot3 slot = GetSlots().slot3;
    if (slot == nullptr) {
        LOG_PRINT(2, "CCameraHelper::CallSlot3", "slot 3 == nullptr: no camera driver bound");
        return -1;
    }
    return slot(a, b, c, d);
}

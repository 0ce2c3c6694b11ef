/*
 * Holds the function-pointer table of the NPU runtime for the whole process. Bind replaces the
 * table and GetSlots copies it out under the same mutex, so a reader gets one complete set of
 * slots; nothing here calls a slot.
 */
#include "algorithm/Yolov5For928.h"

std::atomic<int> g_nNpuInited{0};

bool CYolov5For928::Slots::DetectionSlotsBound() const
{
    return pfucLibApiSvpNpuInitStage1 != nullptr && pfucLibApiSvpNpuInitStage2 != nullptr &&
           pfucLibApiSvpNpuLoadModel != nullptr && pfucLibApiSvpNpuLoadDataset != nullptr &&
           pfucLibApiSvpNpuUnloadDataset != nullptr && pfucLibApiSvpNpuModelExecute != nullptr &&
           pfucLibApiSvpNpuGetModelExecuteResult != nullptr;
}

CYolov5For928* CYolov5For928::Get()
{
    // Never destroyed: the runtime may still hold it while the process ends.
    static CYolov5For928* const instance = new CYolov5For928();
    return instance;
}

void CYolov5For928::Bind(const Slots& slots)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots = slots;
}

CYolov5For928::Slots CYolov5For928::GetSlots() const
{
    // The lock ends with the copy, so callers invoke slots without holding it.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots;
}

int CYolov5For928::Init()
{
    return 0;
}

void CYolov5For928::Reserved() {}

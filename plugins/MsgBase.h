#pragma once
// The message the stages exchange, and the pipeline's process-wide state that
// is scoped under its name (host callback, records, run signals, design table).

#include <atomic>
#include <mutex>
#include <string>

#include "Libapi.h"
#include "thead/LibapiMsg.h"

class MsgBase : public LibapiMsg {
public:
    std::string strReserved;
    int32_t nRoiCount = 0;
    int32_t nRoiIndex = 0;
    std::string strCommand;

    // ---- host callback, events and result records ----
    // The callback runs synchronously on the sending thread; the camera and
    // lidar threads may send at the same time. Both pointers are written on
    // host threads and read on plug-in threads, hence atomic.
    static std::atomic<LibapiCallback> pfnCallback;
    static std::atomic<void*> pUser;

    // A null callback makes every later report go nowhere.
    static void SetCallback(LibapiCallback callback);
    // The text of an event code; "未定义事件" for every code without one.
    static std::string GetEventText(int32_t code);
    // An event record (code and text, bRoiData 0) on the caller's stack.
    static void SendEvent(int32_t code, std::string text);
    // A result record with one entry per plate of the measurement record, at
    // most LIBAPI_MAX_ROI_RECORDS; nRoiCount counts the entries written.
    static void SendRoiRecord(int32_t code, std::string text);
    // Hands a caller-built record to the callback; nothing when none is set.
    static void CallCallback(LibapiRecord* record);
    static void SetUserPtr(void* ptr);
    static void* GetUserPtr();

    // ---- run signals and design-plate table ----
    // Flags: one writer, one waiter each. State words: 1 continue, 2 restart,
    // 3 stop, 0 nothing pending; read and written only under mtx, and only
    // through SetState/WaitState.
    static std::atomic<bool> bAllRoisConnersCheckIsEnd;
    static std::atomic<bool> bLidarProcessIsEnd;
    static int32_t nCameraState;
    static int32_t nHostCommand;
    static std::mutex mtx;
    // The design plates of the current run. Written only by SetBimData; read
    // it through GetBimData, which copies it under the same lock.
    static LibapiBimData bimData;

    static void SetBool(std::atomic<bool>& flag);
    // Polls every 0.05 s (first test after one period) until the flag is
    // set; returns having cleared it.
    static void WaitBool(std::atomic<bool>& flag);
    static void SetState(int32_t& word, int32_t value);
    // Polls every 0.05 s until the word is nonzero; returns the value and
    // leaves the word 0.
    static int32_t WaitState(int32_t& word);
    // Replaces bimData with a copy of table: at most LIBAPI_MAX_BIM_ITEMS
    // items (a larger count is stored as that maximum), a negative count is
    // kept and copies nothing, names always terminated. Null is ignored.
    static void SetBimData(const LibapiBimData* table);
    static LibapiBimData GetBimData();
};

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
    // The host's copy of the current plates: boxes, 2D and 3D corners and
    // matrix values of at most LIBAPI_MAX_ROI_RECORDS plates, and nRoiCount;
    // every other byte of the record stays as it was.
    static void FillRoiGeometry(const class MeasureInfo& info, LibapiRecord& record);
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

    // Run-tagged forms: a signal carries the number of the run it belongs to,
    // so a late signal of an earlier run is never taken by a later one, and
    // every wait is bounded. Run 0 in a wait takes a value of any run, and a
    // value stored with run 0 (the untagged forms: host commands, drivers of
    // the stages in tests) is taken by any waiter.
    static void SetBool(std::atomic<bool>& flag, int32_t run);
    // True once the flag is raised for run (it is cleared then). A raise of
    // an earlier run is discarded; false on time-out, or when a later run
    // has raised it (that raise is left for its own waiter).
    static bool WaitBool(std::atomic<bool>& flag, int32_t run, double timeoutSeconds);
    static void SetState(int32_t& word, int32_t value, int32_t run);
    // The value stored for run (the word is left 0). A value of an earlier
    // run is discarded; 0 on time-out; 3 (stop) without taking it when a
    // later run has stored one, since this run is over then.
    static int32_t WaitState(int32_t& word, int32_t run, double timeoutSeconds);
    // Bound of every cross-stage wait of a run, 60 s unless set.
    static void SetWaitTimeout(double seconds);
    static double GetWaitTimeout();
    // The run a start message belongs to: the number the start exports gave
    // it, else the next after lastRun (so the n-th camera and the n-th lidar
    // message pair up). lastRun is the plug-in's own counter.
    static int32_t TakeRunNumber(const MsgBase& msg, int32_t& lastRun);
    // Replaces bimData with a copy of table: at most LIBAPI_MAX_BIM_ITEMS
    // items (a larger count is stored as that maximum), a negative count is
    // kept and copies nothing, names always terminated. Null is ignored.
    static void SetBimData(const LibapiBimData* table);
    static LibapiBimData GetBimData();
};

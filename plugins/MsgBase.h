#pragma once
// The message the stages exchange, and the pipeline's process-wide state that
// is scoped under its name (host callback, records, run signals, design table).

#include <atomic>
#include <functional>
#include <memory>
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
    // The design table of the run a start export's camera message starts;
    // null: the run takes the table stored when it starts.
    std::shared_ptr<const LibapiBimData> spBimData;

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
    // 3 stop, 0 nothing pending.
    static std::atomic<bool> bAllRoisConnersCheckIsEnd;
    static std::atomic<bool> bLidarProcessIsEnd;

    // The two state words; they are reached only through the operations
    // below, under one lock.
    enum class StateWord { kCameraState, kHostCommand };

    // Every signal carries the number of the run it belongs to, so a late
    // signal of an earlier run is never taken by a later one, and every wait
    // is bounded. A raise or value of an earlier run (run 0 included) is
    // discarded by the waiter.
    static void SetBool(std::atomic<bool>& flag, int32_t run);
    // The waits of one side of a run on the other (the lidar's done flag,
    // the camera state) also end at once when the run is superseded, and a
    // run whose wait failed is no partner for a later message.
    // True once the flag is raised for run (it is cleared then); false on
    // time-out, supersession, or when a later run has raised it (that raise
    // is left for its own waiter).
    static bool WaitBool(std::atomic<bool>& flag, int32_t run, double timeoutSeconds);
    // Storing 0 withdraws a pending value.
    static void SetState(StateWord word, int32_t value, int32_t run);
    // The value stored for run (the word is left 0); 0 on time-out or
    // supersession; 3 (stop)
    // without taking it when a later run has stored one, since this run is
    // over then.
    static int32_t WaitState(StateWord word, int32_t run, double timeoutSeconds);
    // The value pending in the word, 0 when none; taken by nobody.
    static int32_t PeekState(StateWord word);
    // A host command belongs to the run that last stored the host-command
    // default, the one whose decision is pending or was taken last.
    static void SetHostCommand(int32_t value);
    // Bound of every cross-stage wait of a run, 60 s unless set.
    static void SetWaitTimeout(double seconds);
    static double GetWaitTimeout();

    // ---- run numbers ----
    // Every start message of the camera and the lidar queue gets its run
    // number from one sequence as it is pushed, under one lock, so queue
    // order is number order and no two runs share a number. A message takes
    // the number of the other side's last message while that one still waits
    // for its partner, else a new number; a start export's pair pairs only
    // with itself. A half that can pair no more (a later message of its
    // side, or a start export, came first) is superseded: its run is given
    // up, and it never takes or holds back a later run's messages.
    enum class RunSide { kCamera, kLidar };
    // Numbers msg (whatever number it had) and runs push, which returns 0
    // when the queue took it; a refused push uses up no pairing.
    static int32_t PushNumbered(MsgBase& msg, RunSide side, const std::function<int32_t()>& push);
    // Runs pushPair, which pushes one message for each side, under the same
    // lock, with no half pair before or after it.
    static int32_t PushPair(const std::function<int32_t()>& pushPair);
    // The run of a start message; one that reached the plug-in without a
    // numbered push is numbered here from the same sequence.
    static int32_t TakeRunNumber(MsgBase& msg, RunSide side);
    // True when run is a half that a later start superseded.
    static bool IsSuperseded(int32_t run);

    // Replaces the design table with a copy of table: at most
    // LIBAPI_MAX_BIM_ITEMS items (a larger count is stored as that maximum),
    // a negative count is kept and copies nothing, names always terminated.
    // Null is ignored.
    static void SetBimData(const LibapiBimData* table);
    // A copy of the design table, taken under the lock SetBimData writes it
    // under.
    static LibapiBimData GetBimData();

private:
    static int32_t& Word(StateWord word);

    static int32_t nCameraState;
    static int32_t nHostCommand;
    static std::mutex mtx;
    static LibapiBimData bimData;
};

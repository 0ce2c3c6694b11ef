// Run signals between the stages and the host's design-plate table.

#include <algorithm>
#include <chrono>
#include <map>
#include <cstddef>
#include <cstring>

#include "plugins/MsgBase.h"
#include "thead/LibapiThread.h"
#include "utils/Log.h"

static_assert(sizeof(LibapiBimData) == 8836, "LibapiBimData size");
static_assert(alignof(LibapiBimData) == 4, "LibapiBimData alignment");
static_assert(offsetof(LibapiBimData, count) == 0, "count");
static_assert(offsetof(LibapiBimData, items) == 4, "items");
static_assert(sizeof(LibapiBimItem) == 276, "LibapiBimItem size");
static_assert(alignof(LibapiBimItem) == 4, "LibapiBimItem alignment");
static_assert(offsetof(LibapiBimItem, nReserved0) == 0, "item reserved 0");
static_assert(offsetof(LibapiBimItem, szName) == 4, "szName");
static_assert(offsetof(LibapiBimItem, fX) == 260, "fX");
static_assert(offsetof(LibapiBimItem, fY) == 264, "fY");
static_assert(offsetof(LibapiBimItem, fA) == 268, "fA");
static_assert(offsetof(LibapiBimItem, fB) == 272, "fB");

std::atomic<bool> MsgBase::bAllRoisConnersCheckIsEnd{false};
std::atomic<bool> MsgBase::bLidarProcessIsEnd{false};
int32_t MsgBase::nCameraState = 0;
int32_t MsgBase::nHostCommand = 0;
std::mutex MsgBase::mtx;
LibapiBimData MsgBase::bimData = {};

namespace {

constexpr double kPollSeconds = 0.05;

// The host may hand in a table while the registration reads the old one.
std::mutex g_bimMutex;

}  // namespace

void MsgBase::SetBool(std::atomic<bool>& flag)
{
    SetBool(flag, 0);
}

void MsgBase::WaitBool(std::atomic<bool>& flag)
{
    // Test and clear in one step: a raise that lands between a separate test
    // and clear would otherwise be lost.
    do {
        delaySeconds(kPollSeconds);
    } while (!flag.exchange(false));
}

void MsgBase::SetState(int32_t& word, int32_t value)
{
    SetState(word, value, 0);
}

int32_t MsgBase::WaitState(int32_t& word)
{
    for (;;) {
        delaySeconds(kPollSeconds);
        std::lock_guard<std::mutex> lock(mtx);
        if (word != 0) {
            const int32_t value = word;
            word = 0;
            return value;
        }
    }
}

namespace {

// Run tag of each tagged signal; read and written under MsgBase::mtx.
std::map<const void*, int32_t>& RunTags()
{
    static auto* tags = new std::map<const void*, int32_t>();  // outlives the stages
    return *tags;
}

std::atomic<double> g_waitTimeoutSeconds{60.0};

bool TimedOut(std::chrono::steady_clock::time_point start, double timeoutSeconds)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
           timeoutSeconds;
}

}  // namespace

void MsgBase::SetBool(std::atomic<bool>& flag, int32_t run)
{
    std::lock_guard<std::mutex> lock(mtx);
    RunTags()[&flag] = run;
    flag.store(true);
}

bool MsgBase::WaitBool(std::atomic<bool>& flag, int32_t run, double timeoutSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        delaySeconds(kPollSeconds);
        {
            std::lock_guard<std::mutex> lock(mtx);
            if (flag.load()) {
                const int32_t tag = RunTags()[&flag];
                if (run == 0 || tag == 0 || tag == run) {
                    flag.store(false);
                    return true;
                }
                if (tag > run)
                    return false;
                flag.store(false);  // a late raise of an earlier run
            }
        }
        if (TimedOut(start, timeoutSeconds))
            return false;
    }
}

void MsgBase::SetState(int32_t& word, int32_t value, int32_t run)
{
    std::lock_guard<std::mutex> lock(mtx);
    RunTags()[&word] = run;
    word = value;
}

int32_t MsgBase::WaitState(int32_t& word, int32_t run, double timeoutSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        delaySeconds(kPollSeconds);
        {
            std::lock_guard<std::mutex> lock(mtx);
            if (word != 0) {
                const int32_t tag = RunTags()[&word];
                if (run == 0 || tag == 0 || tag == run) {
                    const int32_t value = word;
                    word = 0;
                    return value;
                }
                if (tag > run)
                    return 3;
                word = 0;  // a late value of an earlier run
            }
        }
        if (TimedOut(start, timeoutSeconds))
            return 0;
    }
}

void MsgBase::SetWaitTimeout(double seconds)
{
    g_waitTimeoutSeconds.store(seconds);
}

double MsgBase::GetWaitTimeout()
{
    return g_waitTimeoutSeconds.load();
}

int32_t MsgBase::TakeRunNumber(const MsgBase& msg, int32_t& lastRun)
{
    lastRun = msg.nValue > 0 ? msg.nValue : lastRun + 1;
    return lastRun;
}

void MsgBase::SetBimData(const LibapiBimData* table)
{
    if (table == nullptr) {
        LOG_PRINT(LOG_LEVEL_ERROR, "MsgBase::SetBimData", "table == nullptr");
        return;
    }
    LibapiBimData copy;
    std::memset(&copy, 0, sizeof(copy));
    copy.count = table->count;
    if (copy.count > LIBAPI_MAX_BIM_ITEMS) {
        LOG_PRINT(LOG_LEVEL_ERROR, "MsgBase::SetBimData",
                  "count > LIBAPI_MAX_BIM_ITEMS: %d stored as %d", copy.count, LIBAPI_MAX_BIM_ITEMS);
        copy.count = LIBAPI_MAX_BIM_ITEMS;
    }
    for (int32_t i = 0; i < copy.count; ++i) {
        const LibapiBimItem& src = table->items[i];
        LibapiBimItem& dst = copy.items[i];
        dst.nReserved0 = src.nReserved0;
        std::memcpy(dst.szName, src.szName, sizeof(dst.szName) - 1);
        dst.fX = src.fX;
        dst.fY = src.fY;
        dst.fA = src.fA;
        dst.fB = src.fB;
    }
    std::lock_guard<std::mutex> lock(g_bimMutex);
    bimData = copy;
}

LibapiBimData MsgBase::GetBimData()
{
    std::lock_guard<std::mutex> lock(g_bimMutex);
    return bimData;
}

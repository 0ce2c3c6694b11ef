// Run signals between the stages and the host's design-plate table.

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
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

// Run tag of each signal; read and written under MsgBase::mtx.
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

// The run sequence and the numbers still waiting for a partner of the other
// side (0: none). Recursive, so a start export holds it across the two
// numbered pushes of its pair.
std::recursive_mutex g_runMutex;
int32_t g_lastRun = 0;
int32_t g_halfPair[2] = {0, 0};
// Halves a later start took the place of: their partner never comes.
std::set<int32_t> g_superseded;
// Both queues together hold far fewer start messages, so an older mark
// belongs to a run that is over.
constexpr size_t kSupersededKept = 128;

size_t SideIndex(MsgBase::RunSide side)
{
    return side == MsgBase::RunSide::kCamera ? 0 : 1;
}

// Under g_runMutex: the half can pair no more, so its run is given up.
void Supersede(int32_t& half)
{
    if (half == 0)
        return;
    g_superseded.insert(half);
    if (g_superseded.size() > kSupersededKept)
        g_superseded.erase(g_superseded.begin());
    half = 0;
}

// A run whose partner wait failed is no partner for a later message.
void ForgetHalf(int32_t run)
{
    std::lock_guard<std::recursive_mutex> lock(g_runMutex);
    for (int32_t& half : g_halfPair) {
        if (half == run)
            half = 0;
    }
}

// The flag and the word one side of a run waits on for the other side.
bool IsPartnerFlag(const std::atomic<bool>& flag)
{
    return &flag == &MsgBase::bLidarProcessIsEnd;
}

// The number a message of side takes; committed when keep is true.
int32_t DrawRunNumber(MsgBase::RunSide side, bool keep)
{
    const size_t self = SideIndex(side);
    const size_t other = 1 - self;
    if (g_halfPair[other] != 0) {
        const int32_t run = g_halfPair[other];
        if (keep)
            g_halfPair[other] = 0;
        return run;
    }
    const int32_t run = g_lastRun + 1;
    if (keep) {
        g_lastRun = run;
        // A second message of the same side before any partner starts a run
        // of its own: the first one can pair no more.
        Supersede(g_halfPair[self]);
        g_halfPair[self] = run;
    }
    return run;
}

}  // namespace

int32_t& MsgBase::Word(StateWord word)
{
    return word == StateWord::kCameraState ? nCameraState : nHostCommand;
}

void MsgBase::SetBool(std::atomic<bool>& flag, int32_t run)
{
    std::lock_guard<std::mutex> lock(mtx);
    RunTags()[&flag] = run;
    flag.store(true);
}

bool MsgBase::WaitBool(std::atomic<bool>& flag, int32_t run, double timeoutSeconds)
{
    const bool partner = IsPartnerFlag(flag);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        delaySeconds(kPollSeconds);
        bool later = false;
        {
            std::lock_guard<std::mutex> lock(mtx);
            if (flag.load()) {
                const int32_t tag = RunTags()[&flag];
                if (tag == run) {
                    flag.store(false);
                    return true;
                }
                later = tag > run;
                if (!later)
                    flag.store(false);  // a late raise of an earlier run
            }
        }
        if (later || TimedOut(start, timeoutSeconds) || (partner && IsSuperseded(run))) {
            if (partner)
                ForgetHalf(run);
            return false;
        }
    }
}

void MsgBase::SetState(StateWord word, int32_t value, int32_t run)
{
    std::lock_guard<std::mutex> lock(mtx);
    int32_t& w = Word(word);
    RunTags()[&w] = run;
    w = value;
}

int32_t MsgBase::WaitState(StateWord word, int32_t run, double timeoutSeconds)
{
    const bool partner = word == StateWord::kCameraState;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        delaySeconds(kPollSeconds);
        int32_t result = -1;
        {
            std::lock_guard<std::mutex> lock(mtx);
            int32_t& w = Word(word);
            if (w != 0) {
                const int32_t tag = RunTags()[&w];
                if (tag == run) {
                    const int32_t value = w;
                    w = 0;
                    return value;
                }
                if (tag > run)
                    result = 3;
                else
                    w = 0;  // a late value of an earlier run
            }
        }
        if (result < 0 && (TimedOut(start, timeoutSeconds) || (partner && IsSuperseded(run))))
            result = 0;
        if (result >= 0) {
            if (partner)
                ForgetHalf(run);
            return result;
        }
    }
}

int32_t MsgBase::PeekState(StateWord word)
{
    std::lock_guard<std::mutex> lock(mtx);
    return Word(word);
}

void MsgBase::SetHostCommand(int32_t value)
{
    std::lock_guard<std::mutex> lock(mtx);
    nHostCommand = value;  // the tag stays that of the run that asked
}

void MsgBase::SetWaitTimeout(double seconds)
{
    g_waitTimeoutSeconds.store(seconds);
}

double MsgBase::GetWaitTimeout()
{
    return g_waitTimeoutSeconds.load();
}

int32_t MsgBase::PushNumbered(MsgBase& msg, RunSide side, const std::function<int32_t()>& push)
{
    std::lock_guard<std::recursive_mutex> lock(g_runMutex);
    msg.nValue = DrawRunNumber(side, false);
    const int32_t r = push();
    if (r == 0)
        DrawRunNumber(side, true);
    return r;
}

int32_t MsgBase::PushPair(const std::function<int32_t()>& pushPair)
{
    std::lock_guard<std::recursive_mutex> lock(g_runMutex);
    // The pair starts a run: halves still waiting are given up, and so is a
    // half the pair leaves when one of its pushes is refused.
    for (int32_t& half : g_halfPair)
        Supersede(half);
    const int32_t r = pushPair();
    for (int32_t& half : g_halfPair)
        Supersede(half);
    return r;
}

bool MsgBase::IsSuperseded(int32_t run)
{
    std::lock_guard<std::recursive_mutex> lock(g_runMutex);
    return g_superseded.count(run) != 0;
}

int32_t MsgBase::TakeRunNumber(MsgBase& msg, RunSide side)
{
    if (msg.nValue > 0)
        return msg.nValue;
    std::lock_guard<std::recursive_mutex> lock(g_runMutex);
    msg.nValue = DrawRunNumber(side, true);
    return msg.nValue;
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

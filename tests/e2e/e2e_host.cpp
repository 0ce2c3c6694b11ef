// e2e_host: a scripted host for the end-to-end tests. It enters a scene folder
// (the library reads ./config.ini while it is loaded), loads libapi.so, runs the
// actions given on its command line in order, and writes one line per action
// result and per report of the library into an output file. The library prints
// a lot on stdout and stderr; that file holds only this host's lines.
//
//   e2e_host LIB SCENE OUT ACTION...
//
// Actions (one argument each, words separated by spaces):
//   init | initnull | start | startv2 [TABLE] | stop | continue | restart
//                    the exports (the table file defaults to ./bim.txt)
//   end T            wait up to T s for the camera's last report of the run
//   wait CODE T      wait up to T s for a report with CODE in the run
//   quiet S          sleep S s; the result is the number of reports meanwhile
//   on1008 WHAT      inside the next 1008 callback: stop, restart, continue
//                    or getrecord (a 0xFF-filled LibapGetRecord)
//   getrecord        LibapGetRecord into a 0xFF-filled record, now
//   hq W H | hqnull W H   LibapiGetHQImage into a W x H buffer / a null one
//   bind ID NAME | unbind NAME | threads | nulls | sendnull | files SUFFIX
//   mv A B | sleep S
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ImageHash.h"
#include "Libapi.h"
#include "tools/BimTable.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Api {
    decltype(&LibapiInit) init = nullptr;
    decltype(&LibapiStartDetection) start = nullptr;
    decltype(&LibapiStartDetectionV2) startV2 = nullptr;
    decltype(&LibapStopDetection) stop = nullptr;
    decltype(&LibapiContinuetDetection) resume = nullptr;
    decltype(&LibapRestartConnerDetection) restart = nullptr;
    decltype(&LibapGetRecord) getRecord = nullptr;
    decltype(&LibapiGetHQImage) getHqImage = nullptr;
    decltype(&LibapiCameraSendMsgWithImage) sendWithImage = nullptr;
    decltype(&libapi_create_MsgBase) create = nullptr;
    decltype(&libapi_delete_MsgBase) destroy = nullptr;
    decltype(&libapi_copy_image_to_msg) copyImage = nullptr;
    decltype(&libapi_copy) copy = nullptr;
    decltype(&libapi_bind_queue) bind = nullptr;
    decltype(&libapi_ubbind_queue) unbind = nullptr;
    decltype(&libapi_push_to_queue) push = nullptr;
    decltype(&libapi_pop_from_queue) pop = nullptr;
    decltype(&libapi_init_plugin) initPlugin = nullptr;
    decltype(&libapi_init_plugin_config) initPluginConfig = nullptr;
};

Api g_api;
int g_out = -1;

// Everything the callback shares with the main thread.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    struct Entry {
        int code;
        bool fromCamera;
    };
    std::vector<Entry> entries;
    size_t runStart = 0;  // entries before the last start belong to earlier runs
    bool cameraKnown = false;
    std::thread::id camera;
};

Reports g_reports;
std::mutex g_writeMutex;
std::atomic<int> g_on1008{0};  // 0 none, 1 stop, 2 restart, 3 continue, 4 getrecord

void WriteLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_writeMutex);
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(g_out, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Bytes that LibapGetRecord may write: the three header fields, and in each
// filled entry the box, the 2D and 3D corners and the matrix values.
std::vector<bool> WritableBytes(int count) {
    std::vector<bool> mask(sizeof(LibapiRecord), false);
    const auto mark = [&](size_t offset, size_t size) {
        for (size_t k = 0; k < size; ++k) mask[offset + k] = true;
    };
    mark(offsetof(LibapiRecord, nCode), sizeof(int32_t));
    mark(offsetof(LibapiRecord, bRoiData), 1);
    mark(offsetof(LibapiRecord, nRoiCount), sizeof(int32_t));
    for (int i = 0; i < count && i < LIBAPI_MAX_ROI_RECORDS; ++i) {
        const size_t base = offsetof(LibapiRecord, roiRecords) + size_t(i) * sizeof(LibapiRoiRecord);
        mark(base + offsetof(LibapiRoiRecord, fBox), sizeof(LibapiRoiRecord::fBox));
        mark(base + offsetof(LibapiRoiRecord, fConners), sizeof(LibapiRoiRecord::fConners));
        mark(base + offsetof(LibapiRoiRecord, fConners3D), sizeof(LibapiRoiRecord::fConners3D));
        mark(base + offsetof(LibapiRoiRecord, fMatValues), sizeof(LibapiRoiRecord::fMatValues));
    }
    return mask;
}

std::string Floats(const float* values, int n) {
    std::ostringstream out;
    out.precision(9);
    for (int k = 0; k < n; ++k) out << (k ? " " : "") << values[k];
    return out.str();
}

// LibapGetRecord into a record of 0xFF bytes; `reference` (the callback's own
// record, or null) is what the geometry must equal.
void GetRecordReport(const char* tag, const LibapiRecord* reference) {
    auto record = std::make_unique<LibapiRecord>();
    std::memset(record.get(), 0xFF, sizeof(LibapiRecord));
    const int rc = g_api.getRecord(record.get());
    const int count = record->nRoiCount;
    const std::vector<bool> mask = WritableBytes(count);
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.get());
    size_t changed = 0;
    for (size_t k = 0; k < sizeof(LibapiRecord); ++k) {
        if (!mask[k] && bytes[k] != 0xFF) ++changed;
    }
    int geometry = 1;
    std::string differs;
    if (reference != nullptr) {
        for (int i = 0; i < count && i < LIBAPI_MAX_ROI_RECORDS; ++i) {
            const LibapiRoiRecord& a = record->roiRecords[i];
            const LibapiRoiRecord& b = reference->roiRecords[i];
            const auto same = [&](const void* x, const void* y, size_t n, const char* field) {
                if (std::memcmp(x, y, n) == 0) return;
                geometry = 0;
                differs += " differs=" + std::to_string(i) + "." + field;
            };
            same(a.fBox, b.fBox, sizeof(a.fBox), "fBox");
            same(a.fConners, b.fConners, sizeof(a.fConners), "fConners");
            // 3D corners not computed yet are copied as none: the host's
            // bytes stay, or they equal the callback's zeros.
            bool kept = true;
            const auto* p = reinterpret_cast<const uint8_t*>(a.fConners3D);
            for (size_t k = 0; k < sizeof(a.fConners3D); ++k) kept = kept && p[k] == 0xFF;
            if (!kept) same(a.fConners3D, b.fConners3D, sizeof(a.fConners3D), "fConners3D");
        }
        if (count != reference->nRoiCount) geometry = 0;
    }
    WriteLine(std::string(tag) + " rc=" + std::to_string(rc) + " code=" + std::to_string(record->nCode) +
              " roidata=" + std::to_string(int(record->bRoiData)) + " count=" + std::to_string(count) +
              " changed_elsewhere=" + std::to_string(changed) + " geometry_equal=" + std::to_string(geometry) +
              differs);
    for (int i = 0; i < count && i < LIBAPI_MAX_ROI_RECORDS; ++i) {
        const LibapiRoiRecord& roi = record->roiRecords[i];
        WriteLine(std::string(tag) + "_roi " + std::to_string(i) + " box " + Floats(&roi.fBox[0][0], 8) +
                  " corners " + Floats(&roi.fConners[0][0], 8));
    }
}

void OnRecord(LibapiRecord* record) {
    if (record == nullptr) return;
    const std::thread::id self = std::this_thread::get_id();
    bool fromCamera = false;
    size_t seq = 0;
    {
        std::lock_guard<std::mutex> lock(g_reports.mutex);
        if (record->nCode == 1001 && !g_reports.cameraKnown) {
            g_reports.camera = self;
            g_reports.cameraKnown = true;
        }
        fromCamera = g_reports.cameraKnown && self == g_reports.camera;
        seq = g_reports.entries.size();
    }
    int ok = 0;
    const int count = record->bRoiData ? record->nRoiCount : 0;
    for (int i = 0; i < count && i < LIBAPI_MAX_ROI_RECORDS; ++i) ok += record->roiRecords[i].bSuccess ? 1 : 0;
    WriteLine("event " + std::to_string(seq) + " " + (fromCamera ? "cam" : "oth") + " " +
              std::to_string(record->nCode) + " roidata=" + std::to_string(int(record->bRoiData)) +
              " count=" + std::to_string(count) + " ok=" + std::to_string(ok));
    if (record->nCode == 1012 && record->bRoiData) {
        std::string names = "names";
        for (int i = 0; i < count && i < LIBAPI_MAX_ROI_RECORDS; ++i) {
            const LibapiRoiRecord& roi = record->roiRecords[i];
            const void* end = std::memchr(roi.szName, '\0', sizeof(roi.szName));
            const size_t n = end ? size_t(static_cast<const char*>(end) - roi.szName) : sizeof(roi.szName);
            names += " " + std::string(roi.szName, n);
        }
        WriteLine(names);
    }
    if (record->nCode == 1008 && record->bRoiData) {
        switch (g_on1008.exchange(0)) {
            case 1: WriteLine("in1008 stop = " + std::to_string(g_api.stop())); break;
            case 2: WriteLine("in1008 restart = " + std::to_string(g_api.restart())); break;
            case 3: WriteLine("in1008 continue = " + std::to_string(g_api.resume())); break;
            case 4: GetRecordReport("getrecord1008", record); break;
            default: break;
        }
    }
    // Entered last, so a waiter woken by this report sees the lines above.
    {
        std::lock_guard<std::mutex> lock(g_reports.mutex);
        g_reports.entries.push_back({record->nCode, fromCamera});
    }
    g_reports.changed.notify_all();
}

template <typename Fn>
bool LookUp(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (fn == nullptr) WriteLine(std::string("fatal missing symbol ") + name);
    return fn != nullptr;
}

bool LoadApi(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        WriteLine(std::string("fatal dlopen ") + (why ? why : "?"));
        return false;
    }
    return LookUp(library, "LibapiInit", g_api.init) && LookUp(library, "LibapiStartDetection", g_api.start) &&
           LookUp(library, "LibapiStartDetectionV2", g_api.startV2) &&
           LookUp(library, "LibapStopDetection", g_api.stop) &&
           LookUp(library, "LibapiContinuetDetection", g_api.resume) &&
           LookUp(library, "LibapRestartConnerDetection", g_api.restart) &&
           LookUp(library, "LibapGetRecord", g_api.getRecord) &&
           LookUp(library, "LibapiGetHQImage", g_api.getHqImage) &&
           LookUp(library, "LibapiCameraSendMsgWithImage", g_api.sendWithImage) &&
           LookUp(library, "libapi_create_MsgBase", g_api.create) &&
           LookUp(library, "libapi_delete_MsgBase", g_api.destroy) &&
           LookUp(library, "libapi_copy_image_to_msg", g_api.copyImage) &&
           LookUp(library, "libapi_copy", g_api.copy) && LookUp(library, "libapi_bind_queue", g_api.bind) &&
           LookUp(library, "libapi_ubbind_queue", g_api.unbind) &&
           LookUp(library, "libapi_push_to_queue", g_api.push) &&
           LookUp(library, "libapi_pop_from_queue", g_api.pop) &&
           LookUp(library, "libapi_init_plugin", g_api.initPlugin) &&
           LookUp(library, "libapi_init_plugin_config", g_api.initPluginConfig);
}

void MarkRunStart() {
    std::lock_guard<std::mutex> lock(g_reports.mutex);
    g_reports.runStart = g_reports.entries.size();
}

// Waits for a report of the current run that satisfies `match`; returns its
// code, or nothing at the deadline.
template <typename Match>
bool WaitFor(double seconds, Match match, int& code) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(g_reports.mutex);
    size_t next = g_reports.runStart;
    for (;;) {
        for (; next < g_reports.entries.size(); ++next) {
            if (match(g_reports.entries[next])) {
                code = g_reports.entries[next].code;
                return true;
            }
        }
        if (g_reports.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
            next == g_reports.entries.size()) {
            return false;
        }
    }
}

int CountThreads() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

// Files in the working directory whose names end with `suffix`.
int CountFiles(const std::string& suffix) {
    DIR* dir = opendir(".");
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
    }
    closedir(dir);
    return n;
}

int StartV2(const std::string& file) {
    LibapiBimData table;
    std::string error;
    if (!measure::ReadBimFile(file, table, error)) {
        WriteLine("note " + error);
        std::memset(&table, 0, sizeof(table));
    }
    return g_api.startV2(&table);
}

void Result(const std::string& action, const std::string& value) { WriteLine("result " + action + " = " + value); }

void Result(const std::string& action, int value) { Result(action, std::to_string(value)); }

// Every export once with each of its pointers null.
void NullPointers() {
    const auto say = [](const char* what, int rc) {
        WriteLine(std::string("null ") + what + " = " + std::to_string(rc));
    };
    uint8_t pixel[12] = {};
    say("LibapiInit.name", g_api.init(1, nullptr, &OnRecord));
    say("LibapiStartDetectionV2.table", g_api.startV2(nullptr));
    say("LibapGetRecord.record", g_api.getRecord(nullptr));
    say("LibapiCameraSendMsgWithImage.command", g_api.sendWithImage(pixel, 2, 2, 3, nullptr, "_t_PluginCameraPro"));
    say("LibapiCameraSendMsgWithImage.queue", g_api.sendWithImage(pixel, 2, 2, 3, "PythonProcessing", nullptr));
    void* msg = nullptr;
    say("libapi_create_MsgBase.type", g_api.create(nullptr, &msg));
    say("libapi_create_MsgBase.out", g_api.create("v1.0", nullptr));
    say("libapi_copy_image_to_msg.msg", g_api.copyImage(nullptr, 0, 0, pixel, 2, 2, 3));
    say("libapi_delete_MsgBase.msg", g_api.destroy(nullptr));
    say("libapi_copy.dst", g_api.copy(nullptr, pixel, 4));
    say("libapi_copy.src", g_api.copy(pixel, nullptr, 4));
    say("libapi_bind_queue.name", g_api.bind(300, nullptr, 0));
    say("libapi_ubbind_queue.name", g_api.unbind(nullptr));
    say("libapi_push_to_queue.msg", g_api.push("_t_PluginCameraPro", nullptr));
    say("libapi_pop_from_queue.name", g_api.pop(nullptr, &msg));
    say("libapi_pop_from_queue.out", g_api.pop("_t_PluginCameraPro", nullptr));
    // A message whose push is refused is freed by the push itself.
    void* owned = nullptr;
    if (g_api.create("v1.0", &owned) == 0) say("libapi_push_to_queue.name", g_api.push(nullptr, owned));
}

// LibapiCameraSendMsgWithImage with null image bytes into a queue of our own;
// a sentinel pushed after it shows whether anything was queued before it.
void SendNull() {
    const char* queue = "e2e_null_probe";
    if (g_api.bind(301, queue, 0) != 0) {
        Result("sendnull", "bind failed");
        return;
    }
    const int rc = g_api.sendWithImage(nullptr, 4, 4, 3, "PythonProcessing", queue);
    void* sentinel = nullptr;
    g_api.create("v1.0", &sentinel);
    const int pushed = g_api.push(queue, sentinel);
    void* first = nullptr;
    const int popped = pushed == 0 ? g_api.pop(queue, &first) : -1;
    const bool emptyBefore = popped == 0 && first == sentinel;
    if (popped == 0) g_api.destroy(first);
    g_api.unbind(queue);
    Result("sendnull", "rc=" + std::to_string(rc) + " queued_nothing=" + std::to_string(emptyBefore ? 1 : 0));
}

void HqImage(const std::vector<std::string>& w, bool nullDestination) {
    const int width = std::atoi(w[1].c_str());
    const int height = std::atoi(w[2].c_str());
    const size_t bytes = size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0) * 3;
    std::vector<uint8_t> buffer(nullDestination ? 0 : bytes + 1, 0);
    const int rc = g_api.getHqImage(nullDestination ? nullptr : buffer.data(), width, height, 0);
    std::string value = "rc=" + std::to_string(rc);
    if (rc == 0 && !nullDestination) {
        char hash[32];
        std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(Fnv1a(buffer.data(), bytes)));
        value += std::string(" fnv=") + hash;
    }
    Result(w[0] + " " + w[1] + " " + w[2], value);
}

std::vector<std::string> Words(const std::string& action) {
    std::istringstream in(action);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool RunAction(const std::string& action) {
    const std::vector<std::string> w = Words(action);
    if (w.empty()) return true;
    WriteLine("action " + action);
    const std::string& verb = w[0];
    const auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    if (verb == "init") {
        Result(action, g_api.init(1, "e2e", &OnRecord));
    } else if (verb == "start") {
        MarkRunStart();
        Result(action, g_api.start());
    } else if (verb == "startv2") {
        MarkRunStart();
        Result(action, StartV2(w.size() > 1 ? w[1] : std::string("./bim.txt")));
    } else if (verb == "stop") {
        Result(action, g_api.stop());
    } else if (verb == "continue") {
        Result(action, g_api.resume());
    } else if (verb == "restart") {
        Result(action, g_api.restart());
    } else if (verb == "end") {
        int code = 0;
        const bool got = WaitFor(std::atof(arg(1).c_str()), [](const Reports::Entry& e) {
            return e.fromCamera && (e.code == 1012 || e.code < 0);
        }, code);
        Result(action, got ? std::to_string(code) : std::string("timeout"));
    } else if (verb == "wait") {
        const int wanted = std::atoi(arg(1).c_str());
        int code = 0;
        const bool got =
            WaitFor(std::atof(arg(2).c_str()), [wanted](const Reports::Entry& e) { return e.code == wanted; }, code);
        Result(action, got ? std::to_string(code) : std::string("timeout"));
    } else if (verb == "quiet") {
        size_t before = 0;
        {
            std::lock_guard<std::mutex> lock(g_reports.mutex);
            before = g_reports.entries.size();
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(arg(1).c_str())));
        std::lock_guard<std::mutex> lock(g_reports.mutex);
        Result(action, int(g_reports.entries.size() - before));
    } else if (verb == "on1008") {
        const std::string what = arg(1);
        g_on1008 = what == "stop" ? 1 : what == "restart" ? 2 : what == "continue" ? 3 : what == "getrecord" ? 4 : 0;
        Result(action, g_on1008.load() != 0 ? 0 : -1);
    } else if (verb == "getrecord") {
        GetRecordReport("getrecord", nullptr);
    } else if ((verb == "hq" || verb == "hqnull") && w.size() == 3) {
        HqImage(w, verb == "hqnull");
    } else if (verb == "bind" && w.size() == 3) {
        Result(action, g_api.bind(std::atoi(w[1].c_str()), w[2].c_str(), 0));
    } else if (verb == "unbind" && w.size() == 2) {
        Result(action, g_api.unbind(w[1].c_str()));
    } else if (verb == "threads") {
        Result(action, CountThreads());
    } else if (verb == "nulls") {
        NullPointers();
    } else if (verb == "sendnull") {
        SendNull();
    } else if (verb == "initnull") {
        Result(action, g_api.init(1, nullptr, &OnRecord));
    } else if (verb == "files" && w.size() == 2) {
        Result(action, CountFiles(w[1]));
    } else if (verb == "mv" && w.size() == 3) {
        Result(action, std::rename(w[1].c_str(), w[2].c_str()) == 0 ? 0 : -1);
    } else if (verb == "sleep") {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(arg(1).c_str())));
        Result(action, 0);
    } else {
        WriteLine("fatal unknown action " + action);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LIB SCENE OUT ACTION...\n", argv[0]);
        return 2;
    }
    g_out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (g_out < 0) {
        std::perror("e2e_host: output file");
        return 2;
    }
    if (chdir(argv[2]) != 0) {
        WriteLine("fatal chdir");
        return 1;
    }
    int code = 0;
    if (!LoadApi(argv[1])) {
        code = 1;
    } else {
        for (int i = 4; i < argc; ++i) {
            if (!RunAction(argv[i])) {
                code = 1;
                break;
            }
        }
    }
    WriteLine(code == 0 ? "done" : "failed");
    // The library's stage threads run until unload: leave without running
    // static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

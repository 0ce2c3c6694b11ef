#include "plugins/LibapiPluginManager.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/PlguinRoi.h"
#include "plugins/PluginCameraProcessing.h"
#include "plugins/PluginLidarProcessing.h"
#include "thead/LibapiPluginFactory.h"

LibapiPluginManager* LibapiPluginManager::Get() {
    static LibapiPluginManager* manager = new LibapiPluginManager();  // never destroyed
    return manager;
}

namespace {

// A stage the factory could not start (its queue name or id was already
// bound by the host) leaves the pipeline without it. Reported on standard
// output like the runtime's other refusals: the log is not open yet.
int Started(const LibapiProcessThreadPtr& stage, const std::string& name) {
    if (stage) return 0;
    std::printf("%s not started\n", name.c_str());
    return -1;
}

}  // namespace

int LibapiPluginManager::Made(const LibapiProcessThreadPtr& stage, const std::string& name) {
    if (stage) m_stages.push_back(stage.get());
    return Started(stage, name);
}

void LibapiPluginManager::RemoveStages() {
    std::vector<LibapiProcessThreadPtr> removed;
    {
        LibapiThreadList& list = GetThreadList();
        std::lock_guard<std::mutex> lock(list.mutex);
        auto& threads = list.threads;
        for (auto it = threads.begin(); it != threads.end();) {
            if (std::find(m_stages.begin(), m_stages.end(), it->get()) == m_stages.end()) {
                ++it;
                continue;
            }
            removed.push_back(std::move(*it));
            it = threads.erase(it);
        }
    }
    m_stages.clear();
    // Every body stops before any stage goes, as a stage may still hand a
    // message to another; the last reference then unlinks it and frees its name.
    for (const LibapiProcessThreadPtr& stage : removed) stage->stop();
    removed.clear();
}

int LibapiPluginManager::CreateCameraPlugin(void* /*unused*/) {
    const std::string name = "_t_PluginCameraPro";
    return Made(CreatePluginThread<PluginCameraProcessing>(name), name);
}

int LibapiPluginManager::CreateLidarPlugin(void* /*unused*/) {
    const std::string name = "_t_PlguinLidarPro";
    return Made(CreatePluginThread<PluginLidarProcessing>(name), name);
}

int LibapiPluginManager::CreateRoiPlugins(void* /*unused*/) {
    const std::string startName = "_t_PluginRoiStart";
    const LibapiProcessThreadPtr start = CreatePluginThread<PlguinRoi>(startName);
    int result = Made(start, startName);
    std::vector<LibapiProcessThreadPtr> workers;
    for (int i = 1; i <= 10; ++i) {
        const std::string name = "_t_PluginRoi" + std::to_string(i);
        LibapiProcessThreadPtr worker = CreatePluginThread<PlguinRoi>(name);
        if (Made(worker, name) != 0) {
            result = -1;
            continue;
        }
        workers.push_back(std::move(worker));
    }
    // The stage list keeps the workers alive; the start stage only points at them.
    if (start) {
        for (const LibapiProcessThreadPtr& worker : workers) start->addNextThread(worker.get());
    }
    return result;
}

int LibapiPluginManager::InitPluginConfig(void* /*first*/, void* /*second*/) { return 0; }

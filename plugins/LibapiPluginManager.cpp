#include "plugins/LibapiPluginManager.h"

#include <cstdio>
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

int LibapiPluginManager::CreateCameraPlugin(void* /*unused*/) {
    const std::string name = "_t_PluginCameraPro";
    return Started(CreatePluginThread<PluginCameraProcessing>(name), name);
}

int LibapiPluginManager::CreateLidarPlugin(void* /*unused*/) {
    const std::string name = "_t_PlguinLidarPro";
    return Started(CreatePluginThread<PluginLidarProcessing>(name), name);
}

int LibapiPluginManager::CreateRoiPlugins(void* /*unused*/) {
    const std::string startName = "_t_PluginRoiStart";
    const LibapiProcessThreadPtr start = CreatePluginThread<PlguinRoi>(startName);
    int result = Started(start, startName);
    std::vector<LibapiProcessThreadPtr> workers;
    for (int i = 1; i <= 10; ++i) {
        const std::string name = "_t_PluginRoi" + std::to_string(i);
        LibapiProcessThreadPtr worker = CreatePluginThread<PlguinRoi>(name);
        if (Started(worker, name) != 0) {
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

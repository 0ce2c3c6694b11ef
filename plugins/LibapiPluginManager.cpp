#include "plugins/LibapiPluginManager.h"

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

int LibapiPluginManager::CreateCameraPlugin(void* /*unused*/) {
    CreatePluginThread<PluginCameraProcessing>("_t_PluginCameraPro");
    return 0;
}

int LibapiPluginManager::CreateLidarPlugin(void* /*unused*/) {
    CreatePluginThread<PluginLidarProcessing>("_t_PlguinLidarPro");
    return 0;
}

int LibapiPluginManager::CreateRoiPlugins(void* /*unused*/) {
    const LibapiProcessThreadPtr start = CreatePluginThread<PlguinRoi>("_t_PluginRoiStart");
    std::vector<LibapiProcessThreadPtr> workers;
    for (int i = 1; i <= 10; ++i)
        workers.push_back(CreatePluginThread<PlguinRoi>("_t_PluginRoi" + std::to_string(i)));
    // The stage list keeps the workers alive; the start stage only points at them.
    for (const LibapiProcessThreadPtr& worker : workers) start->addNextThread(worker.get());
    return 0;
}

int LibapiPluginManager::InitPluginConfig(void* /*first*/, void* /*second*/) { return 0; }

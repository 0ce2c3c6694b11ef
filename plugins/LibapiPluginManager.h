#pragma once
// Builds the pipeline's thirteen stages: camera, lidar, and the ROI start
// stage with its ten workers as next stages.

#include <string>
#include <vector>

#include "thead/LibapiPluginFactory.h"

class LibapiPluginManager {
public:
    static LibapiPluginManager* Get();

    // Each creates its stages (the argument is not used) and returns 0, or -1
    // when a stage could not be started because its queue name or id was
    // already bound; the other stages are still made.
    int CreateCameraPlugin(void* unused);
    int CreateLidarPlugin(void* unused);
    int CreateRoiPlugins(void* unused);
    // The plug-in configuration hook: does nothing, returns 0.
    int InitPluginConfig(void* first, void* second);
    // Stops every stage made so far, takes it off the stage list and frees
    // its queue name; messages still queued to them are dropped.
    void RemoveStages();

private:
    LibapiPluginManager() = default;
    // Keeps the stage as one of those RemoveStages takes; 0, or -1 for none.
    int Made(const LibapiProcessThreadPtr& stage, const std::string& name);

    std::vector<const LibapiProcessThread*> m_stages;
};

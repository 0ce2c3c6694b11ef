#include "thead/LibapiPluginFactory.h"

LibapiThreadList::~LibapiThreadList() {
    std::vector<LibapiProcessThreadPtr> stages;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stages.swap(threads);
    }
    // Stop every body first: a stage may still hand messages to a later one.
    for (const LibapiProcessThreadPtr& stage : stages) stage->stop();
    stages.clear();
}

LibapiThreadList& GetThreadList() {
    static LibapiThreadList list;
    return list;
}

void KeepPluginForever(const void* plugin) {
    static auto* plugins = new std::vector<const void*>();  // never destroyed
    plugins->push_back(plugin);  // under the list's mutex, like every creation
}

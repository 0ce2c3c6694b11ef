#pragma once
// Turns a plug-in class into a running, listed pipeline stage.

#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "thead/LibapiProcessThread.h"

using LibapiProcessThreadPtr = std::shared_ptr<LibapiProcessThread>;

// The process-wide list that keeps every stage alive; stages are stopped and
// destroyed in creation order when it goes, while the queue registry remains.
struct LibapiThreadList {
    std::mutex mutex;
    std::vector<LibapiProcessThreadPtr> threads;
    ~LibapiThreadList();
};

LibapiThreadList& GetThreadList();

// Plug-ins live as long as the process; this keeps them reachable.
void KeepPluginForever(const void* plugin);

// Creates a value-initialised T (never destroyed: the stage does not own it),
// hosts it on a new stage named queueName (or after T's type when empty) with
// an automatic id, starts the stage and lists it. Returns null, starting and
// listing nothing, when the stage's queue was refused (its name or id already
// bound): such a stage could never receive a message.
template <typename T>
LibapiProcessThreadPtr CreatePluginThread(const std::string& queueName) {
    LibapiThreadList& list = GetThreadList();
    std::lock_guard<std::mutex> lock(list.mutex);
    T* plugin = new T();
    KeepPluginForever(plugin);
    const std::string name = queueName.empty() ? std::string(typeid(T*).name()) : queueName;
    auto stage = std::make_shared<LibapiProcessThread>(-1, name, plugin);
    if (!stage->getQueue()) return nullptr;
    stage->start();
    list.threads.push_back(stage);
    return stage;
}

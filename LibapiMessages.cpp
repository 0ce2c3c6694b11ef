// The generic message exports: messages, image slots and named queues.

#include <cstdio>
#include <cstring>
#include <new>

#include "ExportGuard.h"
#include "Libapi.h"
#include "plugins/LibapiPluginManager.h"
#include "plugins/MsgBase.h"
#include "thead/LibapiQueues.h"

namespace {

// Host handles always point at the LibapiMsg base of a MsgBase.
LibapiMsg* toMsg(void* handle) { return static_cast<LibapiMsg*>(handle); }

// The reference a push adds for the queue; taken back (freeing the message
// at zero) unless the queue accepted it, also when the push throws.
class PushReference {
public:
    explicit PushReference(LibapiMsg* msg) : m_msg(msg) { m_msg->AddRef(); }
    PushReference(const PushReference&) = delete;
    PushReference& operator=(const PushReference&) = delete;
    ~PushReference() {
        if (m_msg != nullptr && m_msg->Release() == 0) m_msg->Free();
    }
    void handedOver() { m_msg = nullptr; }

private:
    LibapiMsg* m_msg;
};

constexpr const char* kCameraQueue = "_t_PluginCameraPro";
constexpr const char* kLidarQueue = "_t_PlguinLidarPro";

// A message that starts a run on the camera or the lidar side: every message
// to the lidar queue, every one to the camera queue but detection alone.
MsgBase* StartMessage(const char* queue, LibapiMsg* msg) {
    MsgBase* const m = dynamic_cast<MsgBase*>(msg);
    if (m == nullptr) return nullptr;
    if (std::strcmp(queue, kLidarQueue) == 0) return m;
    if (std::strcmp(queue, kCameraQueue) == 0 && m->strCommand != "PythonProcessing") return m;
    return nullptr;
}

MsgBase::RunSide RunSideOf(const char* queue) {
    return std::strcmp(queue, kCameraQueue) == 0 ? MsgBase::RunSide::kCamera : MsgBase::RunSide::kLidar;
}

}  // namespace

extern "C" {

int32_t libapi_create_MsgBase(const char* msgType, void** ppMsg) {
    return Guarded("libapi_create_MsgBase", -1, [&]() -> int32_t {
        if (msgType == nullptr || ppMsg == nullptr) {
            std::printf("msgType == NULL || ppMsg == NULL\n");
            return -1;
        }
        if (*ppMsg != nullptr) std::printf("pMsg is not null\n");
        MsgBase* msg = new (std::nothrow) MsgBase();
        if (msg == nullptr) return -1;
        // At most 8 bytes, stopping at the terminator: never past a short text.
        for (int i = 0; i < 8 && msgType[i] != '\0'; ++i) msg->szMsgType[i] = msgType[i];
        *ppMsg = static_cast<LibapiMsg*>(msg);
        return 0;
    });
}

int32_t libapi_delete_MsgBase(void* pMsg) {
    return Guarded("libapi_delete_MsgBase", -1, [&]() -> int32_t {
        if (pMsg == nullptr) {
            std::printf("pMsg is null\n");
            return -1;
        }
        LibapiMsg::FreeMsg(toMsg(pMsg));
        return 0;
    });
}

int32_t libapi_copy_image_to_msg(void* pMsg, int32_t pos, int32_t reserved, const void* data,
                                 int32_t width, int32_t height, int32_t channels) {
    return Guarded("libapi_copy_image_to_msg", -1, [&]() -> int32_t {
        return LibapiMsg::CopyImageToMsg(toMsg(pMsg), pos, reserved, data, width, height,
                                         channels);
    });
}

int32_t libapi_copy(void* dst, const void* src, int32_t length) {
    if (length < 0 || (length > 0 && (dst == nullptr || src == nullptr))) {
        std::printf("length < 0 || dst == NULL || src == NULL\n");
        return -1;
    }
    if (length > 0) std::memcpy(dst, src, size_t(length));
    return 0;
}

int32_t libapi_bind_queue(int32_t id, const char* name, int32_t /*unused*/) {
    return Guarded("libapi_bind_queue", -1, [&]() -> int32_t {
        if (name == nullptr) return -1;
        return createQueue(id, name) ? 0 : -1;
    });
}

int32_t libapi_ubbind_queue(const char* name) {
    return Guarded("libapi_ubbind_queue", -1, [&]() -> int32_t {
        if (name == nullptr) return -1;
        const LibapiQueuePtr queue = findQueueByName(name);
        if (!queue) return -1;
        destroyQueue(queue.get());
        return 0;
    });
}

int32_t libapi_push_to_queue(const char* name, void* pMsg) {
    LibapiMsg* const msg = toMsg(pMsg);
    if (msg == nullptr) return -1;
    return Guarded("libapi_push_to_queue", -1, [&]() -> int32_t {
        // Taken before any refusal: a pushed message is never the caller's
        // again, so a null name frees it like a missing queue does.
        PushReference reference(msg);
        if (name == nullptr) {
            std::printf("name == NULL\n");
            return -1;
        }
        const auto push = [&]() -> int32_t { return pushToQueue(name, msg); };
        MsgBase* const start = StartMessage(name, msg);
        const int r = start != nullptr ? MsgBase::PushNumbered(*start, RunSideOf(name), push) : push();
        if (r == 0) reference.handedOver();
        return r;
    });
}

int32_t libapi_pop_from_queue(const char* name, void** ppMsg) {
    return Guarded("libapi_pop_from_queue", -1, [&]() -> int32_t {
        if (name == nullptr || ppMsg == nullptr) return -1;
        const LibapiQueuePtr queue = findQueueByName(name);
        if (!queue) return -1;
        LibapiMsg* msg = nullptr;
        queue->pop(msg);
        if (msg == nullptr) return -1;  // the queue was unbound while we waited
        *ppMsg = msg;
        return 0;
    });
}

int32_t libapi_init_plugin(int32_t /*value*/, void* /*ptr*/) { return 0; }

int32_t libapi_init_plugin_config(void* first, void* second) {
    return Guarded("libapi_init_plugin_config", -1, [&]() -> int32_t {
        return LibapiPluginManager::Get()->InitPluginConfig(first, second);
    });
}

}  // extern "C"

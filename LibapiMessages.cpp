// The generic message exports: messages, image slots and named queues.

#include <cstdio>
#include <cstring>
#include <new>

#include "Libapi.h"
#include "plugins/LibapiPluginManager.h"
#include "plugins/MsgBase.h"
#include "thead/LibapiQueues.h"

namespace {

// Host handles always point at the LibapiMsg base of a MsgBase.
LibapiMsg* toMsg(void* handle) { return static_cast<LibapiMsg*>(handle); }

}  // namespace

extern "C" {

int32_t libapi_create_MsgBase(const char* msgType, void** ppMsg) {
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
}

int32_t libapi_delete_MsgBase(void* pMsg) {
    if (pMsg == nullptr) {
        std::printf("pMsg is null\n");
        return -1;
    }
    LibapiMsg::FreeMsg(toMsg(pMsg));
    return 0;
}

int32_t libapi_copy_image_to_msg(void* pMsg, int32_t pos, int32_t reserved, const void* data,
                                 int32_t width, int32_t height, int32_t channels) {
    return LibapiMsg::CopyImageToMsg(toMsg(pMsg), pos, reserved, data, width, height, channels);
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
    if (name == nullptr) return -1;
    return createQueue(id, name) ? 0 : -1;
}

int32_t libapi_ubbind_queue(const char* name) {
    if (name == nullptr) return -1;
    const LibapiQueuePtr queue = findQueueByName(name);
    if (!queue) return -1;
    destroyQueue(queue.get());
    return 0;
}

int32_t libapi_push_to_queue(const char* name, void* pMsg) {
    LibapiMsg* const msg = toMsg(pMsg);
    if (name == nullptr || msg == nullptr) return -1;
    msg->AddRef();
    const int r = pushToQueue(name, msg);
    if (r != 0 && msg->Release() == 0) msg->Free();
    return r;
}

int32_t libapi_pop_from_queue(const char* name, void** ppMsg) {
    if (name == nullptr || ppMsg == nullptr) return -1;
    const LibapiQueuePtr queue = findQueueByName(name);
    if (!queue) return -1;
    LibapiMsg* msg = nullptr;
    queue->pop(msg);
    if (msg == nullptr) return -1;  // the queue was unbound while we waited
    *ppMsg = msg;
    return 0;
}

int32_t libapi_init_plugin(int32_t /*value*/, void* /*ptr*/) { return 0; }

int32_t libapi_init_plugin_config(void* first, void* second) {
    return LibapiPluginManager::Get()->InitPluginConfig(first, second);
}

}  // extern "C"

#include "thead/LibapiMsg.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

void LibapiMsg::SetValue(int value) { nValue = value; }

void LibapiMsg::Free() { FreeMsg(this); }

int LibapiMsg::AddRef() {
    std::lock_guard<std::mutex> lock(mtxRef);
    return ++nRefCount;
}

int LibapiMsg::Release() {
    std::lock_guard<std::mutex> lock(mtxRef);
    return --nRefCount;
}

int LibapiMsg::CopyImageToMsg(LibapiMsg* pMsg, int pos, int /*reserved*/, const void* data,
                              int width, int height, int channels) {
    if (pMsg == nullptr) {
        std::printf("pMsg == NULL\n");
        return kCopyImageNullMsg;
    }
    if (pos < 0 || pos >= MAX_PARAMS_LENGTH) {
        std::printf("pos > MAX_PARAMS_LENGTH\n");
        return kCopyImageBadPos;
    }
    LibapiParam* _param = &pMsg->params[pos];
    if (_param->spData != nullptr) {
        std::printf("_param->spData != NULL\n");
        return kCopyImageSlotUsed;
    }
    if (width < 0 || height < 0 || channels < 0) {
        std::printf("width < 0 || height < 0 || channels < 0\n");
        return kCopyImageBadSize;
    }
    // Two int32 factors cannot overflow 64 bits, three can (2^30 * 2^30 * 16
    // wraps to 0): the third is checked against the bound before it is applied.
    constexpr int64_t kMaxBytes = std::numeric_limits<int32_t>::max();
    const int64_t pixels = int64_t(width) * int64_t(height);
    const bool fits = channels == 0 || pixels <= kMaxBytes / channels;
    const int64_t n = fits ? pixels * channels : 0;
    if (!fits) {
        std::printf("width * height * channels > INT32_MAX\n");
        return kCopyImageBadSize;
    }
    if (n > 0 && data == nullptr) {
        std::printf("data == NULL\n");
        return kCopyImageBadSize;
    }
    uint8_t* buffer = new (std::nothrow) uint8_t[size_t(n)];
    if (buffer == nullptr) {
        std::printf("new uint8_t[%lld] failed\n", static_cast<long long>(n));
        return kCopyImageNoMemory;
    }
    if (n > 0) std::memcpy(buffer, data, size_t(n));

    std::memset(_param->szName, 0, sizeof(_param->szName));
    std::memcpy(_param->szName, "IMAGE", 6);
    _param->spData = std::shared_ptr<uint8_t>(buffer, LibapiDeleter<uint8_t>());
    _param->nWidth = width;
    _param->nHeight = height;
    _param->nChannels = channels;
    _param->bUsed = true;
    return 0;
}

void LibapiMsg::FreeMsg(LibapiMsg* pMsg) {
    if (pMsg == nullptr) {
        std::printf("pMsg is null\n");
        return;
    }
    for (LibapiParam& param : pMsg->params) {
        if (param.bUsed) {
            param.bUsed = false;
            param.spData.reset();
        }
    }
    delete pMsg;
}

#pragma once
// The message record the host, the exports and the stages hand to each other.

#include <cstdint>
#include <memory>
#include <mutex>

constexpr int MAX_PARAMS_LENGTH = 64;

template <typename T>
struct LibapiDeleter {
    void operator()(T* p) const { delete[] p; }
};

// One parameter slot: carries at most one image for the message's whole life.
struct LibapiParam {
    char szName[32] = {};
    int32_t nReserved0 = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nChannels = 0;
    int32_t nReserved1 = 0;
    bool bUsed = false;
    int32_t nReserved2 = 0;
    int64_t nReserved3 = 0;
    std::shared_ptr<uint8_t> spData;
    int32_t nReserved4 = 1;
    int32_t nReserved5 = 0;
};

// Reference-counted message. The count starts at 0; every pusher adds one
// before enqueueing and every consumer drops one; whoever reaches 0 calls Free.
class LibapiMsg {
public:
    LibapiMsg() = default;
    LibapiMsg(const LibapiMsg&) = delete;
    LibapiMsg& operator=(const LibapiMsg&) = delete;

    virtual void SetValue(int value);
    virtual void Free();

    int AddRef();
    // Never frees: a caller that gets 0 calls Free.
    int Release();

    // Copies width*height*channels bytes into slot pos. Returns 0, or non-zero
    // with the message unchanged when the message is null, pos is outside
    // 0..63, the slot is already filled, the size is negative, above INT32_MAX
    // or not backed by data, or the allocation fails.
    static int CopyImageToMsg(LibapiMsg* pMsg, int pos, int reserved, const void* data,
                              int width, int height, int channels);
    // Frees the slots' data and destroys the message whatever its count.
    static void FreeMsg(LibapiMsg* pMsg);

    char szReserved0[32] = {};
    int32_t nReserved0 = 0;
    char szMsgType[32] = {};
    int32_t nValue = 0;
    int32_t nReserved1 = 0;
    LibapiParam params[MAX_PARAMS_LENGTH];
    int32_t nRefCount = 0;
    std::mutex mtxRef;
    std::mutex mtxReserved;
    bool bReserved = false;

protected:
    // Kept after the two named slots; lets FreeMsg destroy a message as the
    // type it was created as.
    virtual ~LibapiMsg() = default;
};

// Refusal codes of CopyImageToMsg.
enum LibapiCopyImageError {
    kCopyImageNullMsg = -1,
    kCopyImageBadPos = -2,
    kCopyImageSlotUsed = -3,
    kCopyImageBadSize = -4,
    kCopyImageNoMemory = -5,
};

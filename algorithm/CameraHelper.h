#pragma once
// The camera device object: five function-pointer slots through which the
// library reaches the camera driver. The driver itself is not part of the
// library; it binds its functions here.
//
// Binding contract:
//  - Every slot returns 0 for success; any other value is a failure.
//  - Slot 4 receives the first byte of a continuous 8-bit BGR buffer of
//    kCameraFrameRows x kCameraFrameCols pixels (rows one after another,
//    three bytes per pixel, blue first), the exposure read from
//    "./exposure.txt" and the number 5. It writes one frame into the buffer
//    before it returns. A non-zero result means no frame: the capture fails
//    and the buffer is not stored as the new image.
//  - Slot 0 is never called; slots 1 to 3 are reached only through
//    CallSlot1 to CallSlot3, which the library itself never calls.
//  - A slot left empty is never called: the operation that needs it logs the
//    missing slot and returns -1.
//
// How a real driver binds: one source file of the driver's own, compiled
// into libapi.so (listed in the CMake cache variable LIBAPI_DRIVER_SOURCES,
// the driver's libraries in LIBAPI_DRIVER_LIBS), registers its functions
// from a static initialiser, e.g.
//
//     namespace {
//     const bool bound = [] {
//         CCameraHelper::Slots slots;
//         slots.slot4 = &MyDriverGetFrame;
//         CCameraHelper::Get()->Bind(slots);
//         return true;
//     }();
//     }
//
// CCameraHelper::Get is safe to call from a static initialiser. Tests bind
// fakes the same way at run time.

#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int kCameraFrameRows = 7000;
constexpr int kCameraFrameCols = 9344;

// 0 until the first camera capture has initialised the camera; never cleared.
extern std::atomic<int> g_nCameraInited;

class CCameraHelper {
public:
    using PfnSlot0 = int (*)();
    using PfnSlot1 = int (*)(int);
    using PfnSlot2 = int (*)();
    using PfnSlot3 = int (*)(intptr_t, intptr_t, intptr_t, int);
    using PfnSlot4 = int (*)(unsigned char* frame, int exposure, int number);

    struct Slots {
        PfnSlot0 slot0 = nullptr;
        PfnSlot1 slot1 = nullptr;
        PfnSlot2 slot2 = nullptr;
        PfnSlot3 slot3 = nullptr;
        PfnSlot4 slot4 = nullptr;
    };

    // The single instance, created with all slots empty on the first call.
    static CCameraHelper* Get();

    // Replaces all five slots at once (empty ones included).
    void Bind(const Slots& slots);
    Slots GetSlots() const;

    // Does nothing; the camera needs no set-up of its own here.
    int Init();
    void Reserved();

    // Slot 4 with the arguments unchanged; -1 (logged) when it is empty.
    int GetFrame(unsigned char* frame, int exposure, int number);
    // Slots 1 to 3 with the arguments unchanged; -1 (logged) when empty.
    int CallSlot1(int value);
    int CallSlot2();
    int CallSlot3(intptr_t a, intptr_t b, intptr_t c, int d);

    CCameraHelper(const CCameraHelper&) = delete;
    CCameraHelper& operator=(const CCameraHelper&) = delete;

private:
    CCameraHelper() = default;
    ~CCameraHelper() = default;

    mutable std::mutex m_mutex;
    Slots m_slots;
};

#pragma once
// The NPU device object: nine function-pointer slots through which the
// library reaches the NPU runtime that runs the YOLOv5 plate detector, and
// the detector's result record, whose layout the runtime shares byte for
// byte.
//
// Binding contract:
//  - Every slot returns 0 for success; any other value is a failure.
//  - On the first detection (and again after a failed one): slot 0, slot 1,
//    then slot 3 with the model path (the setting yolo_modol_path), 0, 0.
//  - Every detection: slot 5 with 0, the first byte of the continuous 8-bit
//    BGR image, its byte count, width, height and 16; slot 7 with 0; slot 8
//    with 0 and a zeroed DetectResult to fill (at most 128 entries; x, y, w,
//    h in image pixels); slot 6 exactly once after every successful slot 5.
//  - Slots 2 and 4 are never called.
//  - The slots the detection uses (0, 1, 3, 5, 6, 7, 8) must all be bound:
//    with any of them empty no slot is called and the detection returns
//    -1995 from its initialisation step.
//
// How a real runtime binds: one source file of the runtime's own, compiled
// into libapi.so (listed in the CMake cache variable LIBAPI_DRIVER_SOURCES,
// the runtime's libraries in LIBAPI_DRIVER_LIBS), registers its functions
// from a static initialiser:
//
//     namespace {
//     const bool bound = [] {
//         CYolov5For928::Slots slots;
//         slots.pfucLibApiSvpNpuInitStage1 = &MyNpuInitStage1;
//         ...
//         CYolov5For928::Get()->Bind(slots);
//         return true;
//     }();
//     }
//
// CYolov5For928::Get is safe to call from a static initialiser.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr int kDetectMaxObjects = 128;

struct DetectObject {
    int32_t x;      // left edge, image pixels
    int32_t y;      // top edge, before roi_y_offset
    int32_t w;
    int32_t h;
    int32_t label;  // class number
    float prob;     // score
    uint8_t reserved[256];
};

struct DetectResult {
    int32_t count;  // valid entries, at most kDetectMaxObjects
    DetectObject objects[kDetectMaxObjects];
};

static_assert(sizeof(DetectObject) == 280, "DetectObject is 280 bytes");
static_assert(offsetof(DetectObject, x) == 0, "DetectObject::x");
static_assert(offsetof(DetectObject, y) == 4, "DetectObject::y");
static_assert(offsetof(DetectObject, w) == 8, "DetectObject::w");
static_assert(offsetof(DetectObject, h) == 12, "DetectObject::h");
static_assert(offsetof(DetectObject, label) == 16, "DetectObject::label");
static_assert(offsetof(DetectObject, prob) == 20, "DetectObject::prob");
static_assert(offsetof(DetectObject, reserved) == 24, "DetectObject::reserved");
static_assert(sizeof(DetectResult) == 4 + 128 * 280, "DetectResult is 4 + 128 x 280 bytes");
static_assert(offsetof(DetectResult, objects) == 4, "DetectResult::objects");

// 0 until slots 0, 1 and 3 have all returned 0 once; never cleared.
extern std::atomic<int> g_nNpuInited;

class CYolov5For928 {
public:
    struct Slots {
        int (*pfucLibApiSvpNpuInitStage1)() = nullptr;                       // 0
        int (*pfucLibApiSvpNpuInitStage2)() = nullptr;                       // 1
        int (*pfucLibApiSvpNpuSpare2)() = nullptr;                           // 2
        int (*pfucLibApiSvpNpuLoadModel)(const char* modelPath, int, int) = nullptr;  // 3
        int (*pfucLibApiSvpNpuSpare4)() = nullptr;                           // 4
        int (*pfucLibApiSvpNpuLoadDataset)(int, const uint8_t* data, int bytes, int width,
                                           int height, int) = nullptr;       // 5
        int (*pfucLibApiSvpNpuUnloadDataset)() = nullptr;                    // 6
        int (*pfucLibApiSvpNpuModelExecute)(int) = nullptr;                  // 7
        int (*pfucLibApiSvpNpuGetModelExecuteResult)(int, DetectResult* objs) = nullptr;  // 8

        // True when every slot the detection calls is bound.
        bool DetectionSlotsBound() const;
    };

    // The single instance, created with all slots empty on the first call.
    static CYolov5For928* Get();

    // Replaces all nine slots at once (empty ones included).
    void Bind(const Slots& slots);
    Slots GetSlots() const;

    // Calls no slot: the NPU is initialised by the first detection.
    int Init();
    void Reserved();

    CYolov5For928(const CYolov5For928&) = delete;
    CYolov5For928& operator=(const CYolov5For928&) = delete;

private:
    CYolov5For928() = default;
    ~CYolov5For928() = default;

    mutable std::mutex m_mutex;
    Slots m_slots;
};

/* Public interface of the measuring library: the one header a host includes.
 * Plain C; every export returns an int32 status (0 success, negative failure). */
#ifndef LIBAPI_H
#define LIBAPI_H

#include <stdint.h>

#if defined(LIBAPI_BUILDING)
#define LIBAPI_EXPORT __attribute__((visibility("default")))
#else
#define LIBAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result records and callback ----
 * Binding layouts, little-endian. Every reserved byte and every padding byte is
 * zero in a record the library builds. Records live only while the callback
 * runs: copy what you keep. The callback may be called from two library
 * threads at once. */

#define LIBAPI_MAX_ROI_RECORDS 128

/* One plate: 584 bytes, 8-byte alignment. Points are floats, (x, y) in pixels
 * of the high-resolution image (origin at the top-left pixel) or
 * (x, y, z) in metres, the lidar's unit, in the levelled camera frame (z 0 for
 * every plate); corners run clockwise from the top-left one. */
typedef struct LibapiRoiRecord {
    int32_t nReserved0;
    int32_t nReserved1;
    char szName[256];           /* zero-terminated */
    uint8_t bSuccess;           /* 1: found and passed every check so far (in 1008 the
                                 * corner search, in 1012 every 3D check too); 0: the
                                 * plate failed, its 3D values and lengths mean nothing */
    uint8_t byPadding0[3];
    uint8_t byReserved2[8];
    float fBox[4][2];           /* detection box, pixels */
    float fConners[4][2];       /* pixels */
    float fConners3D[4][3];     /* metres */
    uint8_t byReserved3[16];
    uint8_t byReserved4[8];
    int32_t nReserved5;
    int64_t nReserved6;
    int64_t nReserved7;
    float fMatValues[9];
    float fMidPoints[4][2];     /* midpoint j: edge from corner j to j+1, pixels */
    float fMidPoints3D[4][3];   /* metres */
    float fCenter[2];           /* pixels */
    float fCenter3D[3];         /* metres */
    float fEdgeLengths[4];      /* length j: 3D edge from corner j to j+1, metres */
} LibapiRoiRecord;

/* One report: 75,792 bytes, 8-byte alignment. An event has bRoiData 0; a result
 * record has bRoiData 1 and nRoiCount filled entries, entry i for plate i. */
typedef struct LibapiRecord {
    int32_t nCode;              /* event code or negative failure code */
    char szText[256];           /* UTF-8, zero-terminated */
    uint8_t bRoiData;
    uint8_t byPadding0[3];
    int32_t nReserved0;
    char szReserved1[256];
    char szReserved2[256];
    char szReserved3[256];
    int32_t nRoiCount;
    LibapiRoiRecord roiRecords[LIBAPI_MAX_ROI_RECORDS];
} LibapiRecord;

/* Called on the library's camera and lidar threads, possibly both at once,
 * and possibly before the start export that began the run has returned.
 * Failures are events with a negative code and the text "未定义事件"; the
 * camera thread's failure is the last report of its run (README: Failure codes). */
typedef void (*LibapiCallback)(LibapiRecord* pRecord);

/* ---- design-plate table ----
 * Binding layouts, little-endian, 4-byte alignment. At most 32 items are taken;
 * a larger count is stored as 32. */

#define LIBAPI_MAX_BIM_ITEMS 32

/* One design plate: 276 bytes. */
typedef struct LibapiBimItem {
    int32_t nReserved0;
    char szName[256];           /* the name a matched plate takes */
    float fX;                   /* position in the plane, metres */
    float fY;
    float fA;                   /* design length of edges 1 and 3, metres */
    float fB;                   /* design length of edges 2 and 4, metres */
} LibapiBimItem;

/* The table: 8,836 bytes. */
typedef struct LibapiBimData {
    int32_t count;
    LibapiBimItem items[LIBAPI_MAX_BIM_ITEMS];
} LibapiBimData;

/* ---- detection exports ---- */
/* The library reads ./config.ini while it is loaded and every other input
 * relative to the working directory: make it the scene folder before dlopen.
 * Call LibapiInit once, before everything else; it returns after two seconds.
 * 0; -998 when the NPU cannot be initialised; -996 when the segmentation model
 * cannot be loaded (the library stays uninitialised and may be tried again);
 * -1 for a null name, and when a pipeline stage could not be started because
 * the host had bound its queue name or id (the library stays uninitialised).
 * A second call after a successful one returns 0 and
 * changes nothing. */
LIBAPI_EXPORT int32_t LibapiInit(int32_t id, const char* name, LibapiCallback callback);
/* Start one measurement run (the V2 form first stores the design-plate table;
 * the plain form keeps the previous table). They return after one second:
 * 0 when both start messages were queued; -1 when neither was (a full or
 * missing queue; a null table); -999 before initialisation. */
LIBAPI_EXPORT int32_t LibapiStartDetection(void);
LIBAPI_EXPORT int32_t LibapiStartDetectionV2(const LibapiBimData* table);
/* The host's decision after result record 1008: stop, continue or restart the
 * pass. 0; -999 before initialisation. */
LIBAPI_EXPORT int32_t LibapStopDetection(void);
LIBAPI_EXPORT int32_t LibapiContinuetDetection(void);
LIBAPI_EXPORT int32_t LibapRestartConnerDetection(void);
/* Copies the boxes and the 2D and 3D corners of the current plates into the
 * host's record and sets nCode 0, bRoiData 1 and nRoiCount; every other field
 * keeps what the host's record held. 0; -1 for a null record. */
LIBAPI_EXPORT int32_t LibapGetRecord(LibapiRecord* record);
/* Copies the last captured image (8-bit BGR, rows one after the other) into
 * width * height * 3 bytes at dst. 0; -997 when there is no image (also
 * while a capture is running, and after a failed one), its size differs, it
 * is not 8-bit three-channel, or dst is null. */
LIBAPI_EXPORT int32_t LibapiGetHQImage(void* dst, int32_t width, int32_t height, int32_t unused);
/* Sends an image of width * height * channels bytes with a command to a named
 * queue ("PythonProcessing" to "_t_PluginCameraPro" runs plate detection
 * alone). 0; the refusal code of the image copy; -1 when not queued or for a
 * null pointer. */
LIBAPI_EXPORT int32_t LibapiCameraSendMsgWithImage(const void* data, int32_t width, int32_t height,
                                                   int32_t channels, const char* command,
                                                   const char* queueName);


/* ---- message exports ----
 * Messages are opaque to the host. A message made by libapi_create_MsgBase
 * belongs to its creator until it is pushed; after a push, whatever its result,
 * it is no longer the creator's to touch. A popped message is ended with
 * libapi_delete_MsgBase. Null pointers and negative lengths give -1. */
LIBAPI_EXPORT int32_t libapi_create_MsgBase(const char* msgType, void** ppMsg);
LIBAPI_EXPORT int32_t libapi_delete_MsgBase(void* pMsg);
LIBAPI_EXPORT int32_t libapi_copy_image_to_msg(void* pMsg, int32_t pos, int32_t reserved,
                                               const void* data, int32_t width, int32_t height,
                                               int32_t channels);
LIBAPI_EXPORT int32_t libapi_copy(void* dst, const void* src, int32_t length);
LIBAPI_EXPORT int32_t libapi_bind_queue(int32_t id, const char* name, int32_t unused);
LIBAPI_EXPORT int32_t libapi_ubbind_queue(const char* name);
LIBAPI_EXPORT int32_t libapi_push_to_queue(const char* name, void* pMsg);
LIBAPI_EXPORT int32_t libapi_pop_from_queue(const char* name, void** ppMsg);
LIBAPI_EXPORT int32_t libapi_init_plugin(int32_t value, void* ptr);
LIBAPI_EXPORT int32_t libapi_init_plugin_config(void* first, void* second);

#ifdef __cplusplus
}
#endif

#endif /* LIBAPI_H */

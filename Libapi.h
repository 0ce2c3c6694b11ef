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
 * of the high-resolution image or (x, y, z) in the units of the point cloud;
 * corners run clockwise from the top-left one. */
typedef struct LibapiRoiRecord {
    int32_t nReserved0;
    int32_t nReserved1;
    char szName[256];           /* zero-terminated */
    uint8_t bSuccess;           /* 1 when the plate's corners were found */
    uint8_t byPadding0[3];
    uint8_t byReserved2[8];
    float fBox[4][2];           /* detection box */
    float fConners[4][2];
    float fConners3D[4][3];
    uint8_t byReserved3[16];
    uint8_t byReserved4[8];
    int32_t nReserved5;
    int64_t nReserved6;
    int64_t nReserved7;
    float fMatValues[9];
    float fMidPoints[4][2];     /* midpoint j: edge from corner j to j+1 */
    float fMidPoints3D[4][3];
    float fCenter[2];
    float fCenter3D[3];
    float fEdgeLengths[4];      /* length j: 3D edge from corner j to j+1 */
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

typedef void (*LibapiCallback)(LibapiRecord* pRecord);

/* ---- design-plate table ----
 * Binding layouts, little-endian, 4-byte alignment. At most 32 items are taken;
 * a larger count is stored as 32. */

#define LIBAPI_MAX_BIM_ITEMS 32

/* One design plate: 276 bytes. */
typedef struct LibapiBimItem {
    int32_t nReserved0;
    char szName[256];           /* the name a matched plate takes */
    float fX;                   /* position in the plane */
    float fY;
    float fA;                   /* design length of edges 1 and 3 */
    float fB;                   /* design length of edges 2 and 4 */
} LibapiBimItem;

/* The table: 8,836 bytes. */
typedef struct LibapiBimData {
    int32_t count;
    LibapiBimItem items[LIBAPI_MAX_BIM_ITEMS];
} LibapiBimData;

/* ---- detection exports ---- */
/* Call LibapiInit once, before everything else; it returns after two seconds.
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

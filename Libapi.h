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

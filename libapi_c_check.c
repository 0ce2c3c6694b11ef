/* Compiled as C into the library so a header change that breaks C hosts, or
 * moves a host-visible field, fails the build. */
#include "Libapi.h"

#include <stddef.h>

/* These checks are evaluated while compiling and add no code or data. #type turns the macro
   argument into text, so a failure names the type or field. */
#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_FIELD(type, field, off) \
    _Static_assert(offsetof(type, field) == (off), #type "." #field " offset")

/* Of the 75792 bytes, 74752 follow offset 1040, exactly 128 times the 584 bytes of
   LibapiRoiRecord, so the two sizes have to change together. */
CHECK_SIZE(LibapiRecord, 75792);
CHECK_ALIGN(LibapiRecord, 8);
CHECK_FIELD(LibapiRecord, nCode, 0);
CHECK_FIELD(LibapiRecord, szText, 4);
CHECK_FIELD(LibapiRecord, bRoiData, 260);
CHECK_FIELD(LibapiRecord, nReserved0, 264);
CHECK_FIELD(LibapiRecord, szReserved1, 268);
CHECK_FIELD(LibapiRecord, szReserved2, 524);
CHECK_FIELD(LibapiRecord, szReserved3, 780);
CHECK_FIELD(LibapiRecord, nRoiCount, 1036);
CHECK_FIELD(LibapiRecord, roiRecords, 1040);

CHECK_SIZE(LibapiRoiRecord, 584);
/* 584 is 73 times 8, so records stay aligned when they lie next to one another in an array. */
CHECK_ALIGN(LibapiRoiRecord, 8);
CHECK_FIELD(LibapiRoiRecord, szName, 8);
CHECK_FIELD(LibapiRoiRecord, bSuccess, 264);
CHECK_FIELD(LibapiRoiRecord, byReserved2, 268);
CHECK_FIELD(LibapiRoiRecord, fBox, 276);
CHECK_FIELD(LibapiRoiRecord, fConners, 308);
CHECK_FIELD(LibapiRoiRecord, fConners3D, 340);
CHECK_FIELD(LibapiRoiRecord, byReserved3, 388);
CHECK_FIELD(LibapiRoiRecord, byReserved4, 404);
CHECK_FIELD(LibapiRoiRecord, nReserved5, 412);
CHECK_FIELD(LibapiRoiRecord, nReserved6, 416);
CHECK_FIELD(LibapiRoiRecord, nReserved7, 424);
CHECK_FIELD(LibapiRoiRecord, fMatValues, 432);
CHECK_FIELD(LibapiRoiRecord, fMidPoints, 468);
CHECK_FIELD(LibapiRoiRecord, fMidPoints3D, 500);
CHECK_FIELD(LibapiRoiRecord, fCenter, 548);
CHECK_FIELD(LibapiRoiRecord, fCenter3D, 556);
CHECK_FIELD(LibapiRoiRecord, fEdgeLengths, 568);

/* 8836 is 4 bytes for count plus 32 times the 276 bytes of a LibapiBimItem. */
CHECK_SIZE(LibapiBimData, 8836);
CHECK_ALIGN(LibapiBimData, 4);
CHECK_FIELD(LibapiBimData, count, 0);
CHECK_FIELD(LibapiBimData, items, 4);

CHECK_SIZE(LibapiBimItem, 276);
CHECK_ALIGN(LibapiBimItem, 4);
CHECK_FIELD(LibapiBimItem, nReserved0, 0);
CHECK_FIELD(LibapiBimItem, szName, 4);
CHECK_FIELD(LibapiBimItem, fX, 260);
CHECK_FIELD(LibapiBimItem, fY, 264);
CHECK_FIELD(LibapiBimItem, fA, 268);
/* Only 4 bytes remain between offset 272 and the size of 276, so a field added after fB fails the
   size check. */
CHECK_FIELD(LibapiBimItem, fB, 272);

/* The callback takes a record pointer and returns nothing. */
_Static_assert(_Generic((LibapiCallback)0, void (*)(LibapiRecord*): 1, default: 0),
               "LibapiCallback type");

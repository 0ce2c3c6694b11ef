/* Fills every named field of the host-visible records through a C compiler's
 * view of the public header, so the C++ side can read them back by offset. */
#include "Libapi.h"

#include <string.h>

size_t layout_probe_sizes(int which)
{
    switch (which) {
    case 0: return sizeof(LibapiRecord);
    case 1: return sizeof(LibapiRoiRecord);
    case 2: return sizeof(LibapiBimData);
    case 3: return sizeof(LibapiBimItem);
    default: return 0;
    }
}

/* Element k of a float field holds base + k. */
static void fill_floats(float* f, int n, float base)
{
    for (int k = 0; k < n; ++k)
        f[k] = base + (float)k;
}

void layout_probe_fill_record(LibapiRecord* r)
{
    memset(r, 0, sizeof(*r));
    r->nCode = -1983;
    strcpy(r->szText, "text");
    r->bRoiData = 1;
    r->nRoiCount = 2;
    LibapiRoiRecord* e = &r->roiRecords[LIBAPI_MAX_ROI_RECORDS - 1];
    strcpy(e->szName, "name");
    e->bSuccess = 1;
    fill_floats(&e->fBox[0][0], 8, 100.f);
    fill_floats(&e->fConners[0][0], 8, 200.f);
    fill_floats(&e->fConners3D[0][0], 12, 300.f);
    fill_floats(e->fMatValues, 9, 400.f);
    fill_floats(&e->fMidPoints[0][0], 8, 500.f);
    fill_floats(&e->fMidPoints3D[0][0], 12, 600.f);
    fill_floats(e->fCenter, 2, 700.f);
    fill_floats(e->fCenter3D, 3, 800.f);
    fill_floats(e->fEdgeLengths, 4, 900.f);
}

void layout_probe_fill_bim(LibapiBimData* t)
{
    memset(t, 0, sizeof(*t));
    t->count = 7;
    LibapiBimItem* item = &t->items[LIBAPI_MAX_BIM_ITEMS - 1];
    item->nReserved0 = 11;
    strcpy(item->szName, "bim");
    item->fX = 1.f;
    item->fY = 2.f;
    item->fA = 3.f;
    item->fB = 4.f;
}

/* loader_host: a host as plain as they come, built like "cc host.c -ldl": C,
 * no libm, nothing of the library linked. It loads the library given on its
 * command line and prints one line per fact; the loader test reads them.
 *
 *   loader_host LIB now|lazy|global measure SECONDS
 *       in a scene folder: LibapiInit, one run, wait for record 1012
 *   loader_host LIB now exports
 *       call every export once, in an order harmless to a working library
 *       too, and print each result
 *
 * now: RTLD_NOW; lazy: RTLD_LAZY (immediate binding then comes from
 * LD_BIND_NOW or from linking the host with -z now); global: RTLD_NOW |
 * RTLD_GLOBAL.
 *
 * Built with LOADER_HOST_INTERPOSE it also defines two of the message exports
 * itself, visible to every library it loads: a library whose own calls bind
 * to the host's definitions instead of its own gets refusals, and the host
 * counts those calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "Libapi.h"

static atomic_int g_interposed;

#ifdef LOADER_HOST_INTERPOSE
__attribute__((visibility("default"))) int32_t libapi_create_MsgBase(const char* msgType, void** ppMsg) {
    (void)msgType;
    (void)ppMsg;
    atomic_fetch_add(&g_interposed, 1);
    return -1;
}

__attribute__((visibility("default"))) int32_t libapi_push_to_queue(const char* name, void* pMsg) {
    (void)name;
    (void)pMsg;
    atomic_fetch_add(&g_interposed, 1);
    return -1;
}
#endif

static double Milliseconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

struct LoadedObjects {
    int count;
    int hasLibm;
};

static int CountObject(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct LoadedObjects* objects = data;
    if (info->dlpi_name == NULL || info->dlpi_name[0] == '\0') return 0;
    ++objects->count;
    if (strstr(info->dlpi_name, "/libm.so") != NULL) objects->hasLibm = 1;
    return 0;
}

static struct LoadedObjects Loaded(void) {
    struct LoadedObjects objects = {0, 0};
    dl_iterate_phdr(CountObject, &objects);
    return objects;
}

/* The library's threads run until the process ends: leave without exit
 * handlers or static destructors. */
static void End(int code) {
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

static void* Symbol(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == NULL) {
        printf("missing symbol %s\n", name);
        End(3);
    }
    return symbol;
}

#define SYMBOL(library, name) ((__typeof__(&name))Symbol(library, #name))

static atomic_int g_finalSeen;
static atomic_int g_finalPlates;
static atomic_int g_finalMeasured;

static void OnRecord(LibapiRecord* record) {
    if (record->bRoiData) {
        printf("record %d plates %d\n", record->nCode, record->nRoiCount);
    } else {
        printf("event %d\n", record->nCode);
    }
    if (record->nCode != 1012 || !record->bRoiData) return;
    int measured = 0;
    for (int i = 0; i < record->nRoiCount && i < LIBAPI_MAX_ROI_RECORDS; ++i) {
        if (record->roiRecords[i].bSuccess) ++measured;
    }
    atomic_store(&g_finalPlates, record->nRoiCount);
    atomic_store(&g_finalMeasured, measured);
    atomic_store(&g_finalSeen, 1);
}

static int Measure(void* library, double seconds, double loadStartMs) {
    const int32_t init = SYMBOL(library, LibapiInit)(1, "loader_host", OnRecord);
    printf("init = %d, %.1f ms after dlopen was called\n", init, Milliseconds() - loadStartMs);
    if (init != 0) return 4;
    const int32_t start = SYMBOL(library, LibapiStartDetection)();
    printf("start = %d\n", start);
    if (start != 0) return 4;
    const double deadline = Milliseconds() + seconds * 1000.0;
    const struct timespec poll = {0, 20 * 1000 * 1000};
    while (!atomic_load(&g_finalSeen) && Milliseconds() < deadline) nanosleep(&poll, NULL);
    if (!atomic_load(&g_finalSeen)) {
        printf("no record 1012 within %.0f s\n", seconds);
        return 5;
    }
    printf("final plates %d measured %d\n", atomic_load(&g_finalPlates), atomic_load(&g_finalMeasured));
    return 0;
}

static LibapiRecord g_record;
static LibapiBimData g_table;

#define REPORT(name, args) printf("%s = %d\n", #name, (int)SYMBOL(library, name) args)

static int CallEveryExport(void* library) {
    unsigned char image[2 * 2 * 3] = {0};
    unsigned char copy[sizeof image];
    void* message = NULL;
    REPORT(LibapiInit, (1, "loader_host", OnRecord));
    REPORT(LibapiStartDetection, ());
    REPORT(LibapiStartDetectionV2, (&g_table));
    REPORT(LibapStopDetection, ());
    REPORT(LibapiContinuetDetection, ());
    REPORT(LibapRestartConnerDetection, ());
    REPORT(LibapGetRecord, (&g_record));
    REPORT(LibapiGetHQImage, (image, 2, 2, 0));
    REPORT(LibapiCameraSendMsgWithImage,
           (image, 2, 2, 3, "PythonProcessing", "_t_PluginCameraPro"));
    REPORT(libapi_create_MsgBase, ("MsgBase", &message));
    REPORT(libapi_copy_image_to_msg, (message, 0, 0, image, 2, 2, 3));
    REPORT(libapi_copy, (copy, image, (int32_t)sizeof image));
    REPORT(libapi_delete_MsgBase, (message));
    message = NULL;
    REPORT(libapi_bind_queue, (100, "loader_host", 0));
    REPORT(libapi_push_to_queue, ("loader_host", message));
    REPORT(libapi_ubbind_queue, ("loader_host"));
    /* The queue is gone by now, so even a working library returns at once. */
    REPORT(libapi_pop_from_queue, ("loader_host", &message));
    REPORT(libapi_init_plugin, (0, NULL));
    REPORT(libapi_init_plugin_config, (NULL, NULL));
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s LIB now|lazy|global measure SECONDS | exports\n", argv[0]);
        return 2;
    }
    int flags = RTLD_NOW | RTLD_LOCAL;
    if (strcmp(argv[2], "lazy") == 0) flags = RTLD_LAZY | RTLD_LOCAL;
    if (strcmp(argv[2], "global") == 0) flags = RTLD_NOW | RTLD_GLOBAL;

    const struct LoadedObjects before = Loaded();
    printf("host libm before load: %s\n", before.hasLibm ? "yes" : "no");
    fflush(stdout);
    const double startMs = Milliseconds();
    void* library = dlopen(argv[1], flags);
    const double loadedMs = Milliseconds();
    if (library == NULL) {
        const char* why = dlerror();
        printf("dlopen failed: %s\n", why != NULL ? why : "?");
        End(3);
    }
    const struct LoadedObjects after = Loaded();
    printf("loaded in %.1f ms, shared objects %d before, %d after\n", loadedMs - startMs,
           before.count, after.count);

    int code = 2;
    if (strcmp(argv[3], "measure") == 0 && argc == 5) {
        code = Measure(library, atof(argv[4]), startMs);
    } else if (strcmp(argv[3], "exports") == 0) {
        code = CallEveryExport(library);
    } else {
        printf("unknown action %s\n", argv[3]);
    }
    printf("interposed calls %d\n", atomic_load(&g_interposed));
    End(code);
    return code;
}

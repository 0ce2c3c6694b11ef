/* The library a host loads. It needs nothing but the C runtime, and while it
 * is being loaded it loads the implementation from its own folder and hands
 * every export on to it.
 *
 * Why: the implementation's dependencies (Open3D brings VTK) include libraries
 * that call libm's IFUNC functions without declaring libm. Loaded by a host
 * without libm and with immediate binding (RTLD_NOW, LD_BIND_NOW, -z now),
 * the loader relocates them before libm and the process dies inside dlopen.
 * This front depends on libm itself, so libm is loaded and relocated before
 * the implementation is opened. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Libapi.h"

/* What each export returns while the implementation is missing: the code it
 * gives for "not initialised" or "not done"; never success. */
#define LIBAPI_FORWARDED(X)                                                                       \
    X(LibapiStartDetection, -999, (void), ())                                                     \
    X(LibapiStartDetectionV2, -999, (const LibapiBimData* table), (table))                        \
    X(LibapStopDetection, -999, (void), ())                                                       \
    X(LibapiContinuetDetection, -999, (void), ())                                                 \
    X(LibapRestartConnerDetection, -999, (void), ())                                              \
    X(LibapGetRecord, -1, (LibapiRecord* record), (record))                                       \
    X(LibapiGetHQImage, -997, (void* dst, int32_t width, int32_t height, int32_t unused),         \
      (dst, width, height, unused))                                                               \
    X(LibapiCameraSendMsgWithImage, -1,                                                           \
      (const void* data, int32_t width, int32_t height, int32_t channels, const char* command,    \
       const char* queueName),                                                                    \
      (data, width, height, channels, command, queueName))                                        \
    X(libapi_create_MsgBase, -1, (const char* msgType, void** ppMsg), (msgType, ppMsg))           \
    X(libapi_delete_MsgBase, -1, (void* pMsg), (pMsg))                                            \
    X(libapi_copy_image_to_msg, -1,                                                               \
      (void* pMsg, int32_t pos, int32_t reserved, const void* data, int32_t width,                \
       int32_t height, int32_t channels),                                                         \
      (pMsg, pos, reserved, data, width, height, channels))                                       \
    X(libapi_copy, -1, (void* dst, const void* src, int32_t length), (dst, src, length))          \
    X(libapi_bind_queue, -1, (int32_t id, const char* name, int32_t unused), (id, name, unused))  \
    X(libapi_ubbind_queue, -1, (const char* name), (name))                                        \
    X(libapi_push_to_queue, -1, (const char* name, void* pMsg), (name, pMsg))                     \
    X(libapi_pop_from_queue, -1, (const char* name, void** ppMsg), (name, ppMsg))                 \
    X(libapi_init_plugin, -1, (int32_t value, void* ptr), (value, ptr))                           \
    X(libapi_init_plugin_config, -1, (void* first, void* second), (first, second))

/* LibapiInit's code for a library that cannot load what it needs. */
#define LIBAPI_NOT_LOADED (-996)

#define DECLARE_POINTER(name, fail, params, args) int32_t(*name) params;
#define LOOK_UP(name, fail, params, args)                                            \
    if (ok) {                                                                        \
        found.name = (int32_t(*) params)dlsym(handle, #name);                        \
        if (found.name == NULL) {                                                    \
            snprintf(g_loadError, sizeof g_loadError, "%s has no %s", path, #name); \
            ok = 0;                                                                  \
        }                                                                            \
    }
#define DEFINE_EXPORT(name, fail, params, args) \
    int32_t name params { return g_impl.name != NULL ? g_impl.name args : (fail); }

struct Implementation {
    int32_t (*LibapiInit)(int32_t id, const char* name, LibapiCallback callback);
    LIBAPI_FORWARDED(DECLARE_POINTER)
};

/* Filled once while this library is loaded, before any export can be called;
 * read only afterwards. All null when the implementation could not be loaded. */
static struct Implementation g_impl;
static char g_loadError[PATH_MAX + 256];

/* The folder of the file this library was loaded from, with its trailing
 * slash. The loader gives the name it opened, which may be a symbolic link
 * in another folder (an installed library usually is); the implementation
 * lies beside the file the links lead to, so every link is followed.
 * Relative names resolve against the working directory of the dlopen that
 * is running now, as the loader's did. Never a bare name: that would let
 * the search path choose the implementation. */
static int OwnFolder(char* folder, size_t size) {
    Dl_info info;
    if (dladdr((const void*)&OwnFolder, &info) == 0 || info.dli_fname == NULL) return 0;
    if (strchr(info.dli_fname, '/') == NULL) return 0;
    char real[PATH_MAX];
    if (realpath(info.dli_fname, real) == NULL) return 0;
    const char* slash = strrchr(real, '/');
    if (slash == NULL) return 0;
    const size_t length = (size_t)(slash - real) + 1;
    if (length >= size) return 0;
    memcpy(folder, real, length);
    folder[length] = '\0';
    return 1;
}

/* LIBAPI_IMPLEMENTATION, the implementation's file name, comes from the build. */
__attribute__((constructor)) static void LoadImplementation(void) {
    char path[PATH_MAX];
    if (!OwnFolder(path, sizeof path)) {
        snprintf(g_loadError, sizeof g_loadError, "cannot tell the folder of the loaded library");
        return;
    }
    const size_t used = strlen(path);
    if (used + sizeof LIBAPI_IMPLEMENTATION > sizeof path) {
        snprintf(g_loadError, sizeof g_loadError, "folder name too long: %s", path);
        return;
    }
    memcpy(path + used, LIBAPI_IMPLEMENTATION, sizeof LIBAPI_IMPLEMENTATION);

    /* Never closed: its threads run until the process ends. */
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        const char* why = dlerror();
        snprintf(g_loadError, sizeof g_loadError, "%s", why != NULL ? why : path);
        return;
    }
    /* All or nothing: a half-bound implementation would mix failure codes
     * with real calls. */
    struct Implementation found = {0};
    int ok = 1;
    LOOK_UP(LibapiInit, 0, (int32_t id, const char* name, LibapiCallback callback), ())
    LIBAPI_FORWARDED(LOOK_UP)
    if (ok) g_impl = found;
}

int32_t LibapiInit(int32_t id, const char* name, LibapiCallback callback) {
    if (g_impl.LibapiInit == NULL) {
        fprintf(stderr, "LibapiInit: implementation not loaded: %s\n", g_loadError);
        return LIBAPI_NOT_LOADED;
    }
    return g_impl.LibapiInit(id, name, callback);
}

LIBAPI_FORWARDED(DEFINE_EXPORT)

#pragma once
// Keeps exceptions from crossing the exported C interface: one line on
// standard error, and the export's failure value instead.

#include <cstdint>
#include <cstdio>
#include <exception>

template <typename F>
int32_t Guarded(const char* name, int32_t onException, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown exception\n", name);
    }
    return onException;
}

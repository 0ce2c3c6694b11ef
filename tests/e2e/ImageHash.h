#pragma once
// One hash of image bytes for the host program and the test that checks its
// output, so the two can only agree on the same pixels.

#include <cstddef>
#include <cstdint>

inline uint64_t Fnv1a(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    return h;
}

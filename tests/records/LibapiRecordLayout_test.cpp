// The host-visible layouts as a C host sees them, read back by byte offset.
#include "Libapi.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

extern "C" {
size_t layout_probe_sizes(int which);
void layout_probe_fill_record(LibapiRecord* r);
void layout_probe_fill_bim(LibapiBimData* t);
}

namespace {

template <class T>
T ReadAt(const void* base, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof(T));
    return value;
}

TEST(LibapiRecordLayout, SizesAgreeBetweenCAndCpp)
{
    EXPECT_EQ(layout_probe_sizes(0), 75792u);
    EXPECT_EQ(layout_probe_sizes(1), 584u);
    EXPECT_EQ(layout_probe_sizes(2), 8836u);
    EXPECT_EQ(layout_probe_sizes(3), 276u);
    EXPECT_EQ(sizeof(LibapiRecord), layout_probe_sizes(0));
    EXPECT_EQ(sizeof(LibapiRoiRecord), layout_probe_sizes(1));
    EXPECT_EQ(sizeof(LibapiBimData), layout_probe_sizes(2));
    EXPECT_EQ(sizeof(LibapiBimItem), layout_probe_sizes(3));
}

TEST(LibapiRecordLayout, FieldsFilledInCSitAtTheirOffsets)
{
    auto r = std::make_unique<LibapiRecord>();
    layout_probe_fill_record(r.get());
    const unsigned char* base = reinterpret_cast<const unsigned char*>(r.get());
    EXPECT_EQ(ReadAt<int32_t>(base, 0), -1983);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + 4), "text");
    EXPECT_EQ(ReadAt<uint8_t>(base, 260), 1);
    EXPECT_EQ(ReadAt<int32_t>(base, 1036), 2);

    const unsigned char* e = base + 1040 + 127 * 584;
    EXPECT_STREQ(reinterpret_cast<const char*>(e + 8), "name");
    EXPECT_EQ(ReadAt<uint8_t>(e, 264), 1);
    const struct {
        const char* field;
        size_t offset;
        int count;
        float base;
    } floats[] = {
        {"fBox", 276, 8, 100.f},       {"fConners", 308, 8, 200.f},   {"fConners3D", 340, 12, 300.f},
        {"fMatValues", 432, 9, 400.f}, {"fMidPoints", 468, 8, 500.f}, {"fMidPoints3D", 500, 12, 600.f},
        {"fCenter", 548, 2, 700.f},    {"fCenter3D", 556, 3, 800.f},  {"fEdgeLengths", 568, 4, 900.f},
    };
    for (const auto& f : floats)
        for (int k = 0; k < f.count; ++k)
            EXPECT_EQ(ReadAt<float>(e, f.offset + 4 * k), f.base + k) << f.field << "[" << k << "]";
    EXPECT_EQ(e + 584, base + sizeof(LibapiRecord)) << "the last entry ends the record";
}

TEST(LibapiRecordLayout, BimFieldsFilledInCSitAtTheirOffsets)
{
    LibapiBimData t;
    layout_probe_fill_bim(&t);
    EXPECT_EQ(ReadAt<int32_t>(&t, 0), 7);
    const unsigned char* item = reinterpret_cast<const unsigned char*>(&t) + 4 + 31 * 276;
    EXPECT_EQ(ReadAt<int32_t>(item, 0), 11);
    EXPECT_STREQ(reinterpret_cast<const char*>(item + 4), "bim");
    EXPECT_EQ(ReadAt<float>(item, 260), 1.f);
    EXPECT_EQ(ReadAt<float>(item, 264), 2.f);
    EXPECT_EQ(ReadAt<float>(item, 268), 3.f);
    EXPECT_EQ(ReadAt<float>(item, 272), 4.f);
    EXPECT_EQ(item + 276, reinterpret_cast<const unsigned char*>(&t) + sizeof(t));
}

}  // namespace

#pragma once
// Small helpers shared by the lidar tests.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "algorithm/LidarHelper.h"
#include "utils/Config.h"

// The settings object is created non-const and read-only for the library;
// the tests set the values a case needs before the code under test runs.
inline Config& MutableConfig()
{
    return const_cast<Config&>(*Config::Get());
}

// Puts the hand-over state back to its load-time values.
inline void ResetLidarHandOver()
{
    std::memset(static_cast<void*>(LidarPointBuffer), 0, sizeof(LidarPointBuffer));
    std::memset(static_cast<void*>(LidarTagBuffer), 0, sizeof(LidarTagBuffer));
    LidarDataReady.store(0);
    LidarDataTaken.store(0);
    LidarInited = 0;
    LidarInitArg = nullptr;
}

inline void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadFileHead(const std::string& path, size_t bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::string s(bytes, '\0');
    in.read(&s[0], static_cast<std::streamsize>(bytes));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

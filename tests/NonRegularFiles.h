#pragma once
// The inputs that once blocked a reader for ever or fed it without end, each
// made at a path: a FIFO, the two endless devices, a directory and a regular
// file one byte over its kind's bound. `reason` is what the bounded reader says.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

struct NonRegularFile {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string reason;
};

// `content` goes at the start of the oversize file, so that only its size is wrong.
inline std::vector<NonRegularFile> NonRegularFiles(size_t maxBytes, const std::string& content) {
    const std::string over = std::to_string(maxBytes + 1);
    return {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file (FIFO)"},
        {"/dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "not a regular file (character device)"},
        {"/dev/urandom", [](const std::string& p) { std::filesystem::create_symlink("/dev/urandom", p); },
         "not a regular file (character device)"},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); },
         "not a regular file (directory)"},
        {"oversize",
         [maxBytes, content](const std::string& p) {
             std::ofstream(p) << content;
             ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(maxBytes) + 1), 0);
         },
         "larger than " + std::to_string(maxBytes) + " bytes (" + over + ")"},
    };
}

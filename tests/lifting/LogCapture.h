#pragma once
// Collects what the process-wide logger writes between Begin and End.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "utils/Log.h"

namespace lifting_test {

class LogCapture {
public:
    explicit LogCapture(const std::string& tag) : m_tag(tag)
    {
        std::filesystem::create_directories("log");
        for (const auto& e : std::filesystem::directory_iterator("log"))
            if (e.path().filename().string().rfind("log_" + m_tag + "_", 0) == 0)
                std::filesystem::remove(e.path());
        Log::Get()->Open(2, m_tag.c_str());
    }

    // Stops the worker, waits until it has written everything, returns the text.
    std::string End()
    {
        Log::Get()->Stop();
        Log::Get()->Open(0, nullptr);
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator("log")) {
            if (e.path().filename().string().rfind("log_" + m_tag + "_", 0) != 0)
                continue;
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            text += ss.str();
        }
        return text;
    }

private:
    std::string m_tag;
};

}  // namespace lifting_test

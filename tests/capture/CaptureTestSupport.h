#pragma once
// Helpers shared by the capture, detection and ROI tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/Config.h"
#include "utils/Log.h"

namespace capture_test {

// The settings object is created non-const and only read by the library;
// a test sets what its case needs before the code under test runs.
inline Config& MutableConfig()
{
    return const_cast<Config&>(*Config::Get());
}

inline void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

inline size_t CountOccurrences(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// Collects what the process-wide logger writes between construction and End.
class LogCapture {
public:
    explicit LogCapture(const std::string& tag) : m_tag(tag)
    {
        std::filesystem::create_directories("log");
        RemoveFiles();
        Log::Get()->Open(2, m_tag.c_str());
    }

    ~LogCapture()
    {
        if (!m_ended) End();
    }

    // Lets the worker write every queued line, closes the log, returns the text.
    std::string End()
    {
        m_ended = true;
        Log::Get()->Stop();
        Log::Get()->Open(0, nullptr);
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator("log"))
            if (Matches(e.path())) text += ReadTextFile(e.path().string());
        RemoveFiles();
        return text;
    }

private:
    bool Matches(const std::filesystem::path& p) const
    {
        return p.filename().string().rfind("log_" + m_tag + "_", 0) == 0;
    }

    void RemoveFiles() const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator("log"))
            if (Matches(e.path())) found.push_back(e.path());
        for (const auto& p : found) std::filesystem::remove(p);
    }

    std::string m_tag;
    bool m_ended = false;
};

}  // namespace capture_test

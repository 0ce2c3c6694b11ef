#include "tools/MeasureOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace measure {
namespace {

std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

// A stream on a close-on-exec copy of fd, line-buffered so that every event
// reaches the screen as it arrives.
std::FILE* CopyOf(int fd, std::string& error) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        error = Why("cannot copy descriptor " + std::to_string(fd));
        return nullptr;
    }
    std::FILE* stream = fdopen(copy, "w");
    if (stream == nullptr) {
        error = Why("cannot open a stream on descriptor " + std::to_string(fd));
        close(copy);
        return nullptr;
    }
    setvbuf(stream, nullptr, _IOLBF, 0);
    return stream;
}

}  // namespace

std::string LibraryOutputName(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &local);
    return std::string("log/library_") + stamp + ".txt";
}

bool MoveLibraryOutput(const std::string& path, Screen& screen, std::string& error) {
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    if (!folder.empty() && mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = Why("cannot make " + folder);
        return false;
    }
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (file < 0) {
        error = Why("cannot open " + path);
        return false;
    }
    Screen moved;
    moved.out = CopyOf(STDOUT_FILENO, error);
    moved.err = moved.out != nullptr ? CopyOf(STDERR_FILENO, error) : nullptr;
    if (moved.err == nullptr) {
        if (moved.out != nullptr) std::fclose(moved.out);
        close(file);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (dup2(file, STDOUT_FILENO) < 0 || dup2(file, STDERR_FILENO) < 0) {
        error = Why("cannot redirect to " + path);
        // Put back what was already moved.
        dup2(fileno(moved.out), STDOUT_FILENO);
        std::fclose(moved.out);
        std::fclose(moved.err);
        close(file);
        return false;
    }
    close(file);
    // A file makes stdout fully buffered; whole lines keep the file readable
    // up to the moment the process ends, however it ends.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    screen = moved;
    return true;
}

std::vector<std::string> ReadLibraryOutput(const std::string& path, size_t maxBytes) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size <= 0) return lines;
    const bool whole = static_cast<size_t>(size) <= maxBytes;
    std::string text(whole ? static_cast<size_t>(size) : maxBytes, '\0');
    in.seekg(0);
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    // What follows the last line end is whole only when the file ends there.
    if (begin < text.size() && whole) lines.push_back(text.substr(begin));
    return lines;
}

}  // namespace measure

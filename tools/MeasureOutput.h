// Where the output of one measure run goes. The library writes raw numbers
// and timings to standard output and error from several threads; measure
// moves those two descriptors into a file before it loads the library, so
// that its own events and table stay readable on the terminal.
#ifndef MEASURE_OUTPUT_H
#define MEASURE_OUTPUT_H

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace measure {

// The reasons a failed run is explained by come early in its output: a
// failed run writes a few kB, a whole run at the camera's size far less than this.
constexpr size_t kLibraryOutputReadBytes = size_t{8} << 20;

// measure's own output: the terminal (or whatever the caller attached) the
// program was started with, whether or not the library's output was moved.
struct Screen {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// "log/library_<date>_<time>.txt", relative to the scene folder, stamped
// with the local time.
std::string LibraryOutputName(std::time_t now);

// Points descriptors 1 and 2 at the file (appending; its folder is made when
// missing) and hands back streams on copies of the original descriptors. On
// failure nothing has changed and error says why.
bool MoveLibraryOutput(const std::string& path, Screen& screen, std::string& error);

// The lines of the library's output file, at most the first maxBytes of it
// (a line cut there is dropped); none when it cannot be read.
std::vector<std::string> ReadLibraryOutput(const std::string& path, size_t maxBytes = kLibraryOutputReadBytes);

}  // namespace measure

#endif

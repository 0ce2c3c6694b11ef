// Where the output of one measure run goes. The library writes raw numbers
// and timings to standard output and error from several threads; measure
// moves those two descriptors into a file before it loads the library, so
// that its own events and table stay readable on the terminal.
#ifndef MEASURE_OUTPUT_H
#define MEASURE_OUTPUT_H

#include <cstdio>
#include <ctime>
#include <string>

namespace measure {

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

}  // namespace measure

#endif

#include "utils/Timing.h"

#include <cstdio>
#include <sstream>

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PrintTiming(const std::string& what, std::chrono::steady_clock::time_point start) {
    std::ostringstream line;
    line << what << " time is : " << SecondsSince(start) << '\n';
    std::fputs(line.str().c_str(), stdout);
    std::fflush(stdout);
}

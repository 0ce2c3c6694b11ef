#pragma once
// Progress timing lines on standard output: "<what> time is : <seconds>\n",
// the seconds since start on a steady clock as a double. Each line is written
// in one piece, so lines of concurrent threads never interleave.

#include <chrono>
#include <string>

double SecondsSince(std::chrono::steady_clock::time_point start);
void PrintTiming(const std::string& what, std::chrono::steady_clock::time_point start);

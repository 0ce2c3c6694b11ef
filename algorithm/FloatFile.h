#pragma once
// The number files that stand in for devices ("./roi_conners.txt",
// "./conners.txt"): floats separated by any white space.

#include <string>
#include <vector>

// Appends the file's numbers up to the first text that is not one. False,
// with "无法打开文件进行读取。" on standard error, when it cannot be opened or
// is not a regular file within the bound of number files (a log line names
// the file and the reason).
bool ReadFloatFile(const std::string& path, std::vector<float>& values);

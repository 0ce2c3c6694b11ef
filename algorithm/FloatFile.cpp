#include "algorithm/FloatFile.h"

#include <fstream>
#include <iostream>

bool ReadFloatFile(const std::string& path, std::vector<float>& values) {
    std::ifstream file(path);
    if (!file.is_open()) {
        std::cerr << "无法打开文件进行读取。\n";
        return false;
    }
    float value = 0.0f;
    while (file >> value) values.push_back(value);
    return true;
}

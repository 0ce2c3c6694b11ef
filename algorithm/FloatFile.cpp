/*
 * Reads a size-bounded file into memory first and then parses it as floats, so a refused or
 * unopenable file leaves values as it was.
 */
#include "algorithm/FloatFile.h"

#include <iostream>
#include <locale>
#include <sstream>

#include "utils/BoundedFile.h"
#include "utils/Log.h"

bool ReadFloatFile(const std::string& path, std::vector<float>& values) {
    std::string bytes;
    std::string reason;
    const FileCheck check = ReadBoundedFile(path, kNumberFileMaxBytes, bytes, &reason);
    if (check != FileCheck::kOk) {
        std::cerr << "无法打开文件进行读取。\n";
        if (check == FileCheck::kRefused)
            LOG_PRINT(2, "ReadFloatFile", "%s not read: %s", path.c_str(), reason.c_str());
        return false;
    }
    std::istringstream file(bytes);
    // A host's global locale must not change how "1.5" or "1,234" reads.
    file.imbue(std::locale::classic());
    float value = 0.0f;
    while (file >> value) values.push_back(value);
    // Stopping early still counts as success: "1.5 2 x 3" appends 1.5 and 2, and an empty file
    // appends nothing.
    return true;
}

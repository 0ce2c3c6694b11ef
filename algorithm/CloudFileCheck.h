#pragma once
// Whether a point-cloud file can hold the points its header declares, checked
// on the file's bytes before Open3D reads it: Open3D throws on a PLY that
// declares more points than memory holds and reads a PCD whose data ends early
// as a success, its missing points left as garbage.

#include <string>

enum class CloudFit {
    kFits,        // the data holds what the header declares (or the format declares no count)
    kNoPoints,    // a well-formed PLY whose vertex element is declared with 0 vertices
    kImpossible,  // malformed header, a count the size cannot hold, or data that ends early
};

struct CloudFitResult {
    CloudFit fit = CloudFit::kFits;
    std::string reason;  // for kImpossible
};

// format: the lower-case file extension without the dot ("ply", "pcd"); other
// formats carry no declared count and are left to their reader.
CloudFitResult CheckCloudFileData(const std::string& format, const std::string& bytes);

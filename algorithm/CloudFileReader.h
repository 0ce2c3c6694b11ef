#pragma once
// The points of a point-cloud file, parsed from the file's bytes in one pass
// that also checks them: the points are what was checked, and a header that
// declares more than its data holds is refused before anything is sized by it.
//
// Formats, chosen by the lower-case extension without the dot:
//   "ply"  text, binary little and big endian: the x, y and z of the vertex
//          element, every other element and property read past;
//   "pcd"  ascii, binary and binary_compressed: the fields x, y and z;
//   "xyz"  a point a line of three numbers, "xyzn" and "xyzrgb" of six: lines
//          that do not begin with them are skipped, the format has no header;
//   "pts"  a count, then a point a line (x y z first).
// Points with a NaN or infinite coordinate are dropped, the others kept in
// file order as doubles.

#include <string>
#include <vector>

#include <Eigen/Core>

// True with the points; false with why the bytes are no cloud of that format
// (a header it cannot read, a count the data cannot hold, a value that is not
// a number of its type), and no points.
bool ReadCloudFileData(const std::string& format, const std::string& bytes,
                       std::vector<Eigen::Vector3d>& points, std::string& reason);

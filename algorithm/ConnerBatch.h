#pragma once
// Runs the plate corner finder over stored captures without the pipeline.
//
// "./path.txt" lists one capture folder per line (backslashes become
// slashes; a trailing CR is dropped; empty lines are skipped). Each folder
// holds "output.jpg" and "roi_conners.txt" with eight integers per box
// (top-left x, y, top-right x, y, bottom-right x, y, bottom-left x, y).
// Progress goes to standard output: "<n> : <folder>" per folder, then
// "<searched> <g_connersFoundCount>" after every search and once at the end.

#include <string>

// 0 when the list file was read; -1 when it cannot be opened.
int RunCornerBatch();

// True when the file opens for reading and is a regular file.
bool FileExists(const std::string& path);

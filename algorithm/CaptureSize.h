#pragma once
// An image file's size as its header states it, read without decoding: the
// capture checks it before any pixel is made, and LibapiInit asks whether a
// capture will fill a buffer of the camera's size, so that buffer is made
// ahead only when it will be used (made for an image of another size it would
// only raise the peak memory).

#include <string>

// Rows and columns an image file's header states, read without decoding:
// baseline or progressive JPEG and PNG. False for anything else, or a header
// cut off or malformed.
bool ReadImageFileSize(const std::string& bytes, int& rows, int& cols);

// True with the camera, or with the file of the settings when its header
// states the camera's frame size.
bool CaptureFillsCameraFrame() noexcept;

#pragma once
// Whether a capture will fill a buffer of the camera's size, known before the
// first run so that buffer is made ahead only when it will be used (made for
// an image of another size it would only raise the peak memory). Used for
// buffers only, never for a measurement: a wrong answer costs time or memory
// on the first run, not a result.

#include <string>

// Rows and columns an image file's header states, read without decoding:
// baseline or progressive JPEG and PNG. False for anything else, or a header
// cut off or malformed.
bool ReadImageFileSize(const std::string& bytes, int& rows, int& cols);

// True with the camera, or with the file of the settings when its header
// states the camera's frame size.
bool CaptureFillsCameraFrame() noexcept;

#include "algorithm/CaptureSize.h"

#include <cstddef>
#include <cstdint>
#include <exception>

#include "algorithm/CameraHelper.h"
#include "utils/BoundedFile.h"
#include "utils/Config.h"
#include "utils/Log.h"

namespace {

// Where the size is read from: the file's start, as far as JPEG and PNG
// headers reach in practice (a JFIF and a full 64 KiB EXIF segment before the
// frame header). Kept below glibc's 128 KiB mmap threshold: reading the whole
// file here raised the peak memory of a later run by a few MiB.
constexpr size_t kHeaderBytes = size_t{96} << 10;

uint32_t BigEndian(const std::string& b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t k = 0; k < n; ++k)
        v = (v << 8) | static_cast<unsigned char>(b[at + k]);
    return v;
}

bool ReadPngSize(const std::string& b, int& rows, int& cols)
{
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (b.size() < 24 || b.compare(0, 8, kSignature, 8) != 0 || b.compare(12, 4, "IHDR") != 0)
        return false;
    const uint32_t w = BigEndian(b, 16, 4);
    const uint32_t h = BigEndian(b, 20, 4);
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu)
        return false;
    cols = static_cast<int>(w);
    rows = static_cast<int>(h);
    return true;
}

// A start-of-frame marker: C0..CF except DHT (C4), JPG (C8) and DAC (CC).
bool IsStartOfFrame(unsigned char m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool ReadJpegSize(const std::string& b, int& rows, int& cols)
{
    const auto at = [&](size_t k) { return static_cast<unsigned char>(b[k]); };
    if (b.size() < 4 || at(0) != 0xFF || at(1) != 0xD8)
        return false;
    size_t k = 2;
    while (k + 4 <= b.size()) {
        if (at(k) != 0xFF)
            return false;
        const unsigned char marker = at(k + 1);
        if (marker == 0xFF) {  // fill byte
            ++k;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            k += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)  // end of image, or scan data before any frame
            return false;
        const size_t length = BigEndian(b, k + 2, 2);
        if (length < 2)
            return false;
        if (IsStartOfFrame(marker)) {
            if (length < 7 || k + 9 > b.size())
                return false;
            const int h = static_cast<int>(BigEndian(b, k + 5, 2));
            const int w = static_cast<int>(BigEndian(b, k + 7, 2));
            if (h == 0 || w == 0)  // a height of 0 is given later, in a DNL marker
                return false;
            rows = h;
            cols = w;
            return true;
        }
        k += 2 + length;
    }
    return false;
}

}  // namespace

bool ReadImageFileSize(const std::string& bytes, int& rows, int& cols)
{
    return ReadPngSize(bytes, rows, cols) || ReadJpegSize(bytes, rows, cols);
}

bool CaptureFillsCameraFrame() noexcept
{
    try {
        const Config& cfg = *Config::Get();
        if (cfg.camera_cap_fake != "true")
            return true;
        BoundedFile file(cfg.fake_image_fpath, kImageFileMaxBytes);
        std::string bytes;
        if (!file.ReadPrefix(kHeaderBytes, bytes))
            return false;
        int rows = 0;
        int cols = 0;
        return ReadImageFileSize(bytes, rows, cols) && rows == kCameraFrameRows && cols == kCameraFrameCols;
    } catch (const std::exception& e) {
        LOG_PRINT(2, "CaptureFillsCameraFrame", "%s", e.what());
        return false;
    }
}

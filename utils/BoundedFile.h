#pragma once
// The one way the library opens a file it takes as input. Only a regular file
// is accepted, and only up to a size bound fitting its kind: a FIFO, a device
// (/dev/zero, /dev/urandom), a directory or an oversize file is refused the
// way a missing or unreadable file is, at once and without blocking.
//
// Usage:
//     std::string bytes, reason;
//     if (ReadBoundedFile(path, kNumberFileMaxBytes, bytes, &reason) != FileCheck::kOk) ...
// or, for the start of a file only (a header):
//     BoundedFile file(path, kImageFileMaxBytes);
//     if (file.ReadPrefix(64, header)) ...   // the checked inode, whatever the name now is

#include <cstddef>
#include <string>

// Size bounds per kind of input. Each is far above what a real input of its
// kind holds and far below what would exhaust the memory of the host.
constexpr size_t kConfigFileMaxBytes = size_t{4} << 20;     // config.ini: a few KiB in use
constexpr size_t kNumberFileMaxBytes = size_t{1} << 20;     // exposure, box and corner files: <= 128 boxes
constexpr size_t kListFileMaxBytes = size_t{16} << 20;      // the batch driver's folder list
constexpr size_t kImageFileMaxBytes = size_t{256} << 20;    // 7000 x 9344 x 3 bytes even uncompressed (196 MB)
constexpr size_t kModelFileMaxBytes = size_t{512} << 20;    // the full U2Net is 176 MB
constexpr size_t kCloudFileMaxBytes = size_t{1} << 30;      // 600,000 points are 15 MB binary, ~40 MB text

enum class FileCheck {
    kOk,
    kNotOpened,  // missing or not permitted: the caller's usual missing-file path
    kRefused,    // opened, but not a regular file within the bound, or unreadable: see the reason
};

class BoundedFile {
public:
    BoundedFile(const std::string& path, size_t maxBytes);
    ~BoundedFile();
    BoundedFile(const BoundedFile&) = delete;
    BoundedFile& operator=(const BoundedFile&) = delete;

    FileCheck check() const { return m_check; }
    bool ok() const { return m_check == FileCheck::kOk; }
    // Why the file was refused, e.g. "not a regular file (FIFO)".
    const std::string& reason() const { return m_reason; }
    size_t size() const { return m_size; }

    // The whole content from the start; false (with the reason) when it cannot
    // be read or grew since it was opened (a shrunk file gives what it holds).
    bool ReadAll(std::string& bytes);
    // At most maxBytes from the start (a header), read from the checked file
    // itself, whatever its name now leads to; false (with the reason) when it
    // cannot be read.
    bool ReadPrefix(size_t maxBytes, std::string& bytes);

private:
    void Refuse(std::string reason);
    // Up to maxBytes from the start, fewer where the file ends first.
    bool ReadFromStart(size_t maxBytes, std::string& bytes);

    int m_fd = -1;
    size_t m_maxBytes = 0;
    size_t m_size = 0;
    FileCheck m_check = FileCheck::kRefused;
    std::string m_reason;
};

// BoundedFile plus ReadAll; the reason of a refusal goes to *reason when given.
FileCheck ReadBoundedFile(const std::string& path, size_t maxBytes, std::string& bytes,
                          std::string* reason = nullptr);

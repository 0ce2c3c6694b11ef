/*
 * Opens an input file once, checks it and reads from the same descriptor. The constructor leaves
 * either kOk with an open descriptor and a known size, or another state with a reason. A failed
 * read ends in Refuse, after which further reads return false with empty output.
 */
#include "utils/BoundedFile.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

const char* FileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "directory";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISCHR(mode)) return "character device";
    if (S_ISBLK(mode)) return "block device";
    if (S_ISSOCK(mode)) return "socket";
    return "special file";
}

}  // namespace

BoundedFile::BoundedFile(const std::string& path, size_t maxBytes) : m_maxBytes(maxBytes) {
    if (path.empty()) {
        m_check = FileCheck::kNotOpened;
        m_reason = "no path";
        return;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
        const int err = errno;
        // These errors count as a missing file; others, such as too many open files, count as a
        // refusal.
        const bool absent = err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM;
        m_check = absent ? FileCheck::kNotOpened : FileCheck::kRefused;
        m_reason = std::string("cannot open: ") + std::strerror(err);
        return;
    }
    // The open descriptor is what is checked, so a rename in between changes nothing.
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        Refuse(std::string("cannot stat: ") + std::strerror(errno));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        Refuse(std::string("not a regular file (") + FileKind(st.st_mode) + ")");
        return;
    }
    // The sign is tested first, as a negative size would turn huge in the cast. A file of exactly
    // m_maxBytes passes.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > m_maxBytes) {
        Refuse("larger than " + std::to_string(m_maxBytes) + " bytes (" + std::to_string(st.st_size) + ")");
        return;
    }
    m_size = static_cast<size_t>(st.st_size);
    m_check = FileCheck::kOk;
}

BoundedFile::~BoundedFile() {
    if (m_fd >= 0) ::close(m_fd);
}

void BoundedFile::Refuse(std::string reason) {
    m_check = FileCheck::kRefused;
    m_reason = std::move(reason);
    if (m_fd >= 0) ::close(m_fd);
    // Keeps the destructor from closing the number again, which may by then belong to another
    // file.
    m_fd = -1;
}

bool BoundedFile::ReadFromStart(size_t maxBytes, std::string& bytes) {
    bytes.clear();
    if (!ok()) return false;
    bytes.resize(maxBytes);
    size_t got = 0;
    while (got < bytes.size()) {
        // pread takes its own offset and leaves the file position alone, so a header read does not
        // shift a later full read. Short reads continue at got.
        const ssize_t n = ::pread(m_fd, &bytes[got], bytes.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            Refuse(std::string("read failed: ") + std::strerror(errno));
            bytes.clear();
            return false;
        }
        if (n == 0) break;  // the end, sooner if the file shrank
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return true;
}

bool BoundedFile::ReadAll(std::string& bytes) {
    // One byte past the size shows a file that grew since the check; one
    // that shrank is read as what it now holds.
    if (!ReadFromStart(m_size + 1, bytes)) return false;
    // With a size of 100, 101 bytes are requested: getting 101 means growth, 100 or 80 is
    // accepted.
    if (bytes.size() > m_size) {
        Refuse("grew beyond its size of " + std::to_string(m_size) + " bytes while read");
        bytes.clear();
        return false;
    }
    return true;
}

bool BoundedFile::ReadPrefix(size_t maxBytes, std::string& bytes) {
    // Capped at the checked size, so bytes appended since are left out without a refusal.
    return ReadFromStart(std::min(maxBytes, m_size), bytes);
}

FileCheck ReadBoundedFile(const std::string& path, size_t maxBytes, std::string& bytes, std::string* reason) {
    BoundedFile file(path, maxBytes);
    if (file.ok()) file.ReadAll(bytes);
    // Asked again because ReadAll can turn kOk into kRefused. Clearing also removes what the
    // caller's string held before a failed open.
    if (!file.ok()) {
        bytes.clear();
        if (reason != nullptr) *reason = file.reason();
    }
    return file.check();
}

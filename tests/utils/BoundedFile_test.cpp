// Opening an input file: only a regular file within its bound is taken, the
// rest is refused at once, and the checked inode is what is read.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "../TempDir.h"
#include "utils/BoundedFile.h"

namespace {

namespace fs = std::filesystem;

// Truncates an existing file in place rather than replacing it, so a descriptor already open on it
// sees the new bytes. The stream closes on return, so the bytes are written out before the
// caller's next step.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Grows the same inode, so a BoundedFile that has already checked the path meets the extra bytes
// when it reads.
void AppendFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

// Opens the name afresh on each call, which makes it the independent view of what the path leads
// to now, as against what a BoundedFile holds open. A path that cannot be opened gives an empty
// string.
std::string ReadByName(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of the given size whose bytes take no room on disk.
void MakeSparse(const fs::path& path, size_t size)
{
    // truncate() needs an existing file. Starting from zero bytes also leaves the whole length a
    // hole when a path is used again.
    WriteFile(path, "");
    // A fatal assertion returns only from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(size))) << path;
}

// If the check still waits on the FIFO after a long while, opens its writing
// end so that a blocking open fails the test instead of hanging it.
class FifoUnblocker {
public:
    explicit FifoUnblocker(std::string path)
        : thread_([this, path] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The predicate is tested before sleeping, so a Finish() that comes before the
              // thread gets here still ends it at once. False means the 30 seconds passed with
              // done_ unset.
              if (cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; }))
                  return;
              fired_ = true;
              // With O_NONBLOCK this open fails at once if no reader is waiting, so the helper
              // cannot hang itself. If a reader is blocked in its open, the open succeeds and
              // releases it.
              const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0)
                  ::close(fd);
          })
    {
    }
    // True when the check had blocked.
    bool Finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, so the change cannot fall between the waiter's predicate test
            // and its sleep, where the notification would be lost.
            done_ = true;
        }
        cv_.notify_one();
        // Joining first orders the thread's write to fired_ before the read below.
        thread_.join();
        return fired_;
    }
    ~FifoUnblocker()
    {
        // Covers a test that leaves its scope before calling Finish(): destroying a joinable
        // std::thread would terminate the program. After Finish() the thread is no longer joinable
        // and nothing is left to do.
        if (thread_.joinable())
            Finish();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    // Declared last so that it is initialised last: the thread starts in the constructor and uses
    // the mutex, the condition variable and both flags straight away.
    std::thread thread_;
};

TEST(BoundedFile, RegularFilesWithinTheBoundAreReadWhole)
{
    TempDir tmp("bounded_regular");
    ASSERT_FALSE(tmp.dir().empty());
    const size_t kBound = 8;
    const struct {
        const char* name;
        // A std::string rather than a C string, because the binary case starts with a NUL byte and
        // needs its explicit length of 6.
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "1 2 3\n"},
        {"at_the_bound", "12345678"},
        {"binary", std::string("\0\xff\n\r\0z", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp / c.name;
        WriteFile(path, c.bytes);
        const fs::path link = tmp / (std::string(c.name) + ".link");
        fs::create_symlink(path, link);
        // Each case runs through the plain name and through a symbolic link, which must give the
        // same size and bytes.
        for (const fs::path& p : {path, link}) {
            SCOPED_TRACE(p.string());
            BoundedFile file(p.string(), kBound);
            ASSERT_TRUE(file.ok()) << file.reason();
            EXPECT_EQ(c.bytes.size(), file.size());
            // Old content shows that a read replaces the string and does not append to it.
            std::string bytes = "stale";
            ASSERT_TRUE(file.ReadAll(bytes)) << file.reason();
            EXPECT_EQ(c.bytes, bytes);
            // Every read starts again at the beginning.
            ASSERT_TRUE(file.ReadAll(bytes)) << file.reason();
            EXPECT_EQ(c.bytes, bytes);
            std::string prefix;
            // The length is an upper limit: "1 2 3\n" gives "1 2 ", and the empty file succeeds
            // with an empty prefix.
            ASSERT_TRUE(file.ReadPrefix(4, prefix)) << file.reason();
            EXPECT_EQ(c.bytes.substr(0, 4), prefix);

            std::string reason;
            EXPECT_EQ(FileCheck::kOk, ReadBoundedFile(p.string(), kBound, bytes, &reason));
            EXPECT_EQ(c.bytes, bytes);
        }
    }
}

// The caller's usual missing-file path: nothing was opened, no stale bytes
// are left and the reason says why.
TEST(BoundedFile, WhatCannotBeFoundIsNotOpened)
{
    TempDir tmp("bounded_missing");
    ASSERT_FALSE(tmp.dir().empty());
    WriteFile(tmp / "plain", "x");
    // A link can be created without its target, and "gone" is never made.
    fs::create_symlink(tmp / "gone", tmp / "dangling");
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"empty path", ""},
        {"missing", (tmp / "missing").string()},
        {"in a missing folder", (tmp / "no_dir" / "file").string()},
        {"under a regular file", (tmp / "plain" / "file").string()},
        {"dangling link", (tmp / "dangling").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedFile file(c.path, kNumberFileMaxBytes);
        EXPECT_EQ(FileCheck::kNotOpened, file.check());
        EXPECT_FALSE(file.ok());
        EXPECT_FALSE(file.reason().empty());
        std::string prefix = "stale";
        EXPECT_FALSE(file.ReadPrefix(4, prefix));
        EXPECT_EQ("", prefix);
        std::string bytes = "stale";
        EXPECT_FALSE(file.ReadAll(bytes));
        EXPECT_EQ("", bytes);

        std::string reason;
        bytes = "stale";
        EXPECT_EQ(FileCheck::kNotOpened, ReadBoundedFile(c.path, kNumberFileMaxBytes, bytes, &reason));
        EXPECT_EQ("", bytes);
        // The one-call form must report the same reason as the object does for the same path.
        EXPECT_EQ(file.reason(), reason);
    }
}

// Root reads a file of mode 000 anyway, so the open is made by an unprivileged
// user in a child process; its exit code is the check.
TEST(BoundedFile, FileNotPermittedIsNotOpened)
{
    TempDir tmp("bounded_denied");
    ASSERT_FALSE(tmp.dir().empty());
    // Lets other users search the folder, so that the refusal comes from the file's own mode and
    // not from the directory.
    ASSERT_EQ(0, ::chmod(tmp.dir().c_str(), 0755));
    const fs::path path = tmp / "secret";
    WriteFile(path, "x");
    ASSERT_EQ(0, ::chmod(path.c_str(), 0));

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, because after giving up root the process could no longer change
        // it. Exit code 100 tells the parent to skip the test.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        // _exit() runs no destructors, so the inner block closes the file before it. Leaving this
        // way also keeps the child from running the test program's exit handlers.
        int code = 0;
        {
            BoundedFile file(path.string(), kNumberFileMaxBytes);
            code = static_cast<int>(file.check());
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    // A child killed by a signal has no exit code to compare, so it fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "cannot drop root to test a denied open";
    EXPECT_EQ(static_cast<int>(FileCheck::kNotOpened), WEXITSTATUS(status));
    ::chmod(path.c_str(), 0600);
}

TEST(BoundedFile, WhatIsNoRegularFileIsRefusedAtOnce)
{
    TempDir tmp("bounded_special");
    ASSERT_FALSE(tmp.dir().empty());
    const fs::path fifo = tmp / "fifo.ply";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    fs::create_symlink("/dev/zero", tmp / "zero.pcd");
    fs::create_directory(tmp / "dir.ply");
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo.string(), "not a regular file (FIFO)"},
        {"/dev/zero", "not a regular file (character device)"},
        {(tmp / "zero.pcd").string(), "not a regular file (character device)"},
        {(tmp / "dir.ply").string(), "not a regular file (directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Started before the open it watches. For the cases that are not the FIFO it simply ends
        // when Finish() is called.
        FifoUnblocker unblocker(fifo.string());  // nobody writes to the FIFO
        BoundedFile file(c.path, kCloudFileMaxBytes);
        EXPECT_FALSE(unblocker.Finish()) << "the open waited for a writer";
        EXPECT_EQ(FileCheck::kRefused, file.check());
        EXPECT_EQ(c.reason, file.reason());
        std::string prefix = "stale";
        EXPECT_FALSE(file.ReadPrefix(4, prefix));
        EXPECT_EQ("", prefix);
        std::string bytes = "stale";
        EXPECT_FALSE(file.ReadAll(bytes));
        EXPECT_EQ("", bytes);

        std::string reason;
        bytes = "stale";
        // ReadBoundedFile opens the path anew, so this second open needs its own watcher.
        FifoUnblocker again(fifo.string());
        EXPECT_EQ(FileCheck::kRefused, ReadBoundedFile(c.path, kCloudFileMaxBytes, bytes, &reason));
        EXPECT_FALSE(again.Finish()) << "the open waited for a writer";
        EXPECT_EQ("", bytes);
        EXPECT_EQ(c.reason, reason);
    }
}

// The bound is the largest size taken; the files are sparse, so the largest
// bound costs no disk and nothing is read.
TEST(BoundedFile, SizeBoundIsInclusive)
{
    TempDir tmp("bounded_size");
    ASSERT_FALSE(tmp.dir().empty());
    for (const size_t bound : {kNumberFileMaxBytes, kCloudFileMaxBytes}) {
        SCOPED_TRACE(bound);
        const fs::path at = tmp / "at";
        const fs::path over = tmp / "over";
        ASSERT_NO_FATAL_FAILURE(MakeSparse(at, bound));
        // One byte over is the smallest size that must be refused.
        ASSERT_NO_FATAL_FAILURE(MakeSparse(over, bound + 1));

        BoundedFile atFile(at.string(), bound);
        EXPECT_TRUE(atFile.ok()) << atFile.reason();
        EXPECT_EQ(bound, atFile.size());

        BoundedFile overFile(over.string(), bound);
        EXPECT_EQ(FileCheck::kRefused, overFile.check());
        // The text gives the bound and then the actual size: a bound of 8 would read "larger than
        // 8 bytes (9)".
        EXPECT_EQ("larger than " + std::to_string(bound) + " bytes (" + std::to_string(bound + 1) + ")",
                  overFile.reason());
        std::string prefix = "stale";
        EXPECT_FALSE(overFile.ReadPrefix(4, prefix));
        EXPECT_EQ("", prefix);

        std::string bytes = "stale";
        EXPECT_EQ(FileCheck::kRefused, ReadBoundedFile(over.string(), bound, bytes));
        EXPECT_EQ("", bytes);
    }
}

TEST(BoundedFile, ReadsTheCheckedInodeWhateverTheNameNowIs)
{
    TempDir tmp("bounded_fdpath");
    ASSERT_FALSE(tmp.dir().empty());
    const fs::path path = tmp / "cloud.ply";
    WriteFile(path, "checked");
    // Must be opened before the swaps below, since it is this inode that later reads have to
    // return.
    BoundedFile file(path.string(), kCloudFileMaxBytes);
    ASSERT_TRUE(file.ok()) << file.reason();

    // Replaced by another file, then by a device: the name no longer leads there.
    WriteFile(tmp / "other", "swapped in");
    fs::rename(tmp / "other", path);
    // Confirms that the name now leads to the other file; otherwise the reads below would prove
    // nothing.
    ASSERT_EQ("swapped in", ReadByName(path.string()));
    std::string prefix;
    ASSERT_TRUE(file.ReadPrefix(64, prefix)) << file.reason();
    EXPECT_EQ("checked", prefix);
    // create_symlink fails on a name that exists, so the swapped file is removed first.
    fs::remove(path);
    fs::create_symlink("/dev/zero", path);
    ASSERT_TRUE(file.ReadPrefix(64, prefix)) << file.reason();
    EXPECT_EQ("checked", prefix);

    std::string bytes;
    ASSERT_TRUE(file.ReadAll(bytes)) << file.reason();
    EXPECT_EQ("checked", bytes);
}

// A file that changes between the check and the read: never part of it as if
// it were whole, and never more than the bound.
TEST(BoundedFile, ReadAllNeverReturnsAPartOfAFileThatChanged)
{
    TempDir tmp("bounded_changed");
    ASSERT_FALSE(tmp.dir().empty());
    const size_t kBound = 8;
    // kEither accepts the whole new content or a refusal, but not the first five bytes alone. With
    // a bound of 8, adding "6789" to "12345" makes 9 bytes and must be refused, while adding "67"
    // makes 7 and still fits.
    enum class Read { kWhole, kRefused, kEither };
    const struct {
        const char* name;
        std::string grow;  // appended after the check
        size_t shrinkTo;   // or else the size it is cut to
        Read expect;
    } cases[] = {
        {"grows past the bound", "6789", 0, Read::kRefused},
        {"grows within the bound", "67", 0, Read::kEither},
        {"shrinks", "", 2, Read::kWhole},
        {"emptied", "", 0, Read::kWhole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp / "changing";
        // Brings the shared file back to five bytes, whatever the previous case left.
        WriteFile(path, "12345");
        BoundedFile file(path.string(), kBound);
        ASSERT_TRUE(file.ok()) << file.reason();
        if (c.grow.empty())
            ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(c.shrinkTo)));
        else
            AppendFile(path, c.grow);
        // Taken after the change, so it is the only content a successful read may return: "12" for
        // the cut to 2 bytes, and nothing for the emptied file.
        const std::string now = ReadByName(path.string());

        std::string bytes = "stale";
        const bool read = file.ReadAll(bytes);
        if (c.expect != Read::kEither) {
            EXPECT_EQ(c.expect == Read::kWhole, read) << file.reason();
        }
        // Checked for kEither too: whichever way the read goes, its result must be consistent.
        if (read) {
            EXPECT_EQ(now, bytes);
        } else {
            EXPECT_EQ("", bytes);
            // The check passed when the file was opened, so a failed read has to turn the stored
            // result into a refusal and give a reason.
            EXPECT_EQ(FileCheck::kRefused, file.check());
            EXPECT_FALSE(file.reason().empty());
        }
    }
}

}  // namespace

// A writable folder on a small file system of its own, for tests of what the
// runtime does when the disk fills up or the power goes.
//
// The file system lives in an image mounted through a loop device; that
// image's backing file sits on an xfs image with reflink. An emulated power
// cut kills the process under test and, at once and without any sync, clones
// the live image: the clone holds what the loop device had been given and
// nothing of the mounted file system's page cache, as a disk does after a
// power cut (cloning flushes only the backing file, which is what the device
// was given). boot() then repairs the clone and mounts it in the live one's
// place.
//
// It needs root, loop devices, mkfs.xfs and mkfs.ext4: without them usable()
// is false and why() says what is missing, for GTEST_SKIP.
#pragma once

#include "RunTool.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class LoopDisk {
public:
    enum class Kind { Ext4, Xfs };
    struct Options {
        // xfs takes no less than 300 MiB.
        uint64_t sizeMiB = 192;
        Kind kind = Kind::Ext4;
        // Extra mount options of the live file system ("commit=30", ...).
        std::string mountOptions;
    };

    LoopDisk() : LoopDisk(Options()) {}
    explicit LoopDisk(Options options) : options_(std::move(options))
    {
        if (geteuid() != 0) {
            why_ = "mounting a disk image needs root";
            return;
        }
        for (const char* tool : {"mkfs.xfs", "mkfs.ext4", "e2fsck", "mount", "umount"}) {
            if (toolPath(tool).empty()) {
                why_ = std::string(tool) + " is not installed";
                return;
            }
        }
        // One disk at a time on the machine, whatever runs the tests: a
        // disk takes two loop devices (three while a cut one boots beside a
        // live one a sandbox still pins), and the kernel may have as few as
        // eight. Tests running at once took them all, and a boot found none
        // left for its clone.
        lock_ = ::open("/tmp/engine-loop-disks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        while (lock_ >= 0 && ::flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
        }
        char pattern[] = "/tmp/loop-disk-XXXXXX";
        if (!mkdtemp(pattern)) {
            why_ = "no scratch folder";
            return;
        }
        root_ = pattern;
        host_ = root_ + "/host";
        path_ = root_ + "/m";
        std::filesystem::create_directories(host_);
        std::filesystem::create_directories(path_);
        const std::string hostImage = root_ + "/host.img";
        const std::string size = std::to_string(options_.sizeMiB) + "M";
        std::string failed;
        if (!step({"truncate", "-s", "4G", hostImage}, &failed)
            || !step({"mkfs.xfs", "-q", "-f", "-m", "reflink=1", hostImage}, &failed)
            || !step({"mount", "-o", "loop", hostImage, host_}, &failed)) {
            why_ = "cannot set up a loop-mounted disk (" + failed + ")";
            return;
        }
        hostMounted_ = true;
        const std::string live = host_ + "/live.img";
        const bool made = step({"truncate", "-s", size, live}, &failed)
            && (options_.kind == Kind::Xfs ? step({"mkfs.xfs", "-q", "-f", live}, &failed)
                                           // No blocks reserved for root: the tests run as root and
                                           // must see the room a player's process would see.
                                           : step({"mkfs.ext4", "-q", "-F", "-m", "0", live}, &failed));
        if (!made || !mountLive(&failed)) {
            why_ = "cannot set up a loop-mounted disk (" + failed + ")";
            return;
        }
    }

    ~LoopDisk()
    {
        if (liveMounted_)
            unmount(path_);
        if (hostMounted_)
            unmount(host_);
        if (!root_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
        }
        if (lock_ >= 0)
            ::close(lock_);
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    bool usable() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    // The mounted folder.
    const std::string& path() const { return path_; }

    // The power goes: pid (when > 0) is killed, and the disk as the device
    // holds it is taken at once. False when the copy could not be made.
    bool cutPower(pid_t pid)
    {
        if (pid > 0)
            kill(pid, SIGKILL);
        const std::string live = host_ + "/live.img";
        const std::string snap = host_ + "/snap.img";
        const int from = open(live.c_str(), O_RDONLY | O_CLOEXEC);
        const int to = open(snap.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool cloned = from >= 0 && to >= 0 && ioctl(to, FICLONE, from) == 0;
        if (from >= 0)
            close(from);
        if (to >= 0)
            close(to);
        cut_ = cloned;
        return cloned;
    }

    // The machine starts again after the last cutPower: the live file system
    // goes, the copy is repaired and mounted at path(). Processes that had
    // files open under path() must have exited (their waits reaped).
    bool boot()
    {
        if (!cut_)
            return false;
        cut_ = false;
        if (liveMounted_ && !unmount(path_))
            return false;
        liveMounted_ = false;
        const std::string live = host_ + "/live.img";
        if (std::rename((host_ + "/snap.img").c_str(), live.c_str()) != 0)
            return false;
        int status = 0;
        if (options_.kind == Kind::Ext4) {
            // e2fsck: 1 and 2 mean errors corrected; 4 and above, left.
            run({"e2fsck", "-fy", live}, &status);
            if (!WIFEXITED(status) || WEXITSTATUS(status) >= 4)
                return false;
        }
        // xfs replays its log as it mounts. The clone bears the live file
        // system's UUID, which xfs refuses to mount twice: a mount namespace
        // made meanwhile (another process's unshare) can keep the unmounted
        // live one alive in the kernel for a while.
        std::string failed;
        return mountLive(&failed, options_.kind == Kind::Xfs ? "nouuid" : "");
    }

    // Bytes the file system has free for a writer.
    uint64_t freeBytes() const
    {
        std::error_code error;
        const auto space = std::filesystem::space(path_, error);
        return error ? 0 : space.available;
    }

private:
    // Root's tools live in sbin, which a test's PATH may lack.
    static std::string toolPath(const std::string& tool)
    {
        std::string dirs = std::string(getenv("PATH") ? getenv("PATH") : "") + ":/usr/sbin:/sbin";
        size_t start = 0;
        while (start <= dirs.size()) {
            const size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::string dir = dirs.substr(start, end - start);
            if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0)
                return dir + "/" + tool;
            start = end + 1;
        }
        return {};
    }

    static void run(std::vector<std::string> args, int* status)
    {
        const std::string path = toolPath(args[0]);
        if (!path.empty())
            args[0] = path;
        runTool(args, status);
    }

    static bool step(const std::vector<std::string>& args, std::string* failed)
    {
        int status = 0;
        run(args, &status);
        if (status == 0)
            return true;
        *failed = args[0] + " exited with " + std::to_string(status);
        return false;
    }

    bool mountLive(std::string* failed, const std::string& extra = "")
    {
        std::string options = "loop";
        if (!options_.mountOptions.empty())
            options += "," + options_.mountOptions;
        if (!extra.empty())
            options += "," + extra;
        liveMounted_ = step({"mount", "-o", options, host_ + "/live.img", path_}, failed);
        return liveMounted_;
    }

    // A killed process's files close as it is reaped, a moment after its
    // wait; a busy unmount is tried again for up to four minutes, then
    // detached lazily.
    static bool unmount(const std::string& where)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        for (;;) {
            int status = 0;
            run({"umount", where}, &status);
            if (status == 0)
                return true;
            if (std::chrono::steady_clock::now() > end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        int status = 0;
        run({"umount", "-l", where}, &status);
        return status == 0;
    }

    Options options_;
    std::string why_;
    std::string root_;
    std::string host_;
    std::string path_;
    bool hostMounted_ = false;
    bool liveMounted_ = false;
    bool cut_ = false;
    int lock_ = -1;
};

} // namespace testsupport

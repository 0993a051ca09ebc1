// Extraction of a downloaded zip asset (runs on a worker): next to itself
// (unzipArchive), or into a folder of its own (the updater's extractions).
//
// Archives come from the network: every entry name must be a plain relative
// path (no "..", no absolute name, no backslash or NUL, at most 511 bytes),
// files are created without following links, and an archive may neither hold
// nor write more than its limits (setExtractionLimits), so a crafted archive
// can neither leave its directory nor fill the disk.
// Kept in its own file: minizip's headers are not to meet Boost.Beast's.
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/AssetsManagerExInternal.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <minizip/unzip.h>

#include "base/Log.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/HotUpdatePaths.h"

namespace engine {
namespace extension {

namespace {

constexpr size_t kChunk = 8192;

class Archive {
public:
    explicit Archive(const std::string& path) : _file(unzOpen64(path.c_str())) {}
    ~Archive()
    {
        if (_file)
            unzClose(_file);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    unzFile get() const { return _file; }

private:
    unzFile _file;
};

bool writeAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the current (open) entry into root + name; counts the bytes into
// *written and stops past `limit`.
bool extractEntry(unzFile zip, const std::string& root, const std::string& name, uint64_t limit,
                  uint64_t* written, int* writeError)
{
    int fd = openFileUnder(root, name);
    if (fd < 0) {
        *writeError = errno;
        printLog("AssetsManagerEx: cannot create %s%s: %s", root.c_str(), name.c_str(), strerror(errno));
        return false;
    }
    std::vector<char> buffer(kChunk);
    bool ok = true;
    for (;;) {
        int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n == 0)
            break;
        if (n < 0) {
            ok = false;
            break;
        }
        *written += static_cast<uint64_t>(n);
        if (*written > limit) {
            printLog("AssetsManagerEx: archive expands past %llu bytes, refused",
                     static_cast<unsigned long long>(limit));
            ok = false;
            break;
        }
        if (!writeAll(fd, buffer.data(), static_cast<size_t>(n))) {
            *writeError = errno;
            ok = false;
            break;
        }
    }
    if (::close(fd) != 0) {
        *writeError = errno;
        ok = false;
    }
    // No half-written file is left behind.
    if (!ok)
        ::unlink((root + name).c_str());
    return ok;
}

} // namespace

namespace hotupdate {

std::atomic<uint64_t> gMaxExtractedEntries{65536};
std::atomic<uint64_t> gMaxExtractedBytes{2ull << 30};
std::atomic<uint64_t> gMaxUpdateExtractedBytes{4ull << 30};

} // namespace hotupdate

void AssetsManagerEx::setExtractionLimits(uint64_t maxEntries, uint64_t maxBytes)
{
    hotupdate::gMaxExtractedEntries = maxEntries;
    hotupdate::gMaxExtractedBytes = maxBytes;
}

void AssetsManagerEx::setExtractionLimits(uint64_t maxEntries, uint64_t maxBytes, uint64_t maxUpdateBytes)
{
    setExtractionLimits(maxEntries, maxBytes);
    hotupdate::gMaxUpdateExtractedBytes = maxUpdateBytes;
}

bool AssetsManagerEx::unzipArchive(const std::string& archivePath)
{
    size_t cut = archivePath.find_last_of("/\\");
    if (cut == std::string::npos)
        return false;
    uint64_t written = 0;
    return hotupdate::extractArchive(archivePath, archivePath.substr(0, cut + 1), UINT64_MAX, &written);
}

bool hotupdate::extractArchive(const std::string& archivePath, const std::string& root, uint64_t budget,
                               uint64_t* written, int* writeError)
{
    int ignored = 0;
    if (!writeError)
        writeError = &ignored;
    *writeError = 0;
    *written = 0;
    if (!isRegularFile(archivePath))
        return false;
    Archive archive(archivePath);
    if (!archive.get())
        return false;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK)
        return false;
    if (global.number_entry > hotupdate::gMaxExtractedEntries.load()) {
        printLog("AssetsManagerEx: %s holds %llu entries, refused", archivePath.c_str(),
                 static_cast<unsigned long long>(global.number_entry));
        return false;
    }
    if (global.number_entry == 0)
        return true;
    if (unzGoToFirstFile(archive.get()) != UNZ_OK)
        return false;
    const size_t cut = archivePath.find_last_of("/\\");
    const std::string archiveName = archivePath.substr(cut + 1);
    const uint64_t limit = std::min<uint64_t>(budget, hotupdate::gMaxExtractedBytes.load());
    for (uint64_t index = 0;; ++index) {
        unz_file_info64 info;
        char name[kMaxHotUpdatePathLength + 1];
        if (unzGetCurrentFileInfo64(archive.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        // A longer name would have been cut to fit the buffer.
        if (info.size_filename > kMaxHotUpdatePathLength) {
            printLog("AssetsManagerEx: %s: entry name of %lu bytes refused", archivePath.c_str(),
                     static_cast<unsigned long>(info.size_filename));
            return false;
        }
        std::string entry(name, info.size_filename);
        const bool isDirectory = !entry.empty() && entry.back() == '/';
        const std::string relative = isDirectory ? entry.substr(0, entry.size() - 1) : entry;
        if (!isSafeRelativePath(relative) || relative == archiveName) {
            printLog("AssetsManagerEx: %s: entry \"%s\" refused", archivePath.c_str(), relative.c_str());
            return false;
        }
        if (isDirectory) {
            if (!makeDirectoriesUnder(root, relative)) {
                *writeError = errno;
                return false;
            }
        } else {
            if (unzOpenCurrentFile(archive.get()) != UNZ_OK)
                return false;
            bool copied = extractEntry(archive.get(), root, relative, limit, written, writeError);
            // A damaged entry shows as a CRC error at close.
            if (unzCloseCurrentFile(archive.get()) != UNZ_OK)
                copied = false;
            if (!copied)
                return false;
        }
        if (index + 1 >= global.number_entry)
            break;
        if (unzGoToNextFile(archive.get()) != UNZ_OK)
            return false;
    }
    return true;
}

} // namespace extension
} // namespace engine

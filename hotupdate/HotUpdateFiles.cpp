/*
 * Carries out the updater's disk work with POSIX calls that inspect each path with lstat or open
 * it with O_NOFOLLOW, so a symbolic link is reported rather than followed. makeDirectoriesUnder
 * builds parent folders one component at a time and backs both openFileUnder and FolderCache.
 * writeFileWhole writes into a hidden scratch file and renames it over the target. walkTree visits
 * a tree with one folder open at a time for listTree and treeSize, while removeTree deletes
 * through nftw, and MD5 digests come from OpenSSL's EVP interface, rendered by hexOf.
 */
#include "hotupdate/HotUpdateFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <openssl/evp.h>

#include "hotupdate/HotUpdatePaths.h"

namespace engine {
namespace extension {

namespace {

std::string hexOf(const unsigned char* digest, unsigned int length)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, then low: the byte 0xA7 becomes "a7".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

bool syncDescriptor(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    // EINVAL: a file system that cannot synchronise keeps what it keeps.
    return result == 0 || errno == EINVAL;
}

std::string parentOf(const std::string& relative)
{
    // Everything before the last slash: "img/ui/btn.png" gives "img/ui", and a bare name gives "",
    // which makeDirectoriesUnder accepts without making anything.
    size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

} // namespace

bool makeDirectoriesUnder(const std::string& root, const std::string& relative)
{
    std::string path = withTrailingSlash(root);
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        // Empty components, as in "a//b", and "." are skipped; for root "/data" and relative
        // "a/./b" the paths checked are "/data/a" and then "/data/a/b".
        if (end > start && !(end - start == 1 && relative[start] == '.')) {
            path.append(relative, start, end - start);
            struct stat st;
            // lstat reports a link as itself, so a link standing where a folder should be fails
            // with ENOTDIR and is not entered.
            if (::lstat(path.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) {
                    errno = ENOTDIR;
                    return false;
                }
            } else if (errno != ENOENT || (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)) {
                return false;
            } else if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                // Someone else made it meanwhile: it must still be a directory.
                errno = ENOTDIR;
                return false;
            }
            path += '/';
        }
        start = end + 1;
    }
    return true;
}

int openFileUnder(const std::string& root, const std::string& relative)
{
    if (!makeDirectoriesUnder(root, parentOf(relative)))
        return -1;
    const std::string path = withTrailingSlash(root) + relative;
    // O_NOFOLLOW makes open fail when the last component is a link; the parents were already
    // checked by makeDirectoriesUnder.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool removeRegularFile(const std::string& path)
{
    struct stat st;
    // A file that is already missing, whether at the lstat or at the unlink, counts as removed.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool writeFileWhole(const std::string& path, std::initializer_list<std::string_view> parts, bool synced)
{
    const size_t slash = path.rfind('/');
    // The scratch sits in the target's folder, so the rename stays within one file system:
    // "cfg/a.json" is written as "cfg/.a.json.writing", and "a.json" as ".a.json.writing".
    const std::string scratch = slash == std::string::npos
                                    ? "." + path + ".writing"
                                    : path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".writing";
    int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool whole = true;
    for (std::string_view part : parts) {
        const char* bytes = part.data();
        size_t left = part.size();
        // Once a write fails, the loop stops for this part and every later one, so errno keeps the
        // value from that failure.
        while (whole && left > 0) {
            ssize_t n = ::write(fd, bytes, left);
            if (n < 0 && errno == EINTR)
                continue;
            whole = n > 0;
            if (whole) {
                bytes += n;
                left -= static_cast<size_t>(n);
            } else if (n == 0) {
                // A write that returns 0 sets no errno, so the failure is reported as a full disk.
                errno = ENOSPC;
            }
        }
    }
    // Synchronised before the rename: the name never stands for bytes still
    // in memory only.
    if (whole && synced)
        whole = syncDescriptor(fd);
    // errno is saved here because close and unlink can overwrite it, and it is restored last, so
    // the caller sees the first cause.
    int error = whole ? 0 : errno;
    if (::close(fd) != 0 && whole) {
        whole = false;
        error = errno;
    }
    if (whole && ::rename(scratch.c_str(), path.c_str()) != 0) {
        whole = false;
        error = errno;
    }
    if (!whole) {
        ::unlink(scratch.c_str());
        errno = error;
    }
    return whole;
}

bool syncPath(const std::string& path)
{
    // Opening read-only also works on a directory, so a folder's entries can be flushed the same
    // way.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = syncDescriptor(fd);
    ::close(fd);
    return synced;
}

bool syncFileSystemOf(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result;
    do {
        // syncfs is Linux-specific and flushes the whole file system holding the descriptor; like
        // fsync, it is retried when a signal interrupts it.
        result = ::syncfs(fd);
    } while (result != 0 && errno == EINTR);
    ::close(fd);
    return result == 0;
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FolderCache::FolderCache(const std::string& root) : _root(withTrailingSlash(root)) {}

bool FolderCache::make(const std::string& relative)
{
    // Only folders made successfully are recorded, so one that failed is tried again on the next
    // call; an empty path is the root itself and needs nothing.
    if (relative.empty() || _made.count(relative))
        return true;
    if (!makeDirectoriesUnder(_root, relative))
        return false;
    _made.insert(relative);
    return true;
}

namespace {

std::string withoutTrailingSlash(const std::string& path)
{
    std::string base = path;
    // Trailing slashes are dropped, but "/" alone is kept: "/data//" gives "/data".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base;
}

// Walks the tree below root, never following links: each entry's path
// relative to root and its status (lstat), folders before what they hold.
// One folder is open at a time, so a deep tree takes no more descriptors
// than a flat one. An entry that goes between the folder's reading and its
// status is passed over; any other failure (a folder that cannot be opened
// or read, a status that cannot be had) ends the walk with false, errno
// telling why and *unreadable (when given) naming that folder, with a final
// "/", and the walker gives no partial tree as whole.
bool walkTree(const std::string& root,
              const std::function<void(const std::string& relative, const struct stat& st)>& each,
              std::string* unreadable = nullptr)
{
    const std::string base = withoutTrailingSlash(root);
    // The empty string stands for root itself; the vector serves as a stack of folders still to be
    // read.
    std::vector<std::string> folders = {std::string()};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        const std::string path = folder.empty() ? base : base + "/" + folder;
        auto failed = [&](int error) {
            if (unreadable)
                *unreadable = withTrailingSlash(path);
            errno = error;
            return false;
        };
        // O_DIRECTORY with O_NOFOLLOW rejects a folder that was replaced by a link or a file
        // between its listing and its opening.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // A folder below the root that went meanwhile.
            if (errno == ENOENT && !folder.empty())
                continue;
            return failed(errno);
        }
        // On success fdopendir takes over the descriptor, so closedir alone closes it; on failure
        // it is closed here.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            const int error = errno;
            ::close(fd);
            return failed(error);
        }
        std::vector<std::string> below;
        for (;;) {
            // Cleared so that a null from readdir can be told apart: errno still 0 means the end
            // of the folder, and anything else is a read error that is checked after the loop.
            errno = 0;
            struct dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            struct stat st;
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                // errno is left holding fstatat's error, so the check after the loop ends the
                // walk.
                break;
            }
            const std::string relative = folder.empty() ? std::string(entry->d_name) : folder + "/" + entry->d_name;
            // The entry is reported before anything below it is read, which is what puts folders
            // before their contents.
            each(relative, st);
            if (S_ISDIR(st.st_mode))
                below.push_back(relative);
        }
        const int error = errno;
        ::closedir(dir);
        if (error != 0)
            return failed(error);
        // Depth first, in the order read.
        folders.insert(folders.end(), below.rbegin(), below.rend());
    }
    return true;
}

int removeEntry(const char* path, const struct stat*, int kind, struct FTW*)
{
    // With FTW_DEPTH a folder arrives as FTW_DP after its contents, so it is already empty when
    // rmdir runs; a nonzero return stops nftw.
    const int result = (kind == FTW_DP) ? ::rmdir(path) : ::unlink(path);
    return result == 0 || errno == ENOENT ? 0 : -1;
}

} // namespace

bool listTree(const std::string& root, std::vector<std::string>* directories, std::vector<std::string>* files,
              std::vector<std::string>* others, std::string* unreadable)
{
    struct stat st;
    // Set before anything can fail, so an error on root itself names root.
    if (unreadable)
        *unreadable = withTrailingSlash(root);
    if (::lstat(withoutTrailingSlash(root).c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        // A link is not gone through, whatever it leads to.
        errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return false;
    }
    return walkTree(root, [&](const std::string& relative, const struct stat& st) {
        if (S_ISDIR(st.st_mode)) {
            if (directories)
                directories->push_back(relative);
        } else if (S_ISREG(st.st_mode)) {
            if (files)
                files->push_back(relative);
        } else if (others) {
            others->push_back(relative);
        }
    }, unreadable);
}

bool removeTree(const std::string& root)
{
    const std::string base = withoutTrailingSlash(root);
    struct stat st;
    if (::lstat(base.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(base.c_str()) == 0;
    // FTW_PHYS reports links without following them, FTW_DEPTH visits contents before their
    // folder, and at most 32 descriptors are held open at once.
    return nftw(base.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS) == 0;
}

uint64_t treeSize(const std::string& root)
{
    // A missing root, or a link to a folder, gives 0 without walking.
    if (!isDirectory(withoutTrailingSlash(root)))
        return 0;
    uint64_t bytes = 0;
    walkTree(root, [&bytes](const std::string&, const struct stat& st) {
        if (S_ISREG(st.st_mode))
            bytes += static_cast<uint64_t>(st.st_size);
    });
    return bytes;
}

std::string md5OfFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "";
    // The deleter frees the context on every return path.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    unsigned char buffer[64 * 1024];
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error leaves ok false and yields an empty result, while 0 marks the end of the
        // file.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return "";
    // MD5 yields 16 bytes, hence 32 hex characters.
    return hexOf(digest, length);
}

std::string md5OfText(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return hexOf(digest, length);
}

bool isMd5Text(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (char c : text) {
        // The cast comes first because isxdigit expects values of unsigned char, and a negative
        // char would fall outside that range.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace extension
} // namespace engine

#include "hotupdate/HotUpdateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <openssl/evp.h>

#include "hotupdate/HotUpdatePaths.h"

namespace engine {
namespace extension {

namespace {

std::string parentOf(const std::string& relative)
{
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
        if (end > start && !(end - start == 1 && relative[start] == '.')) {
            path.append(relative, start, end - start);
            struct stat st;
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
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool removeRegularFile(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool moveFileUnder(const std::string& from, const std::string& root, const std::string& relative)
{
    if (!isRegularFile(from) || !makeDirectoriesUnder(root, parentOf(relative)))
        return false;
    const std::string to = withTrailingSlash(root) + relative;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    // rename replaces a regular file atomically and never follows a link in
    // its last component.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string md5OfFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    unsigned char buffer[64 * 1024];
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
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
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

bool isMd5Text(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace extension
} // namespace engine

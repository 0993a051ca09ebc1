/*
 * Judges relative paths before they are joined to a root. passesComponentRules scans each byte
 * once, refusing an absolute or overlong path, a NUL, a backslash or a ".." component, and the two
 * public checks differ only in what they accept as empty. printableText and withTrailingSlash
 * prepare text for logs and paths for joining.
 */
#include "hotupdate/HotUpdatePaths.h"

namespace engine {
namespace extension {

namespace {

// Checks every rule but emptiness, in one pass over the bytes; `named`
// tells whether a component other than "." was seen.
bool passesComponentRules(std::string_view path, bool* named)
{
    *named = false;
    if (path.size() > kMaxHotUpdatePathLength || (!path.empty() && path[0] == '/'))
        return false;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        // A slash is assumed past the end so the last component goes through the same check:
        // "a/.." is refused at that final step.
        const char c = i < path.size() ? path[i] : '/';
        if (c == '\0' || c == '\\')
            return false;
        if (c != '/')
            continue;
        const size_t length = i - start;
        if (length == 2 && path[start] == '.' && path[start + 1] == '.')
            return false;
        if (length > 0 && !(length == 1 && path[start] == '.'))
            *named = true;
        start = i + 1;
    }
    return true;
}

} // namespace

bool isSafeRelativePath(std::string_view path)
{
    bool named = false;
    // A path made only of "." components, such as "./.", names nothing and is refused here, while
    // isSafeRelativeDirectory accepts it, and "", as the root itself.
    return !path.empty() && passesComponentRules(path, &named) && named;
}

bool isSafeRelativeDirectory(std::string_view path)
{
    bool named = false;
    return path.empty() || passesComponentRules(path, &named);
}

std::string printableText(std::string_view text)
{
    std::string out(text.substr(0, 120));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    }
    if (text.size() > out.size())
        out += "...";
    return out;
}

std::string withTrailingSlash(const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return path;
    return path + "/";
}

} // namespace extension
} // namespace engine

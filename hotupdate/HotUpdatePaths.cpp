#include "hotupdate/HotUpdatePaths.h"

namespace engine {
namespace extension {

namespace {

// Checks every rule but emptiness; `named` tells whether a component other
// than "." was seen.
bool passesComponentRules(std::string_view path, bool* named)
{
    *named = false;
    if (path.size() > kMaxHotUpdatePathLength || (!path.empty() && path[0] == '/'))
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const size_t length = end - start;
        for (size_t i = start; i < end; ++i) {
            if (path[i] == '\0' || path[i] == '\\')
                return false;
        }
        if (length == 2 && path[start] == '.' && path[start + 1] == '.')
            return false;
        if (length > 0 && !(length == 1 && path[start] == '.'))
            *named = true;
        start = end + 1;
    }
    return true;
}

} // namespace

bool isSafeRelativePath(std::string_view path)
{
    bool named = false;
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

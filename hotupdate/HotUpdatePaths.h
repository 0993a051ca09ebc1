// Path rules of hot update. Every path that comes from outside (manifest
// asset paths and search paths, zip entry names) is joined to a root the
// updater owns (the storage or the temporary directory), so it must be a
// plain relative path that cannot leave that root once joined.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {
namespace extension {

// Longest outside path accepted, in bytes.
constexpr size_t kMaxHotUpdatePathLength = 511;

// True for a relative path that stays under whatever root it is joined to:
// not empty, at most kMaxHotUpdatePathLength bytes, no leading "/", no NUL
// or backslash, no ".." component, and at least one component other than
// "." (so it never names the root itself).
bool isSafeRelativePath(std::string_view path);

// As isSafeRelativePath, but the empty path (the root itself) is accepted:
// the rule for search paths, where "" means the manifest root.
bool isSafeRelativeDirectory(std::string_view path);

// A name from outside as a log line may show it: control bytes (a NUL
// among them) as '?', cut after 120 bytes with "..." added.
std::string printableText(std::string_view text);

// The path with "/" appended when it is not empty and does not end in "/".
std::string withTrailingSlash(const std::string& path);

} // namespace extension
} // namespace engine

// File operations of hot update that never leave their root and never follow
// a link: the updater writes, moves and deletes only below its storage and
// temporary directories, by paths that pass the path rules
// (HotUpdatePaths.h). A link found where a directory or a file should be is
// an error, never something to go through.
//
// Safe from any thread (each call works on the paths it is given).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace engine {
namespace extension {

// Creates the directories of `relative` below `root` (which must exist),
// component by component. False when a component exists and is not a real
// directory (a link included), or cannot be made.
bool makeDirectoriesUnder(const std::string& root, const std::string& relative);

// Opens root + relative for writing (created or truncated, mode 0644) after
// making its parent directories as above; the file itself must not be a
// link. Returns the descriptor, or -1.
int openFileUnder(const std::string& root, const std::string& relative);

// Deletes the file at path when it is a regular file; true when nothing is
// there afterwards. A directory, a link or anything else is left alone (false).
bool removeRegularFile(const std::string& path);

// Writes the parts, one after another, as the file at path: into a hidden
// file beside it (".<name>.writing"), renamed over it once whole, so the file
// is the old one or the new one whole, never a part. A link at the scratch
// name is not followed. False, with the old file left and errno telling why,
// when it fails.
// synced: the bytes reach the disk before the name does (not every file
// system flushes a file renamed over another: a power cut would leave the
// name on an empty file); the folder is not synchronised, so a power cut may
// leave the old file whole.
bool writeFileWhole(const std::string& path, std::initializer_list<std::string_view> parts, bool synced = false);

// Makes what was written to the file or directory at path (a directory's
// entries: files made, renamed or deleted in it) survive a power cut, links
// not followed. True when it does, or when the file system cannot
// synchronise (there is nothing more to do there).
bool syncPath(const std::string& path);
// Makes every write on the file system that holds path survive a power
// cut, in one call: the data of thousands of downloaded files at the cost
// of one flush, not one wait each.
bool syncFileSystemOf(const std::string& path);

// True when path names a regular file (links are not followed).
bool isRegularFile(const std::string& path);
// True when path names a real directory (a link to one is not).
bool isDirectory(const std::string& path);

// The real directories and regular files below root, as paths relative to
// it (hidden names included), directories before what they hold. Links and
// other kinds are never entered; they are listed in *others when it is
// given. False, with errno telling why, when root or a folder below it
// cannot be read, or root is not a real directory (ELOOP for a link): what
// was listed then is not the whole tree, and *unreadable (when given) names
// the folder that failed, with a final "/". An entry removed while it is
// listed is left out.
bool listTree(const std::string& root, std::vector<std::string>* directories, std::vector<std::string>* files,
              std::vector<std::string>* others = nullptr, std::string* unreadable = nullptr);

// Deletes root and everything below it without following links; true when
// nothing is left.
bool removeTree(const std::string& root);

// The bytes of the regular files below root (0 when there is none).
uint64_t treeSize(const std::string& root);

// The MD5 digest of a regular file as 32 lower-case hex digits; empty when
// the file cannot be read (or is a link).
std::string md5OfFile(const std::string& path);

// Many files placed below one root, in a few folders: each folder is made
// once, by the rules of makeDirectoriesUnder. Paths are relative to the
// root.
class FolderCache {
public:
    explicit FolderCache(const std::string& root);
    bool make(const std::string& relative);

private:
    std::string _root;
    std::unordered_set<std::string> _made;
};

// The MD5 digest of a text as 32 lower-case hex digits.
std::string md5OfText(const std::string& text);

// True for exactly 32 hexadecimal digits (either case).
bool isMd5Text(const std::string& text);

} // namespace extension
} // namespace engine

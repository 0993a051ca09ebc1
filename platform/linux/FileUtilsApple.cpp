// The Linux file layer: bundle directory, per-user writable folder, property
// lists and directory trees over POSIX and std::filesystem.
#include "platform/linux/FileUtilsApple.h"

#include "base/Log.h"
#include "platform/FolderHolds.h"
#include "platform/linux/PropertyList.h"

#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace engine {

namespace fs = std::filesystem;

namespace {

// The most directory descriptors nftw holds open at once; deeper trees still work, with
// directories reopened as needed.
constexpr int kMaxOpenDirectories = 64;

std::string executablePath() {
    std::error_code ec;
    // /proc/self/exe links to the running executable; an unreadable link answers an empty string.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string defaultBundlePath() {
    std::string exe = executablePath();
    // The bundle is the executable's folder; an empty result makes bundleResourcePath answer ""
    // for every lookup.
    return exe.empty() ? std::string() : fs::path(exe).parent_path().string();
}

std::string programName() {
    std::string exe = executablePath();
    std::string name = exe.empty() ? std::string() : fs::path(exe).filename().string();
    return name.empty() ? std::string("game-runtime") : name;
}

// The per-user data folder: $XDG_DATA_HOME, else ~/.local/share.
std::string userDataDirectory() {
    const char* xdg = getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; a relative or empty value falls through to HOME.
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = getenv("HOME");
    std::string homeDir = home != nullptr ? home : "";
    if (homeDir.empty()) {
        // With HOME unset or empty the password database is asked, and /tmp is the last resort:
        // HOME=/home/u yields /home/u/.local/share.
        if (const struct passwd* pw = getpwuid(getuid())) {
            homeDir = pw->pw_dir != nullptr ? pw->pw_dir : "";
        }
    }
    if (homeDir.empty()) {
        homeDir = "/tmp";
    }
    return homeDir + "/.local/share";
}

bool pathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int removeEntryLogged(const char* path, const struct stat*, int, struct FTW*) {
    // nftw callback: returning -1 stops the walk and makes nftw answer -1, so the first failed
    // removal ends removeDirectory with false.
    if (remove(path) != 0) {
        printLog("Fail to remove: %s ", path);
        return -1;
    }
    return 0;
}

} // namespace

FileUtilsApple::FileUtilsApple() : _bundlePath(defaultBundlePath()) {}

FileUtilsApple::~FileUtilsApple() = default;

void FileUtilsApple::setBundlePath(const std::string& path) {
    std::string normalized;
    if (!path.empty()) {
        std::error_code ec;
        fs::path absolute = fs::absolute(path, ec);
        // Relative paths are made absolute against the working directory, then normalized: with
        // working directory /opt, "game/./data/" becomes "/opt/game/data/" and the loop below
        // trims it to "/opt/game/data"; a lone "/" is kept.
        normalized = (ec ? fs::path(path) : absolute).lexically_normal().string();
        while (normalized.size() > 1 && normalized.back() == '/') {
            normalized.pop_back();
        }
    }
    std::lock_guard<std::mutex> guard(_lock);
    _bundlePath = normalized;
    _fullPathCache.clear();
    ++_cacheGeneration;
}

std::string FileUtilsApple::getBundlePath() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _bundlePath;
}

std::string FileUtilsApple::getWritablePath() const {
    {
        std::lock_guard<std::mutex> guard(_lock);
        // A stored _writablePath wins; otherwise the path is derived on every call and not stored
        // here.
        if (!_writablePath.empty()) {
            return _writablePath;
        }
    }
    std::string dir = userDataDirectory() + "/" + programName();
    // Unlike a phone's documents folder this one may not exist yet.
    std::error_code ec;
    // A failed creation is not reported; the path is returned anyway with a trailing slash.
    fs::create_directories(dir, ec);
    return dir + "/";
}

std::string FileUtilsApple::bundleResourcePath(const std::string& name, const std::string& subdirectory) const {
    // Embedded NULs are refused since the C calls below would stop at them and see a different
    // path.
    if (name.empty() || name.find('\0') != std::string::npos || subdirectory.find('\0') != std::string::npos) {
        return "";
    }
    std::string root = getBundlePath();
    if (root.empty()) {
        return "";
    }
    fs::path candidate = (fs::path(root) / subdirectory / name).lexically_normal();
    std::string full = candidate.string();
    // Example: root /opt/game, subdirectory "../etc", name "x" normalizes to /opt/etc/x, which
    // lacks the prefix "/opt/game/" and is refused; name "." gives "/opt/game/", the root itself,
    // refused by the length test.
    std::string rootPrefix = root == "/" ? root : root + "/";
    // Resources live inside the bundle: "../" never climbs out of it.
    if (full.compare(0, rootPrefix.size(), rootPrefix) != 0 || full.size() == rootPrefix.size()) {
        return "";
    }
    while (full.size() > 1 && full.back() == '/') {
        full.pop_back();
    }
    if (!pathExists(full)) {
        return "";
    }
    // Links inside the bundle may point anywhere: what they lead to must be
    // inside the bundle too.
    char* realRoot = realpath(root.c_str(), nullptr);
    char* realFull = realpath(full.c_str(), nullptr);
    bool inside = false;
    if (realRoot && realFull) {
        std::string rootText(realRoot);
        if (rootText.back() != '/') {
            rootText += '/';
        }
        // The root is matched with a trailing slash so /opt/gamex is not taken as inside
        // /opt/game; the second test admits the root itself.
        inside = std::strncmp(realFull, rootText.c_str(), rootText.size()) == 0 ||
                 std::string(realFull) + "/" == rootText;
    }
    free(realRoot);
    free(realFull);
    return inside ? full : "";
}

bool FileUtilsApple::checkFileAtPath(const std::string& path) const {
    if (path.empty()) {
        return false;
    }
    // Absolute paths are only tested for existence; relative ones go through the bundle checks.
    if (path[0] == '/') {
        return pathExists(path);
    }
    size_t slash = path.rfind('/');
    // Split at the last slash: "images/a.png" gives directory "images/" and file "a.png"; with no
    // slash the directory is empty.
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return !bundleResourcePath(file, dir).empty();
}

std::string FileUtilsApple::joinAndCheckPath(const std::string& directory, const std::string& filename) const {
    if (!directory.empty() && directory[0] == '/') {
        // No separator is inserted, so an absolute directory must end with '/'.
        std::string candidate = directory + filename;
        return pathExists(candidate) ? candidate : "";
    }
    std::string subdirectory = directory;
    size_t dots = subdirectory.find("..");
    // ".." is collapsed only past the first character: "a/b/../c/" splits into a, b, .., c, drops
    // "b/.." and rejoins as "a/c".
    if (dots != std::string::npos && dots >= 1) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= subdirectory.size()) {
            size_t end = subdirectory.find('/', start);
            if (end == std::string::npos) {
                end = subdirectory.size();
            }
            if (end > start) {
                parts.push_back(subdirectory.substr(start, end - start));
            }
            start = end + 1;
        }
        for (;;) {
            auto up = std::find(parts.begin(), parts.end(), "..");
            // A ".." with nothing before it stays, and the bundle's prefix check then refuses
            // whatever it climbs to.
            if (up == parts.end() || up == parts.begin()) {
                break;
            }
            parts.erase(up - 1, up + 1);
        }
        subdirectory.clear();
        for (const std::string& part : parts) {
            subdirectory += subdirectory.empty() ? part : "/" + part;
        }
    }
    return bundleResourcePath(filename, subdirectory);
}

ValueDict FileUtilsApple::getValueMapFromFile(const std::string& filename) {
    Data data = getInstance()->getDataFromFile(filename);
    // Larger data would not fit the int size taken by getValueMapFromData, so an empty dictionary
    // is answered.
    if (data.byteCount() > INT_MAX) {
        return ValueDict();
    }
    return getValueMapFromData(reinterpret_cast<const char*>(data.bytes()), int(data.byteCount()));
}

ValueDict FileUtilsApple::getValueMapFromData(const char* bytes, int size) {
    ValueDict dict;
    if (size > 0) {
        plist::readDictionary(bytes, size_t(size), &dict);
    }
    return dict;
}

bool FileUtilsApple::writeToFile(ValueDict& dict, const std::string& fullPath) {
    return writeValueMapToFile(dict, fullPath);
}

ValueList FileUtilsApple::getValueVectorFromFile(const std::string& filename) {
    ValueList list;
    // Resolved and read in one step (a read resolved before a change of the
    // files and opened after it is made again).
    Data data = getDataFromFile(filename);
    if (!data.hasNoBytes()) {
        plist::readList(reinterpret_cast<const char*>(data.bytes()), size_t(data.byteCount()), &list);
    }
    return list;
}

bool FileUtilsApple::createDirectory(const std::string& requested) {
    // pathForWriting maps the request to the path to change; an empty result means there is none,
    // and false is answered.
    const std::string path = pathForWriting(requested);
    if (path.empty()) {
        return false;
    }
    if (isDirectoryExist(path)) {
        return true;
    }
    // The Change lives until the function returns, so it spans both the refusal check and the
    // creation.
    FolderHolds::Change change({path});
    if (changeRefused(change, "creating", path)) {
        return false;
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    // Another thread may have made it meanwhile: what counts is that it exists.
    return fs::is_directory(path, ec);
}

bool FileUtilsApple::removeDirectory(const std::string& requested) {
    const std::string path = pathForWriting(requested);
    FolderHolds::Change change({path});
    if (path.empty() || changeRefused(change, "removing", path)) {
        return false;
    }
    // FTW_DEPTH visits contents before their directory so each directory is empty when removed;
    // FTW_PHYS removes links themselves instead of following them.
    return nftw(path.c_str(), removeEntryLogged, kMaxOpenDirectories, FTW_DEPTH | FTW_PHYS) == 0;
}

void FileUtilsApple::pruneEmptyInDict(ValueDict& dict) {
    // Recurses into nested containers and erases only Empty values; a container emptied this way
    // is kept: {a: Empty, b: {c: Empty}} becomes {b: {}}.
    for (auto it = dict.begin(); it != dict.end();) {
        Value& value = it->second;
        if (value.type() == Value::Type::Dict) {
            pruneEmptyInDict(value.dictRef());
        } else if (value.type() == Value::Type::List) {
            pruneEmptyInList(value.listRef());
        } else if (value.type() == Value::Type::Empty) {
            // erase answers the next element, so the increment is skipped.
            it = dict.erase(it);
            continue;
        }
        ++it;
    }
}

void FileUtilsApple::pruneEmptyInList(ValueList& list) {
    for (size_t i = 0; i < list.size();) {
        Value& value = list[i];
        if (value.type() == Value::Type::Dict) {
            pruneEmptyInDict(value.dictRef());
        } else if (value.type() == Value::Type::List) {
            pruneEmptyInList(value.listRef());
        } else if (value.type() == Value::Type::Empty) {
            // The next element slides into index i, so i is not advanced.
            list.erase(list.begin() + std::ptrdiff_t(i));
            continue;
        }
        ++i;
    }
}

// The base class's property-list writers live with the platform's format.

bool FileUtils::writeValueMapToFile(ValueDict& dict, const std::string& fullPath) {
    const std::string target = pathForWriting(fullPath);
    FolderHolds::Change change({target});
    if (target.empty() || changeRefused(change, "writing", target)) {
        return false;
    }
    // Prunes the caller's dictionary in place before writing.
    pruneEmptyInDict(dict);
    return plist::writeDictionary(dict, target);
}

bool FileUtils::writeValueVectorToFile(const ValueList& list, const std::string& fullPath) {
    const std::string target = pathForWriting(fullPath);
    FolderHolds::Change change({target});
    // Short-circuits: nothing is written when the target is empty or the change is refused; the
    // list is written as given, unpruned.
    return !target.empty() && !changeRefused(change, "writing", target) && plist::writeList(list, target);
}

} // namespace engine

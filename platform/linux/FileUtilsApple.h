// engine::FileUtilsApple, the platform file layer on Linux.
//
// Answers what only the platform can: existence on disk and inside the
// application bundle, the writable directory, property lists and directory
// trees. The application bundle is a directory (the host's --bundle option;
// by default the directory of the executable); a relative name is a resource
// inside it and never resolves to anything outside it. The writable
// directory defaults to a per-user data folder,
// $XDG_DATA_HOME/<program name>/ (else ~/.local/share/<program name>/).
#pragma once

#include "platform/FileUtils.h"

#include <string>

namespace engine {

class FileUtilsApple : public FileUtils {
public:
    FileUtilsApple();
    ~FileUtilsApple() override;

    // The bundle directory; changing it forgets every resolved name.
    void setBundlePath(const std::string& path);
    std::string getBundlePath() const;

    std::string getWritablePath() const override;

    ValueDict getValueMapFromFile(const std::string& filename) override;
    ValueDict getValueMapFromData(const char* bytes, int size) override;
    bool writeToFile(ValueDict& dict, const std::string& fullPath) override;
    ValueList getValueVectorFromFile(const std::string& filename) override;

    bool createDirectory(const std::string& path) override;
    bool removeDirectory(const std::string& path) override;

protected:
    bool checkFileAtPath(const std::string& path) const override;
    std::string joinAndCheckPath(const std::string& directory, const std::string& filename) const override;
    void pruneEmptyInDict(ValueDict& dict) override;
    void pruneEmptyInList(ValueList& list) override;

private:
    // Full path of the bundle resource `name` in `subdirectory`, or "" when
    // there is none (or the two would lead outside the bundle).
    std::string bundleResourcePath(const std::string& name, const std::string& subdirectory) const;

    std::string _bundlePath; // guarded by _lock
};

} // namespace engine

// Folders whose contents are being rebuilt beside them, to be put in their
// place in one step: a hot update's storage folder, from the moment its next
// release starts to be built from what the folder holds until that release
// has taken the folder's place. A change made in such a folder meanwhile
// would go with the folder it replaces, after its caller was told it was
// made; so it is refused at the call instead (FileUtils' writes, creations,
// removals and renames answer false; a download fails; an image is not
// saved).
//
// Every such change the runtime makes for the game runs inside a
// FolderHolds::Change, and a hold begins only once the changes under way
// have ended: whatever was answered true before the hold is in the folder
// when the folder is read, and nothing is changed there until the hold ends.
// Paths are compared as the file system resolves them (links followed), so
// a path through a link to a held folder is held too, as is a folder that
// holds a held one (removing or renaming it would change the held one).
//
// Any thread. A change never waits; a hold waits for the changes let in
// before it (so it is for workers), releasing never waits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace engine {

class FolderHolds {
public:
    // Holds the folder (an absolute path; a link to it is followed) once the
    // changes under way have ended. Holds of one folder add up.
    static void hold(const std::string& folder);
    static void release(const std::string& folder);

    // One change of the file system at the given absolute paths (the file
    // written, the entries removed or renamed): while it lives, no hold
    // begins. allowed() tells whether it may be made.
    class Change {
    public:
        explicit Change(std::initializer_list<std::string> paths);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

        bool allowed() const { return _refusal.empty(); }
        // Why it may not be, for a message: "<folder> is being replaced by
        // an update".
        const std::string& refusal() const { return _refusal; }

    private:
        std::string _refusal;
        uint64_t _epoch = 0;
    };
};

// A hold that ends when it goes (or at release()).
class FolderHold {
public:
    explicit FolderHold(std::string folder) : _folder(std::move(folder)) { FolderHolds::hold(_folder); }
    ~FolderHold() { release(); }
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

    void release()
    {
        if (!_folder.empty())
            FolderHolds::release(_folder);
        _folder.clear();
    }

private:
    std::string _folder;
};

} // namespace engine

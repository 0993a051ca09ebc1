// engine::FileUtils, the one file service of the process.
//
// Relative names ("main.js", "res/img/a.png") become full paths by trying the
// search paths (outer loop) crossed with the resolution subdirectories (inner
// loop); every hit is remembered in the full-path cache. A lookup dictionary
// may rename requested files first. Files are read whole into strings or
// byte buffers with a status code, and written from them.
//
// Worker threads resolve and read files while the main thread changes the
// search lists, so the lists, the lookup dictionary and the cache are guarded
// by one lock. The lock is never held across a file-system call: a search
// works on a copy of the lists and stores its hit only when no one cleared
// the cache meanwhile.
//
// The files under the resolved paths can change too: a hot update swaps its
// storage folder for the next release's in one rename. Such a change runs
// through changeUnderReaders, which a reader on another thread never sees
// half-done: a resolution or a read (name resolved, file opened) that
// overlapped it is made again after it, so every read gives a file as one
// side of the change holds it, never "" for a file both sides hold.
//
// The platform subclass (FileUtilsApple) answers existence against the disk
// and the application bundle, the writable directory, property lists and
// directory trees.
#pragma once

#include "base/Data.h"
#include "base/Value.h"
#include "platform/FolderHolds.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace engine {

// Byte sink a file is read into.
class ResizableBuffer {
public:
    virtual ~ResizableBuffer() = default;
    // Sets the size to n bytes; false when the memory cannot be had (the old
    // contents are then kept).
    virtual bool resize(size_t n) = 0;
    virtual void* bytes() const = 0;
};

template <typename T>
class ResizableBufferAdapter;

template <>
class ResizableBufferAdapter<std::string> : public ResizableBuffer {
public:
    explicit ResizableBufferAdapter(std::string* owner) : _owner(owner) {}
    bool resize(size_t n) override;
    void* bytes() const override { return _owner->empty() ? nullptr : &(*_owner)[0]; }

private:
    std::string* _owner;
};

template <>
class ResizableBufferAdapter<Data> : public ResizableBuffer {
public:
    explicit ResizableBufferAdapter(Data* owner) : _owner(owner) {}
    bool resize(size_t n) override;
    void* bytes() const override { return _owner->bytes(); }

private:
    Data* _owner;
};

// Byte sink a file is read into part by part, for a reader that keeps no
// buffer of the file's size (a script string made piece by piece).
class PartSink {
public:
    virtual ~PartSink() = default;
    // Where the next bytes go; *length gets how many fit (at least one).
    virtual char* room(size_t* length) = 0;
    // The first `length` bytes of the last room were written.
    virtual void wrote(size_t length) = 0;
};

// Byte source a file is written from part by part (the UTF-8 of a script
// string, converted a piece at a time).
class PartSource {
public:
    virtual ~PartSource() = default;
    // The next bytes (valid until the next call), or null at the end.
    virtual const char* next(size_t* length) = 0;
    // Whether every part was made (false: the source failed part-way).
    virtual bool complete() const = 0;
};

class PieceWork;
class FileReading;
class FileParts;

class FileUtils {
public:
    // Outcome of readIntoBuffer.
    enum class Status {
        OK = 0,          // the whole file was read
        NotExists = 1,   // empty name, or the name resolves to no file
        OpenFailed = 2,  // the file could not be opened
        ReadFailed = 3,  // size unknown, short read, or no memory for it
    };

    // The process-wide service. Without one installed, the platform service
    // (made on first use) is installed with a new service's search state;
    // it keeps its bundle and writable folders.
    static FileUtils* getInstance();
    // Installs the given service as is (null: none until the next
    // getInstance). The replaced service is never freed, since worker
    // threads may still be using it.
    static void setDelegate(FileUtils* delegate);

    virtual ~FileUtils();

    virtual void purgeCachedEntries();

    // Runs `change`, a change of the files under paths readers may have
    // resolved (a folder swapped for another in one rename, or moved aside
    // and replaced), with the resolved paths dropped in the same step. A
    // resolution or read on another thread that overlaps it is made again
    // once it is over, from the new state; readers that start meanwhile
    // wait for its end, so it must be short (a few renames). Changes run one
    // at a time. Any thread; `change` must not read through this service.
    void changeUnderReaders(const std::function<void()>& change);
    // For a reader that opens a resolved file itself (a decoder): resolves
    // the name and calls `open` with the full path ("" when the name
    // resolves to nothing), again when a change overlapped the two (`open`
    // then drops what it opened before); answers what the last call did.
    bool openResolved(const std::string& filename, const std::function<bool(const std::string& fullPath)>& open);
    // For a reader that opens a path it resolved earlier (a decoded sound's
    // file): calls `open` with the count of changes made so far (as
    // changeCount answers it, none under way), again when a change
    // overlapped the call; answers what the last call did. Comparing the
    // count with the one read before resolving tells whether the path may
    // name another file now.
    bool openSteadily(const std::function<bool(uint64_t changes)>& open);
    // Calls `listener` after every change made through changeUnderReaders
    // (of any file service), on the thread that made it, once readers see
    // the files after it; answers the key that removes it. A listener must
    // be short, and must neither make a change nor add or remove listeners.
    static uint64_t addChangeListener(std::function<void()> listener);
    // Once this returns, the listener is not running and is never called
    // again.
    static void removeChangeListener(uint64_t key);
    // Moves with every change made through changeUnderReaders (twice: as it
    // begins and as it ends): a holder of something read through a resolved
    // path (a decoded sound) compares it with the value it read then to
    // tell whether the files under that path may have changed since.
    uint64_t changeCount() const { return _changes.load(); }
    // The full path `filename` resolves to through `searchPaths` (full
    // paths, as getSearchPaths answers them) in place of the service's own,
    // which stay as they are for every other reader; nothing is cached. ""
    // when none of them holds it.
    std::string fullPathWithSearchPaths(const std::string& filename,
                                        const std::vector<std::string>& searchPaths) const;

    virtual std::string getStringFromFile(const std::string& filename);
    virtual Data getDataFromFile(const std::string& filename);
    virtual Status readIntoBuffer(const std::string& filename, ResizableBuffer* buffer);
    // Starts reading the file into the buffer, sized to the file at once: a
    // large file arrives from its start, in pieces read by helper threads,
    // while the caller goes through what has arrived (see FileReading). Not
    // OK when it cannot start; the outcome of the read comes from finish.
    Status startReading(const std::string& filename, ResizableBuffer* buffer, FileReading* reading);
    // The same reading (resolution, opening, the size taken from the open
    // file, status codes) into a sink that takes the bytes part by part.
    virtual Status readInParts(const std::string& filename, PartSink* sink);
    // The same opening, for a reader that asks for the bytes a part at a
    // time (FileParts::read), in as little memory as it likes.
    Status openParts(const std::string& filename, FileParts* parts);
    // The open mode is ignored. A malloc'ed block the caller frees, or null
    // with *size 0.
    virtual unsigned char* readIntoMallocBuffer(const std::string& filename, const char* mode, int64_t* size);
    // One member of a zip archive, by exact name: a malloc'ed block of its
    // whole uncompressed contents, or null with *size 0 on any failure.
    virtual unsigned char* readZipMember(const std::string& archivePath, const std::string& memberName,
                                         int64_t* size);

    virtual std::string fullPathForFilename(const std::string& filename) const;

    virtual void loadFilenameLookupDictionaryFromFile(const std::string& filename);
    virtual void replaceFilenameAliases(const ValueDict& filenameLookupDict);
    virtual std::string fullPathFromRelativeFile(const std::string& filename, const std::string& relativeFile);

    virtual void setSearchResolutionsOrder(const std::vector<std::string>& searchResolutionsOrder);
    virtual void addSearchResolutionsOrder(const std::string& order, bool front = false);
    // Copies: the lists may change on the main thread while a worker looks.
    virtual std::vector<std::string> getSearchResolutionsOrder() const;
    virtual void setSearchPaths(const std::vector<std::string>& searchPaths);
    virtual std::vector<std::string> getSearchPaths() const;
    virtual std::vector<std::string> getOriginalSearchPaths() const;

    virtual std::string getWritablePath() const = 0;
    virtual void setWritablePath(const std::string& writablePath);

    virtual void setPopupNotify(bool notify);
    virtual bool isPopupNotify() const;

    virtual ValueDict getValueMapFromFile(const std::string& filename);
    virtual ValueDict getValueMapFromData(const char* bytes, int size);
    // Writes, creations, removals and renames answer false, with nothing
    // changed, while an update is replacing the folder they would change
    // (FolderHolds.h).
    virtual bool writeToFile(ValueDict& dict, const std::string& fullPath);
    virtual bool writeStringToFile(const std::string& text, const std::string& fullPath);
    virtual bool writeDataToFile(const Data& data, const std::string& fullPath);
    // Writes what the source gives, as writeDataToFile writes one buffer (the
    // file created or truncated first); false when the file cannot be opened
    // or written, or the source fails.
    virtual bool writePartsToFile(PartSource* source, const std::string& fullPath);
    // Property-list writers, defined by the platform layer.
    virtual bool writeValueMapToFile(ValueDict& dict, const std::string& fullPath);
    virtual bool writeValueVectorToFile(const ValueList& list, const std::string& fullPath);
    virtual std::string getSuitableFOpen(const std::string& path) const;
    // Where a write, create, remove or rename of `path` happens: an absolute
    // path as it is, a relative one inside the writable folder (never the
    // process's current folder). "" for a relative path that climbs out of
    // the writable folder or holds a NUL.
    std::string pathForWriting(const std::string& path) const;
    // Whether a change at these paths is refused (FolderHolds.h): an update
    // is replacing their folder. Logs the refusal ("FileUtils: <what>
    // <path> refused: <why>").
    static bool changeRefused(const FolderHolds::Change& change, const char* what, const std::string& path);
    virtual ValueList getValueVectorFromFile(const std::string& filename);

    virtual bool isFileExist(const std::string& filename) const;
    virtual std::string getFileExtension(const std::string& filePath) const;
    virtual bool isAbsolutePath(const std::string& path) const;
    virtual bool isDirectoryExist(const std::string& dirPath) const;
    virtual std::vector<std::string> listFiles(const std::string& dirPath) const;
    virtual void listFilesRecursively(const std::string& dirPath, std::vector<std::string>* files) const;
    virtual bool createDirectory(const std::string& path);
    virtual bool removeDirectory(const std::string& path);
    virtual bool removeFile(const std::string& path);
    virtual bool renameFile(const std::string& path, const std::string& oldname, const std::string& name);
    virtual bool renameFile(const std::string& oldfullpath, const std::string& newfullpath);
    virtual int64_t getFileSize(const std::string& filepath);

    static std::string normalizePath(const std::string& path);
    static std::string getFileDir(const std::string& path);

    std::string getDefaultResourceRootPath() const;
    void setDefaultResourceRootPath(const std::string& path);
    void addSearchPath(const std::string& path, bool front = false);

    virtual bool initSearchDefaults();
    // Back to a new service's search paths, resolution order, lookup
    // dictionary and caches; the writable folder (and the platform's bundle)
    // stay.
    void resetSearchState();

protected:
    FileUtils();

    virtual std::string lookupAliasedFilename(const std::string& filename) const;
    virtual bool checkFileAtPath(const std::string& path) const = 0;
    virtual bool checkDirectoryAtPath(const std::string& path) const;
    virtual std::string searchPathForFile(const std::string& filename, const std::string& resolutionDirectory,
                                          const std::string& searchPath) const;
    virtual std::string joinAndCheckPath(const std::string& directory, const std::string& filename) const;
    virtual void pruneEmptyInDict(ValueDict& dict);
    virtual void pruneEmptyInList(ValueList& list);

    // Guards every member below.
    mutable std::mutex _lock;
    ValueDict _filenameLookupDict;
    std::vector<std::string> _searchResolutionsOrderArray;
    std::vector<std::string> _searchPathArray;
    std::vector<std::string> _originalSearchPaths;
    std::string _defaultResRootPath;
    mutable std::unordered_map<std::string, std::string> _fullPathCache;
    std::string _writablePath;
    // Counts cache clears, so a search that ran without the lock can tell
    // whether its hit still belongs in the cache.
    mutable uint64_t _cacheGeneration = 0;
    // Counts the ends and starts of changeUnderReaders: odd while one runs.
    // A reader that sees it move between its start and its end overlapped a
    // change and starts again.
    std::atomic<uint64_t> _changes{0};
    std::atomic<std::thread::id> _changer{};
    // One change at a time; held by a read that changes kept overlapping.
    mutable std::mutex _changing;

private:
    // The file a name resolves to, opened for reading, and its size; null
    // with the status when it cannot be had or is not a regular file.
    FILE* openForReading(const std::string& filename, size_t* size, Status* status);
    // The file at a path for writing (see pathForWriting), created or
    // truncated; null when it cannot be opened or is not a regular file.
    FILE* openForWriting(const std::string& fullPath);
    void clearCacheLocked() const;
    // The count of changes once none runs (the thread running one does not
    // wait for itself).
    uint64_t settledChanges() const;
    // Runs one resolution or read (undoing what the one before it did)
    // until no change overlapped it.
    template <typename Attempt>
    void steadily(const Attempt& attempt) const;
    // A resolution the cache did not have.
    std::string searchFullPath(const std::string& filename, uint64_t generation) const;
    void rebuildSearchPathsLocked();
    std::string fullSearchPathLocked(const std::string& path) const;
    // Stores a hit unless the cache was cleared since `generation`.
    void cacheHit(const std::string& key, const std::string& fullPath, uint64_t generation) const;
    // readZipMember's one try; the member's length in *memberLength.
    unsigned char* readZipMemberOnce(const std::string& archive, const std::string& archivePath,
                                     const std::string& memberName, uint64_t* memberLength) const;
    // isDirectoryExist's one look.
    bool directoryExists(const std::string& dirPath) const;
    void listDirectory(const std::string& fullDir, std::vector<std::string>* files, bool recursive,
                       std::vector<std::pair<uint64_t, uint64_t>>* ancestors) const;

    static std::atomic<bool> s_popupNotify;
};

// A file FileUtils::openParts opened, read from its start by its owner:
// the file's size as it was opened, no more.
class FileParts {
public:
    FileParts() = default;
    FileParts(const FileParts&) = delete;
    FileParts& operator=(const FileParts&) = delete;
    ~FileParts();

    size_t size() const { return _size; }
    // Reads up to n of the bytes not yet read into `into`: how many, 0 once
    // every byte was read or when the file could not be read further.
    size_t read(char* into, size_t n);
    // Whether every byte was read.
    bool whole() const { return _file != nullptr && _left == 0; }

private:
    friend class FileUtils;
    FILE* _file = nullptr;
    size_t _size = 0;
    size_t _left = 0;
};

// A file FileUtils::startReading is reading into a buffer. Its bytes are
// read only after waitFor answers that they have arrived; the buffer is not
// resized or freed before finish (or the destructor) has returned.
class FileReading {
public:
    FileReading();
    FileReading(const FileReading&) = delete;
    FileReading& operator=(const FileReading&) = delete;
    // Finishes the read when it was not.
    ~FileReading();

    // Waits until the first n bytes have arrived, or the read stopped short
    // of them: the bytes from the start that have arrived.
    size_t waitFor(size_t n);
    // Fresh memory the caller fills next: its pages are made present by the
    // helpers once the file's pieces are taken (until the read finishes, or
    // the caller says it filled what it needed).
    void prepare(void* block, size_t size);
    void stopPreparing();
    // Waits for every piece and closes the file: OK when the whole file
    // arrived, else ReadFailed with the buffer cut to the bytes that did.
    FileUtils::Status finish();

private:
    friend class FileUtils;
    FILE* _file = nullptr;
    ResizableBuffer* _buffer = nullptr;
    size_t _size = 0;
    std::unique_ptr<PieceWork> _work;
};

} // namespace engine

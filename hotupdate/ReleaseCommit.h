// The commit of a release into a storage folder, which every reader of the
// folder (the game's threads through the file service, the host as it
// boots) finds holding one release whole: the old one until the frame of the
// switch (the manager reports the new release from that step on), the new
// one from then on.
//
// The new release is built beside storage, in the temporary folder's
// ".hotupdate/next/" (stage, on a worker): a hard link of each of storage's
// files the release keeps, a link of each file the update fetched (or
// extracted), its manifest and the record of the sizes of the files storage
// then holds (".hotupdate/stored"); then one syncfs makes all of it durable,
// the fetched files' data included. Nothing in storage or the temporary
// folder changes meanwhile: a kill or a power cut while it is built leaves
// the old release in storage and the update's files where they were, and the
// next commit builds it again.
//
// The built folder then takes storage's place in one exchange of the two
// folders (renameat2 with RENAME_EXCHANGE), on the main thread (putInPlace), the file service's resolved paths dropped in the
// same step (FileUtils::changeUnderReaders: a read on another thread that
// overlapped it is made again). A file system without that exchange gets two
// renames (storage aside, the built folder in): storage's path then names
// no folder for that moment, which readers through the file service wait
// out, and the commit is listed in the writable folder's list of commits
// under way (".hotupdate-commits/", one entry per storage folder, written
// while the release is built and made durable by the same syncfs), so that
// a kill between the two renames is mended as the host starts
// (finishInterruptedCommits, before the game's scripts run) or by the next
// manager: the built release takes the path. The temporary folder (the
// replaced release in it) moves into storage's own ".hotupdate/discarded/" in
// the same step. A worker then makes the switch durable (makeSwitchDurable),
// and only then is the game told (event 8, in the frame after): a power cut
// before may bring the replaced release back, never once the game was told
// of the new one. The worker then deletes what was replaced (tidy); a kill or
// a power cut before that leaves it for the next manager (a record of the
// release in force is removed at load).
//
// A storage folder reached through a link (a launcher moved it) is followed
// as the reads follow it: its files are listed where the link leads, and the
// release takes the place of the folder there, the link kept. That folder
// must be on the file system of the temporary folder, where the release is
// built; otherwise the commit fails, with the reason.
//
// While the release is built and until it is in place, storage is the
// commit's: the runtime's changes there for the game (FileUtils' writes and
// removals, downloads, saved images) are refused at the call (FolderHolds.h,
// held by the manager), so none is lost with the replaced folder after its
// caller was told it was made.
//
// A commit cut short by an earlier version of the updater (a journal
// ".hotupdate/commit.manifest" in the temporary folder, moves made into
// storage one by one) is not rolled forward: when files may have moved,
// storage holds neither release whole and is set aside with the journal and
// the update's record; the shipped release serves and the release is fetched
// again.
//
// Within one process the commits of one storage folder never build at the
// same time: a commit holds its folder's claim while it builds
// (CommitClaim); a built release is put in place only by the commit that
// built it.
//
// Any thread, unless said otherwise; the file work of one call runs on the
// thread that makes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine {
namespace extension {

class AssetMap;
class Manifest;

class ReleaseCommit {
public:
    // What the release brings into storage, paths relative to the storage
    // folder unless said otherwise.
    struct Plan {
        struct Placement {
            std::string from; // absolute: the file in the temporary folder
            std::string to;
        };
        // Folders of archives' contents (made even when empty).
        std::vector<std::string> directories;
        // Archives' contents first: a file the manifest names wins over an
        // archive's file of the same name.
        std::vector<Placement> placements;
        // Files of assets the release drops (not used by another asset).
        std::vector<std::string> removals;
    };

    // The sizes of the files a commit put into storage, by path.
    using StoredSizes = std::unordered_map<std::string, uint64_t>;

    // Both paths end in "/".
    ReleaseCommit(std::string storagePath, std::string tempStoragePath);

    const std::string& storagePath() const { return _storagePath; }
    const std::string& tempStoragePath() const { return _tempStoragePath; }
    // Where the next release is built (in the temporary folder).
    std::string nextPath() const;
    // The commit journal an earlier version of the updater wrote.
    std::string journalPath() const;
    // Where an archive asset of the update extracts to, in the temporary folder.
    std::string extractionFolder(std::string_view key) const;

    // What committing `release` over `previous` (the assets storage holds;
    // null: none) brings. False when a file the plan needs is not in the
    // temporary folder; *missing then names those assets.
    bool plan(const Manifest& release, const AssetMap* previous, Plan* plan, std::vector<std::string>* missing) const;
    // The folder the reads find at storage's path, without a final "/": a
    // link there is followed (to the end of a chain of links), and the
    // release is listed from and put in place of the folder it leads to.
    std::string storageFolder() const;
    // Builds the release beside storage, durable, and lists the commit;
    // `token` marks what was built as this commit's. Nothing in storage or
    // the temporary folder changes. False when it cannot be built whole
    // (storage cannot be listed whole, a file cannot be linked, the disk is
    // full, ...): *reason says why (the system's text last), errno is the
    // system's error (0 when there is none), and nothing built or listed is
    // left.
    bool stage(const Manifest& release, const AssetMap* previous, const Plan& plan, const std::string& token,
               std::string* reason);
    // Main thread: puts the release this commit built (`token`) in storage's
    // place, runs `inForce` (the release made the one in force) in the same
    // step, and moves the temporary folder aside (*discarded: where to, ""
    // when it stayed). False, with nothing changed and *reason set, when it
    // cannot.
    bool putInPlace(const std::string& token, const std::function<void()>& inForce, std::string* discarded,
                    std::string* reason);
    // After putInPlace: the switch made to survive a power cut (the folders
    // it renamed in synchronised). Until it returns, a power cut may bring
    // the replaced release back.
    void makeSwitchDurable(const std::string& discarded) const;
    // After makeSwitchDurable: the listing ended, the replaced release and
    // the update's files deleted.
    void tidy(const std::string& discarded);
    // A release built and not put in place (nothing changed), deleted, and
    // its listing ended.
    void dropBuilt();

    // Mends a commit cut short in storage's folder (a switch between its two
    // renames; a journal left by an earlier version); a commit of this
    // storage folder building in this process is waited for (wait) or left
    // alone.
    void finishInterrupted(bool wait);

    // What commits moved aside into storage's work folder and a kill left
    // there (the replaced release, the update's files): deleted by a worker.
    void deleteLeftovers() const;

    // The host's start: mends every commit cut short that the writable
    // folder lists, before the game's scripts run. An entry it cannot read
    // (empty, not a path it could have written, a link) is left for the
    // manager of that storage folder.
    static void finishInterruptedCommits();

    // Sets the storage folder aside whole, by one rename into the temporary
    // folder (a worker of the task pool deletes what it held, when there is
    // one), and makes it again, empty; readers through the file service see
    // one or the other.
    void setStorageAside();

    // The record of the sizes of the files commits put into a storage folder
    // (".hotupdate/stored" in it), read; false when there is none or it
    // cannot be read. `each` is called for every entry.
    static bool readStored(const std::string& storagePath,
                           const std::function<void(std::string_view path, uint64_t size)>& each);
    static std::string storedPathOf(const std::string& storagePath);
    // That record's text.
    static std::string storedText(const StoredSizes& sizes);

private:
    // Enters the storage folder in the writable folder's list of commits
    // under way (not durable by itself); takes it out.
    bool list();
    void unlist();
    std::string listEntryPath() const;
    // Whether the list has an entry for this storage folder; *digest gets
    // the journal's digest an earlier version recorded (left alone when it
    // records none).
    bool listed(std::string* digest) const;
    // A switch cut short between its two renames: the built release takes
    // storage's path (the replaced one when none was built whole).
    void restoreStorage();
    // A commit an earlier version began (its journal, or its listing with
    // the journal's digest).
    void finishEarlierCommit(bool isListed, const std::string& digest);
    // A commit that had begun and cannot be finished: storage is set aside
    // (the shipped release serves), with the journal and the update's
    // record, and the listing ends.
    void abandon(const std::string& why);

    std::string _storagePath;
    std::string _tempStoragePath;
};

// Holds the commit of one storage folder in this process while it lives.
class CommitClaim {
public:
    // wait: until a commit of the folder running now has ended; else the
    // claim fails at once when there is one.
    CommitClaim(const std::string& storagePath, bool wait);
    ~CommitClaim();
    CommitClaim(const CommitClaim&) = delete;
    CommitClaim& operator=(const CommitClaim&) = delete;

    bool held() const { return _held; }

private:
    std::string _storagePath;
    bool _held = false;
};

} // namespace extension
} // namespace engine

// The commit of a release into a storage folder: the files of the assets the
// release adds or changes move from the temporary folder into storage, the
// files of assets it drops are deleted, and its manifest takes the old one's
// place last, in one rename.
//
// Before anything moves, every source must be there and every destination
// free of links and other non-files; then what moves is flushed to disk, the
// storage folder is entered in the writable folder's list of commits under
// way (".hotupdate-commits/"), the release's manifest is written as the
// journal ".hotupdate/commit.manifest" in the temporary folder, and the
// entry is written again with the journal's digest. From that moment the
// commit is decided: a commit cut short (the process killed, a move failing)
// is finished by the host as it starts, before the game's scripts run
// (finishInterruptedCommits), and by the next manager that loads its local
// manifest (for journals no list names), so no reader of the storage
// folder, with or without a manager, ever finds a mix of two releases there
// at boot. The journal itself becomes storage's "project.manifest": taking
// the new release and ending the commit are one rename. The list's entry
// goes when the commit has ended.
//
// Each step is on disk before the next depends on it, so a power cut is
// no worse than a kill: the journal (file and folder) and the listing before
// the first move, the folders the files moved into before the journal
// becomes storage's manifest, and that switch before the temporary folder
// and the listing go.
//
// A journal is only rolled forward onto the storage it was written for: not
// onto a storage whose manifest is of a newer release (the journal is then
// stale and goes), and not when a file it counts as moved is not in
// storage as the release gives it, or a file still to move is not in the
// temporary folder as the release gives it (emptied, changed). Nor is a
// listed commit whose journal is missing (and storage's manifest is not
// that journal) or is not the journal listed. Storage then holds neither
// release whole: it is set aside with the journal and the update's record,
// the shipped release serves and the release is fetched again.
//
// Within one process the commits of one storage folder never overlap: a
// commit holds its folder's claim while it works (CommitClaim).
//
// Any thread; the file work of one commit runs on the thread that calls it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engine {
namespace extension {

class AssetMap;
class Manifest;

class ReleaseCommit {
public:
    // The file operations of one commit, paths relative to the storage
    // folder unless said otherwise.
    struct Plan {
        struct Move {
            std::string from; // absolute
            std::string to;
        };
        std::vector<std::string> directories;
        // Whole folders new to storage whose every file moves: one rename each.
        std::vector<Move> folders;
        std::vector<Move> moves;
        std::vector<std::string> removals;
    };

    // Both paths end in "/".
    ReleaseCommit(std::string storagePath, std::string tempStoragePath);

    const std::string& storagePath() const { return _storagePath; }
    const std::string& tempStoragePath() const { return _tempStoragePath; }
    std::string journalPath() const;
    // The replaced release's manifest, while a commit that cannot finish waits.
    std::string setAsidePath() const;
    // Where an archive asset of the update extracts to, in the temporary folder.
    std::string extractionFolder(std::string_view key) const;

    // What committing `release` over `previous` (the assets storage holds;
    // null: none) takes. False when a file the plan needs is not in the
    // temporary folder; *missing then names those assets.
    // *waiting (when given) names the assets whose files are there, still
    // to move.
    bool plan(const Manifest& release, const AssetMap* previous, Plan* plan, std::vector<std::string>* missing,
              std::vector<std::string>* waiting = nullptr) const;
    // Carries out a plan. With precheck (a commit not yet decided), every
    // destination is checked, then the commit is listed and its journal
    // written, before anything moves; without, it goes on with a decided one
    // whose journal is there, checking each destination as it goes. True
    // when the release is in storage whole.
    bool carryOut(const Manifest& release, const Plan& plan, bool precheck);
    // Finishes the commit cut short whose journal is in the temporary
    // folder, if any; a commit of this storage folder running in this process
    // is waited for (wait) or left to end by itself. When it cannot be
    // finished, storage's manifest is set aside (the shipped release serves
    // until it can be) and the list keeps the commit.
    void finishInterrupted(bool wait);

    // The host's start: finishes every commit cut short that the writable
    // folder lists, before the game's scripts run. An entry it cannot read
    // (empty, not a path it could have written, a link) is left for the
    // manager of that storage folder.
    static void finishInterruptedCommits();

    // Sets the storage folder aside whole, by one rename into the temporary
    // folder (a worker of the task pool deletes what it held, when there is
    // one), and makes it again, empty.
    void setStorageAside();

private:
    // Enters the storage folder in the writable folder's list of commits
    // under way, then with the digest of the journal (durably each time);
    // takes it out.
    bool list(const std::string& digest);
    void unlist();
    std::string listEntryPath() const;
    // Whether the list has an entry for this storage folder; *digest gets
    // the journal's digest it records (left alone when it records none).
    bool listed(std::string* digest) const;
    // Whether the file of an asset of `release` is below root as the
    // release gives it (a regular file of its size and md5, as far as the
    // release gives them).
    bool asGiven(const Manifest& release, const std::string& key, const std::string& root) const;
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

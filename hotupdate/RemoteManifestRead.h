// Reading a downloaded version file or remote manifest away from the main
// thread. Files past the size limit, manifests listing more assets than the
// asset limit, manifests whose "assets" is not an object and manifests with
// entries that cannot be used (an unsafe path, a reserved key; an md5 that
// is no digest when the files are to be checked against it) are refused
// (with the reason); a manifest that loads is
// compared with a snapshot of the local assets, and the assets it adds or
// changes are marked not started in its document, ready for it to become the
// record of the update, and the transfer that fetches them is planned.
//
// The record is made and consumed on the main thread and filled by one
// worker in between; the manifest it carries belongs to nobody else until
// the main thread takes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hotupdate/Manifest.h"

namespace engine {
namespace extension {

// Why a loaded manifest may not become a release: an "assets" member that is
// not an object, or entries that cannot be used, with their count and the
// first of them (for example The remote manifest has an entry that cannot be
// used: asset "a.txt": its path is not a plain relative path). With
// md5Checked (the files are to be checked against the manifest's md5), an
// md5 that is given but is not 32 hexadecimal digits makes its entry one
// that cannot be used. Empty when it may.
std::string refusalOfRelease(const Manifest& manifest, const char* what, bool md5Checked);

// Why the downloaded file at path, which did not load as a manifest, does
// not (empty, cut short, not JSON and where, not an object), for the
// event that reports it; `what` names it ("manifest").
std::string unreadableReason(const std::string& path, const char* what);

// The units of a transfer in the order it hands them out (from the back),
// with the sizes it knows of.
struct LaunchPlan {
    std::vector<std::string> queue;
    double knownBytes = 0;
    int sized = 0;
};
LaunchPlan planLaunch(const TransferUnitMap& units);

// The units that fetch what the changes add or change into the folder
// (files the new release drops are deleted when it is committed: until then
// the old release stays whole); each of their assets is marked not started
// in the release.
TransferUnitMap unitsOfChanges(const AssetChangeMap& changes, Manifest& release, const std::string& folder);

// Whether the file at path is the asset's as fetched: a regular file with
// the asset's md5 (when it gives one), else of its size (when it gives one).
bool isFetchedWhole(const std::string& path, const AssetEntry& asset);

// What an interrupted update still fetches, worked out from the assets of
// its record: each asset neither fetched nor untracked, and each one marked
// fetched that is no longer in the temporary folder as fetched (its
// archive's folder for an archive), to be marked not started; with what its
// archives extracted so far and the launch of its units. It reads every file
// the record marks fetched: on a worker.
struct ResumePlan {
    // Inputs: the record's assets as they were, its package URL and root,
    // and the update's folders.
    std::shared_ptr<const AssetMap> record;
    std::string packageUrl;
    std::string recordRoot;
    std::string tempFolder;
    std::string storageFolder;

    TransferUnitMap units;
    std::vector<std::string> gone;
    uint64_t extractedBytes = 0;
    LaunchPlan launch;

    // Any one thread.
    void run();
};

struct RemoteManifestRead {
    RemoteManifestRead() = default;
    ~RemoteManifestRead();
    RemoteManifestRead(const RemoteManifestRead&) = delete;
    RemoteManifestRead& operator=(const RemoteManifestRead&) = delete;

    // Inputs.
    bool versionOnly = false;
    std::string path;
    uint64_t maxBytes = 0;
    uint64_t maxAssets = 0;
    // Downloads are to be checked against the manifest's md5 (no verify
    // callback).
    bool md5Checked = false;
    // The local assets to compare with (none: no comparison).
    std::shared_ptr<const AssetMap> localAssets;
    // Where the transfer writes what it fetches.
    std::string unitFolder;
    // The record of an update that may be resumed, to plan (none: none).
    std::unique_ptr<ResumePlan> resume;

    // Results: the manifest read (one claim, whether or not it loaded), why
    // it was refused or does not load (empty when it loaded and was not
    // refused; a version file that does not load has none), whether it was
    // compared, and
    // then whether it changes anything (deletions too), the units that
    // fetch what it adds or changes (by asset key) and their launch.
    Manifest* manifest = nullptr;
    std::string refusal;
    bool compared = false;
    bool changesAny = false;
    TransferUnitMap units;
    LaunchPlan launch;

    // Worker side: reads, checks and compares, and plans a resumed update
    // of a manifest that may be installed.
    void run();
    // Hands the manifest over (the caller takes the claim).
    Manifest* takeManifest();

private:
    void read();
};

} // namespace extension
} // namespace engine

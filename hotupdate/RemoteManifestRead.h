// Reading a downloaded version file or remote manifest away from the main
// thread. Files past the size limit, manifests listing more assets than the
// asset limit, manifests whose "assets" is not an object and manifests with
// entries that cannot be used (an unsafe path, a reserved key; an md5 that
// is no digest when the files are to be checked against it) are refused
// (with the reason); a manifest that loads is
// compared with a snapshot of the local assets, and the assets it adds or
// changes are marked not started in its document, ready for it to become the
// record of the update.
//
// The record is made and consumed on the main thread and filled by one
// worker in between; the manifest it carries belongs to nobody else until
// the main thread takes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

    // Results: the manifest read (one claim, whether or not it loaded), why
    // it was refused (empty when it was not), and what it changes.
    Manifest* manifest = nullptr;
    std::string refusal;
    AssetChangeMap changes;
    bool compared = false;

    // Worker side: reads, checks and compares.
    void run();
    // Hands the manifest over (the caller takes the claim).
    Manifest* takeManifest();
};

} // namespace extension
} // namespace engine

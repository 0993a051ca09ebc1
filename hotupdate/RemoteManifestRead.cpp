#include "hotupdate/RemoteManifestRead.h"

#include <sys/stat.h>

#include <new>

#include <rapidjson/error/en.h>

#include "base/Log.h"
#include "base/Utils.h"
#include "hotupdate/HotUpdateFiles.h"
#include "hotupdate/HotUpdatePaths.h"
#include "hotupdate/ManifestText.h"
#include "hotupdate/ReleaseCommit.h"
#include "platform/FileUtils.h"

namespace engine {
namespace extension {

namespace {

// What the update adds to the release's written form after the read: its
// "updating" member (the assets it fetches have their state members from
// the read; a later state changes one digit).
constexpr uint64_t kRoomForMarks = 64;

} // namespace

std::string unreadableReason(const std::string& path, const char* what)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return formatToString("The remote %s is missing", what);
    if (info.st_size == 0)
        return formatToString("The remote %s is empty", what);
    JsonText text;
    if (!readTextFile(FileUtils::getInstance(), path, &text))
        return formatToString("The remote %s cannot be read", what);
    // Parsed as the manifest was (the same checks and nesting limit), on
    // this failure path only.
    JsonDocument parsed;
    DepthLimit handler(parsed);
    const rapidjson::ParseResult result = parseInPlace(text, handler);
    if (!result.IsError())
        return parsed.IsObject() ? formatToString("The remote %s does not load", what)
                                 : formatToString("The remote %s is not a JSON object", what);
    // A text that ends inside its JSON was cut short on its way (a server
    // that announced less than it sent, a body without a length that
    // stopped early): saying so tells more than the parser's last word.
    if (result.Offset() >= text.size)
        return formatToString("The remote %s ends before its JSON does, after %zu bytes: it was cut short", what,
                              text.size);
    return formatToString("The remote %s is not JSON: %s (at byte %zu of %zu)", what,
                          rapidjson::GetParseError_En(result.Code()), result.Offset(), text.size);
}

RemoteManifestRead::~RemoteManifestRead()
{
    if (manifest)
        manifest->dropRef();
}

std::string refusalOfRelease(const Manifest& manifest, const char* what, bool md5Checked)
{
    // Not a list of assets (a version file, an error page's JSON): taken as
    // an empty release it would delete every updated file.
    if (manifest.assetListMalformed())
        return formatToString("The %s's \"assets\" is not an object", what);
    int count = manifest.refusedEntries();
    std::string first = manifest.firstRefusal();
    if (md5Checked) {
        for (const auto& entry : *manifest.assetMap()) {
            if (!entry.second.md5Unusable)
                continue;
            if (count++ == 0)
                first = "asset \"" + printableText(entry.first) + "\": its md5 is not 32 hexadecimal digits";
        }
    }
    if (count == 0)
        return std::string();
    if (count == 1)
        return formatToString("The %s has an entry that cannot be used: %s", what, first.c_str());
    return formatToString("The %s has %d entries that cannot be used, the first: %s", what, count, first.c_str());
}

LaunchPlan planLaunch(const TransferUnitMap& units)
{
    LaunchPlan plan;
    plan.queue.reserve(units.size());
    for (const auto& entry : units) {
        if (entry.second.expectedSize > 0) {
            plan.knownBytes += entry.second.expectedSize;
            ++plan.sized;
        }
        plan.queue.push_back(entry.first);
    }
    return plan;
}

TransferUnitMap unitsOfChanges(const AssetChangeMap& changes, Manifest& release, const std::string& folder)
{
    TransferUnitMap units;
    const std::string& packageUrl = release.getPackageUrl();
    units.reserve(changes.size());
    for (const auto& change : changes) {
        if (change.second.kind == AssetChange::CHANGE_DELETED)
            continue;
        const ManifestAsset& asset = change.second.asset;
        units.emplace(change.first, TransferUnit{packageUrl + asset.path, folder + asset.path, change.first, asset.size});
        release.setAssetState(change.first, ManifestAsset::ASSET_NOT_STARTED);
    }
    return units;
}

bool isFetchedWhole(const std::string& path, const AssetEntry& asset)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // The md5 decides when there is one; else the size, when given.
    const std::string_view md5 = asset.md5;
    if (md5.size() == 32 && isMd5Text(std::string(md5)))
        return equalsIgnoringAsciiCase(md5OfFile(path), md5);
    return asset.size <= 0 || static_cast<float>(st.st_size) == asset.size;
}

void ResumePlan::run()
{
    const ReleaseCommit commit(storageFolder, tempFolder);
    for (const auto& entry : *record) {
        const AssetEntry& asset = entry.second;
        if (asset.downloadState == ManifestAsset::ASSET_UNTRACKED)
            continue;
        const std::string path(asset.path);
        if (asset.downloadState != ManifestAsset::ASSET_DOWNLOADED) {
            std::string key(entry.first);
            units.emplace(key, TransferUnit{packageUrl + path, recordRoot + path, key, asset.size});
            continue;
        }
        // Marked done, but no longer in the temporary folder as fetched (a
        // power cut loses what the disk had not been given yet: the record
        // can reach the disk before the files it names, which then read
        // empty or short): fetched again rather than reported as in place.
        if (asset.compressed) {
            const std::string folder = commit.extractionFolder(entry.first);
            if (isDirectory(folder)) {
                extractedBytes += treeSize(folder);
                continue;
            }
        } else if (isFetchedWhole(tempFolder + path, asset)) {
            continue;
        }
        std::string key(entry.first);
        gone.push_back(key);
        units.emplace(key, TransferUnit{packageUrl + path, tempFolder + path, key, asset.size});
    }
    launch = planLaunch(units);
}

Manifest* RemoteManifestRead::takeManifest()
{
    Manifest* taken = manifest;
    manifest = nullptr;
    return taken;
}

void RemoteManifestRead::run()
{
    read();
    if (refusal.empty() && manifest && manifest->isLoaded()) {
        if (resume)
            resume->run();
        return;
    }
    // Nothing planned is used: let go here, not on the main thread.
    TransferUnitMap().swap(units);
    launch = LaunchPlan();
    resume.reset();
}

void RemoteManifestRead::read()
{
    const char* what = versionOnly ? "version file" : "manifest";
    manifest = new (std::nothrow) Manifest();
    if (!manifest)
        return;
    // The size decides before anything is read into memory.
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > maxBytes) {
        refusal = formatToString("The remote %s is %lld bytes, more than the %llu allowed", what,
                                 static_cast<long long>(info.st_size), static_cast<unsigned long long>(maxBytes));
        return;
    }
    if (versionOnly) {
        manifest->parseVersionOnly(path);
        return;
    }
    manifest->parseFile(path);
    // Its files land in the temporary folder, whatever folder it was
    // downloaded into.
    if (!unitFolder.empty())
        manifest->setManifestRoot(unitFolder);
    if (!manifest->isLoaded()) {
        refusal = manifest->readRefusal().empty() ? unreadableReason(path, what)
                                                  : "The remote manifest is refused: " + manifest->readRefusal();
        return;
    }
    const AssetMap& assets = *manifest->assetMap();
    if (assets.size() > maxAssets) {
        refusal = formatToString("The remote manifest lists %llu assets, more than the %llu allowed",
                                 static_cast<unsigned long long>(assets.size()),
                                 static_cast<unsigned long long>(maxAssets));
        return;
    }
    // A release without an entry it lists is not the release: installed, it
    // would stay short of that file for good.
    refusal = refusalOfRelease(*manifest, "remote manifest", md5Checked);
    if (!refusal.empty())
        return;
    if (localAssets) {
        const AssetChangeMap changes = diffAssetMaps(*localAssets, assets);
        units = unitsOfChanges(changes, *manifest, unitFolder);
        launch = planLaunch(units);
        changesAny = !changes.empty();
        compared = true;
    }
    // The release is kept as the manifest writes it (indented, with the
    // update's marks): never more than a download may bring, or storage
    // would hold what no download is allowed to, read at every start.
    const uint64_t stored = manifest->writtenSize() + kRoomForMarks;
    if (stored > maxBytes)
        refusal = formatToString("The remote manifest would be stored as %llu bytes, more than the %llu allowed",
                                 static_cast<unsigned long long>(stored), static_cast<unsigned long long>(maxBytes));
}

} // namespace extension
} // namespace engine

// libFuzzer entry for manifest parsing and the operations that walk what was
// parsed (build with clang and -DENGINE_FUZZ=ON; seed it with any manifests,
// e.g. those the hot-update tests write).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hotupdate/HotUpdatePaths.h"
#include "hotupdate/Manifest.h"
#include "hotupdate/ManifestShape.h"

using engine::extension::Manifest;

namespace {

// The text read from a file as a release that serves (its records made while
// parsing) answers as the whole document: the same records, in order.
void expectRecordsAsWhole(const std::string& text, Manifest* whole)
{
    static const std::string path = [] {
        char pattern[] = "/tmp/fuzz_manifest_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0)
            abort();
        close(fd);
        return std::string(pattern);
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0)
        abort();
    Manifest records;
    records.parseFileAsRecords(path);
    if (records.isLoaded() != whole->isLoaded())
        abort();
    if (!records.isLoaded())
        return;
    const auto* mine = records.assetMap();
    const auto* theirs = whole->assetMap();
    if (mine->size() != theirs->size() || records.refusedEntries() != whole->refusedEntries() ||
        records.firstRefusal() != whole->firstRefusal() || records.getVersion() != whole->getVersion())
        abort();
    auto other = theirs->begin();
    for (const auto& entry : *mine) {
        const auto& a = entry.second;
        const auto& b = other->second;
        if (entry.first != other->first || a.md5 != b.md5 || a.path != b.path || a.compressed != b.compressed ||
            a.size != b.size || a.downloadState != b.downloadState || a.md5Unusable != b.md5Unusable)
            abort();
        ++other;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto* manifest = new Manifest(text, "/fuzz/");
    auto* empty = new Manifest(std::string("{}"), "/fuzz/");
    // What the quick shape check accepts, the parser accepts, with the same
    // version.
    const std::string padded = text + std::string(16, '\0');
    std::string version;
    if (engine::extension::checkManifestShape(padded.data(), size, &version) == engine::extension::ManifestShape::Plain &&
        (!manifest->isLoaded() || version != manifest->getVersion()))
        abort();
    expectRecordsAsWhole(text, manifest);
    if (manifest->isLoaded()) {
        for (const auto& entry : *manifest->assetMap()) {
            // Every kept path obeys the path rules.
            if (!engine::extension::isSafeRelativePath(entry.second.path) || entry.first.rfind('@', 0) == 0)
                abort();
        }
        manifest->diffAssets(empty);
        empty->diffAssets(manifest);
        engine::extension::TransferUnitMap units;
        manifest->collectResumeUnits(&units);
        manifest->getSearchPaths();
        manifest->sameVersions(empty);
        Manifest::compareVersionText(manifest->getVersion(), text);
        manifest->setUpdating(true);
        for (const auto& entry : *manifest->assetMap())
            manifest->setAssetState(std::string(entry.first), 2);
    }
    empty->dropRef();
    manifest->dropRef();
    return 0;
}

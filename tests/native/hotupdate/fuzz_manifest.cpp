// libFuzzer entry for manifest parsing and the operations that walk what was
// parsed (build with clang and -DENGINE_FUZZ=ON; seed it with any manifests,
// e.g. those the hot-update tests write).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hotupdate/HotUpdatePaths.h"
#include "hotupdate/Manifest.h"
#include "hotupdate/ManifestShape.h"

using engine::extension::Manifest;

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

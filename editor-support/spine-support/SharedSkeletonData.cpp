// Skeleton data, attachment loader and atlas shared by the renderers made
// from the same bytes.
#include "editor-support/spine-support/SharedSkeletonData.h"

#include <cstring>
#include <unordered_map>

#include "editor-support/Texture2D.h"
#include "editor-support/spine-support/EngineAttachmentLoader.h"
#include "editor-support/spine-support/SpineRuntimeHooks.h"

namespace spine {

using engine::middleware::Texture2D;

class SharedSkeletonData {
public:
    SharedSkeletonData(spAtlas* atlas, EngineAttachmentLoader* loader, spSkeletonData* data)
        : atlas(atlas), loader(loader), data(data)
    {
    }
    ~SharedSkeletonData();
    SharedSkeletonData(const SharedSkeletonData&) = delete;
    SharedSkeletonData& operator=(const SharedSkeletonData&) = delete;

    spAtlas* const atlas;
    EngineAttachmentLoader* const loader;
    spSkeletonData* const data;
    // The registry's key; empty for a set that is not shared.
    std::string key;
    // A renderer of this set ran a frame's code on scratch objects.
    bool passWarmed = false;
};

namespace {

struct RegistryEntry {
    std::weak_ptr<SharedSkeletonData> set;
    const SharedSkeletonData* raw;
};

// Never destroyed: a set may outlive static destruction's order.
std::unordered_map<std::string, RegistryEntry>& registry()
{
    static auto* sets = new std::unordered_map<std::string, RegistryEntry>();
    return *sets;
}

// The sources of the atlas being built from text; its pages' loader.
const SpineAtlasSource* gBuildingAtlas = nullptr;

Texture2D* sourcePageTexture(const char* pageFileName)
{
    if (!gBuildingAtlas || !pageFileName)
        return nullptr;
    for (const auto& page : gBuildingAtlas->pageTextures) {
        if (page.first == pageFileName)
            return page.second;
    }
    return nullptr;
}

spAtlas* buildAtlas(const SpineAtlasSource& source)
{
    if (source.text.size() > static_cast<size_t>(SP_MAX_INPUT_LENGTH))
        return nullptr;
    // A texture's parameter callback runs script while the atlas is built,
    // which may build another: the outer build's loader comes back after it.
    const SpineAtlasSource* outerSource = gBuildingAtlas;
    const SpinePageTextureLoader outerLoader = spinePageTextureLoader();
    gBuildingAtlas = &source;
    setSpinePageTextureLoader(source.pageTextures.empty() ? nullptr : sourcePageTexture);
    spAtlas* atlas = spAtlas_create(source.text.data(), static_cast<int>(source.text.size()),
                                    source.directory.c_str(), nullptr);
    gBuildingAtlas = outerSource;
    setSpinePageTextureLoader(outerLoader);
    return atlas;
}

template <typename T>
void appendBits(std::string* key, const T& value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    key->append(bytes, sizeof(T));
}

void appendSized(std::string* key, const char* bytes, size_t length)
{
    appendBits(key, length);
    key->append(bytes, length);
}

// Everything the loaded set depends on, byte for byte.
std::string keyOf(SkeletonFormat format, const char* skeletonBytes, int skeletonLength,
                  const SpineAtlasSource& atlas, float scale)
{
    std::string key;
    key.reserve(static_cast<size_t>(skeletonLength) + atlas.text.size() + 64);
    key += format == SkeletonFormat::Json ? 'j' : 'b';
    appendBits(&key, scale);
    appendSized(&key, atlas.directory.data(), atlas.directory.size());
    appendSized(&key, atlas.text.data(), atlas.text.size());
    appendBits(&key, atlas.pageTextures.size());
    for (const auto& page : atlas.pageTextures) {
        appendSized(&key, page.first.data(), page.first.size());
        appendBits(&key, page.second);
        appendBits(&key, page.second ? page.second->getPixelsWide() : 0);
        appendBits(&key, page.second ? page.second->getPixelsHigh() : 0);
    }
    appendSized(&key, skeletonBytes, static_cast<size_t>(skeletonLength));
    return key;
}

spSkeletonData* readData(SkeletonFormat format, EngineAttachmentLoader* loader, const char* bytes, int length,
                         const std::string& skeletonDataFile, float scale)
{
    spSkeletonData* data = nullptr;
    if (format == SkeletonFormat::Json) {
        spSkeletonJson* json = spSkeletonJson_create(&loader->super);
        if (json) {
            json->scale = scale;
            data = bytes ? spSkeletonJson_readSkeletonData(json, bytes, length)
                         : spSkeletonJson_readSkeletonDataFile(json, skeletonDataFile.c_str());
            spSkeletonJson_dispose(json);
        }
    } else {
        spSkeletonBinary* binary = spSkeletonBinary_create(&loader->super);
        if (binary) {
            binary->scale = scale;
            data = bytes ? spSkeletonBinary_readSkeletonData(binary, reinterpret_cast<const unsigned char*>(bytes),
                                                             length)
                         : spSkeletonBinary_readSkeletonDataFile(binary, skeletonDataFile.c_str());
            spSkeletonBinary_dispose(binary);
        }
    }
    return data;
}

// Loader and data over an atlas (owned from here on); bytes null: read the
// file (which logs when it cannot).
std::shared_ptr<SharedSkeletonData> load(SkeletonFormat format, const std::string& skeletonDataFile, spAtlas* atlas,
                                         const char* bytes, int length, float scale)
{
    if (!atlas)
        return nullptr;
    EngineAttachmentLoader* loader = makeEngineAttachmentLoader(atlas);
    spSkeletonData* data = loader ? readData(format, loader, bytes, length, skeletonDataFile, scale) : nullptr;
    auto set = std::make_shared<SharedSkeletonData>(atlas, loader, data);
    return set;
}

} // namespace

SharedSkeletonData::~SharedSkeletonData()
{
    if (!key.empty()) {
        auto& sets = registry();
        auto found = sets.find(key);
        if (found != sets.end() && found->second.raw == this)
            sets.erase(found);
    }
    if (data)
        spSkeletonData_dispose(data);
    if (loader)
        spAttachmentLoader_dispose(&loader->super);
    spAtlas_dispose(atlas);
}

SkeletonDataHold::SkeletonDataHold(std::shared_ptr<SharedSkeletonData> set) : _set(std::move(set))
{
    for (spAtlasPage* page = _set && _set->atlas ? _set->atlas->pages : nullptr; page; page = page->next) {
        if (page->rendererObject)
            _pageTextures.push_back(static_cast<Texture2D*>(page->rendererObject));
    }
}

SkeletonDataHold::~SkeletonDataHold()
{
    if (_set.use_count() > 1) {
        for (Texture2D* texture : _pageTextures)
            texture->dropRef();
    }
}

spAtlas* SkeletonDataHold::atlas() const { return _set ? _set->atlas : nullptr; }
EngineAttachmentLoader* SkeletonDataHold::loader() const { return _set ? _set->loader : nullptr; }
spSkeletonData* SkeletonDataHold::data() const { return _set ? _set->data : nullptr; }

bool SkeletonDataHold::takePassWarming()
{
    if (!_set || _set->passWarmed)
        return false;
    _set->passWarmed = true;
    return true;
}

std::shared_ptr<SkeletonDataHold> holdSkeletonData(SkeletonFormat format, const std::string& skeletonDataFile,
                                                   const SpineAtlasSource& atlas, float scale)
{
    installSpineRuntimeHooks();
    int length = 0;
    char* bytes = spReadFile(skeletonDataFile.c_str(), &length);
    if (!bytes) {
        // Nothing to share: the reader reports the file as before.
        auto set = load(format, skeletonDataFile, buildAtlas(atlas), nullptr, 0, scale);
        return set ? std::make_shared<SkeletonDataHold>(std::move(set)) : nullptr;
    }
    std::string key = keyOf(format, bytes, length, atlas, scale);
    auto& sets = registry();
    auto found = sets.find(key);
    if (found != sets.end()) {
        if (std::shared_ptr<SharedSkeletonData> set = found->second.set.lock()) {
            spFree(bytes);
            // The pages' textures as the atlas's load would have given them
            // (which may run script: the set is held here meanwhile).
            for (spAtlasPage* page = set->atlas->pages; page; page = page->next)
                spineTakePageTextureAgain(page);
            return std::make_shared<SkeletonDataHold>(std::move(set));
        }
    }
    std::shared_ptr<SharedSkeletonData> set = load(format, skeletonDataFile, buildAtlas(atlas), bytes, length, scale);
    spFree(bytes);
    if (!set)
        return nullptr;
    // Data that could not be read is not offered to others: each renderer
    // reports its own failure.
    if (set->data) {
        // Building the atlas may have run script that loaded the same set:
        // the newer one is offered from now on.
        set->key = std::move(key);
        sets[set->key] = RegistryEntry{set, set.get()};
    }
    return std::make_shared<SkeletonDataHold>(std::move(set));
}

std::shared_ptr<SkeletonDataHold> holdOwnSkeletonData(SkeletonFormat format, const std::string& skeletonDataFile,
                                                      spAtlas* atlas, float scale)
{
    installSpineRuntimeHooks();
    auto set = load(format, skeletonDataFile, atlas, nullptr, 0, scale);
    return set ? std::make_shared<SkeletonDataHold>(std::move(set)) : nullptr;
}

size_t sharedSkeletonDataCount() { return registry().size(); }

} // namespace spine

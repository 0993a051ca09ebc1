// The integration's factory: the process-wide factory, the shared runtime
// instance, file and text loading, the construction hooks and the per-frame
// advance.
#include "editor-support/dragonbones/EngineFactory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "editor-support/MiddlewareManager.h"
#include "editor-support/Texture2D.h"
#include "editor-support/dragonbones/EngineArmatureDisplay.h"
#include "editor-support/dragonbones/EngineSlot.h"
#include "editor-support/dragonbones/EngineTextureAtlasData.h"
#include "kits/dragonbones/Armature.h"
#include "kits/dragonbones/BinaryDataParser.h"
#include "kits/dragonbones/DragonBones.h"
#include "kits/dragonbones/DragonBonesData.h"
#include "kits/dragonbones/JSONDataParser.h"
#include "platform/FileUtils.h"

namespace dragonBones {

namespace {

// The process-wide factory, made by getFactory and deleted by destroyFactory.
EngineFactory* gFactory = nullptr;
// The shared runtime instance and the display that hears its sound events
// (which the instance holds one reference on).
DragonBones* gSharedInstance = nullptr;
EngineArmatureDisplay* gEventManager = nullptr;
// The instance being advanced, and an instance (with its event manager)
// retired by destroyFactory during that advance, deleted once it returns.
DragonBones* gAdvancing = nullptr;
DragonBones* gRetiredInstance = nullptr;
EngineArmatureDisplay* gRetiredEventManager = nullptr;

// Every constructed factory, added by the constructor and removed by the destructor.
// destroyFactory and a newly made shared instance repoint all of them.
std::vector<EngineFactory*>& liveFactories()
{
    static auto* factories = new std::vector<EngineFactory*>(); // outlives static destructors
    return *factories;
}

// Checked by the runtime's class type index instead of dynamic_cast; null for a null atlas or any
// other atlas class.
EngineTextureAtlasData* asEngineAtlas(TextureAtlasData* atlas)
{
    return atlas && atlas->getClassTypeIndex() == EngineTextureAtlasData::getTypeIndex()
               ? static_cast<EngineTextureAtlasData*>(atlas)
               : nullptr;
}

// Binary data must open with the four signature bytes; anything shorter is refused before memcmp
// reads it.
bool startsWithSignature(const engine::Data& data)
{
    return data.byteCount() >= 4 && std::memcmp(data.bytes(), "DBDT", 4) == 0;
}

} // namespace

EngineFactory* EngineFactory::getFactory()
{
    // Made on the first call; after destroyFactory, the next call makes a fresh one.
    if (!gFactory)
        gFactory = new EngineFactory();
    return gFactory;
}

// The order matters. The instance is unpublished, then unhooked from every factory and armature,
// then deleted or deferred, and only then is the process-wide factory deleted.
void EngineFactory::destroyFactory()
{
    if (gSharedInstance) {
        DragonBones* instance = gSharedInstance;
        gSharedInstance = nullptr;
        // Cleared on every live factory, not only the process-wide one, so none keeps a pointer to
        // the instance being retired.
        for (EngineFactory* factory : liveFactories())
            factory->_dragonBones = nullptr;
        // Armatures that outlive the instance release themselves directly.
        for (BaseObject* object : BaseObject::getAllObjects()) {
            if (object->getClassTypeIndex() != Armature::getTypeIndex())
                continue;
            auto* armature = static_cast<Armature*>(object);
            if (armature->_dragonBones == instance)
                armature->_dragonBones = nullptr;
        }
        if (instance == gAdvancing) {
            // Asked from inside the instance's own advance (an event
            // callback): it goes when the advance returns.
            gRetiredInstance = instance;
            gRetiredEventManager = gEventManager;
        } else {
            delete instance;
            // Gives back the reference the constructor took for the instance.
            if (gEventManager)
                gEventManager->dropRef();
        }
        // Cleared in both branches; in the deferred one, its reference now travels with
        // gRetiredEventManager.
        gEventManager = nullptr;
    }
    if (gFactory) {
        EngineFactory* factory = gFactory;
        // Unpublished before the delete, so the destructor's hand-over check sees no process-wide
        // factory and registers nothing.
        gFactory = nullptr;
        delete factory;
    }
}

bool EngineFactory::isInit() { return gFactory != nullptr; }

void EngineFactory::clearAllFactories()
{
    // Clears the data of every live factory, not only the process-wide one.
    for (EngineFactory* factory : liveFactories())
        factory->clear(false);
}

WorldClock* EngineFactory::getClock() { return gSharedInstance ? gSharedInstance->getClock() : nullptr; }

EngineArmatureDisplay* EngineFactory::getSharedSoundEventManager() { return gSharedInstance ? gEventManager : nullptr; }

// Only the first factory, or the first one after destroyFactory, makes the shared instance and
// becomes the manager's timer. Later factories share that instance and are advanced through it.
EngineFactory::EngineFactory() : BaseFactory(nullptr)
{
    liveFactories().push_back(this);
    if (!gSharedInstance) {
        gEventManager = EngineArmatureDisplay::create();
        // Held past the autorelease. This is the instance's one reference, given up by
        // destroyFactory directly or after a deferred delete.
        if (gEventManager)
            gEventManager->holdRef();
        // The instance is built even when the event manager could not be made, in which case it
        // gets a null one.
        gSharedInstance = new DragonBones(gEventManager);
        // Factories left without an instance by destroyFactory take the new one.
        for (EngineFactory* factory : liveFactories())
            factory->_dragonBones = gSharedInstance;
        // Registering with the manager is what makes update run each frame.
        engine::middleware::MiddlewareManager::getInstance()->addTimer(this);
    }
    _dragonBones = gSharedInstance;
}

EngineFactory::~EngineFactory()
{
    // Cleared first while still listed, then unlisted, so destroyFactory and a new instance no
    // longer reach it.
    clear(false);
    auto& factories = liveFactories();
    factories.erase(std::remove(factories.begin(), factories.end(), this), factories.end());
    // A factory made by a script that drove the shared instance hands the
    // per-frame update to the process-wide factory (the middleware part of
    // this one unregisters itself as it goes).
    engine::middleware::MiddlewareManager* manager = engine::middleware::MiddlewareManager::existingInstance();
    // Handed over only while a shared instance is alive, a different process-wide factory exists,
    // and this factory was the registered timer; otherwise no timer is added here.
    if (manager && gSharedInstance && gFactory && gFactory != this && manager->isRegistered(this))
        manager->addTimer(gFactory);
}

void EngineFactory::update(float dt)
{
    DragonBones* instance = gSharedInstance;
    // An event callback that updates again is ignored: the runtime does not
    // advance inside its own advance.
    if (!instance || gAdvancing)
        return;
    // Set around the advance, so that destroyFactory called from an event callback defers the
    // delete instead of freeing the running instance.
    gAdvancing = instance;
    instance->advanceTime(dt);
    gAdvancing = nullptr;
    // This factory may be gone by now (destroyFactory from a callback).
    if (gRetiredInstance) {
        delete gRetiredInstance;
        gRetiredInstance = nullptr;
        if (gRetiredEventManager) {
            gRetiredEventManager->dropRef();
            gRetiredEventManager = nullptr;
        }
    }
}

DragonBonesData* EngineFactory::parseDragonBonesDataFile(const std::string& filePath, const std::string& name,
                                                         float scale)
{
    // An empty name never reads the cache; a named set that was already parsed is returned without
    // touching the file.
    if (DragonBonesData* cached = name.empty() ? nullptr : getDragonBonesData(name))
        return cached;
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::string fullPath = files->fullPathForFilename(filePath);
    // Existence is checked on the path as given, while the bytes are read from the resolved full
    // path.
    if (!files->isFileExist(filePath))
        return nullptr;
    // A full path containing .json anywhere is read as text; any other is read as bytes.
    if (fullPath.find(".json") != std::string::npos) {
        const std::string text = files->getStringFromFile(filePath);
        return parseDragonBonesData(text.data(), text.size(), name, scale);
    }
    // The parsers copy what they keep: the bytes stay ours.
    const engine::Data bytes = files->getDataFromFile(fullPath);
    if (bytes.hasNoBytes())
        return nullptr;
    return parseDragonBonesData(reinterpret_cast<const char*>(bytes.bytes()), static_cast<size_t>(bytes.byteCount()),
                                name, scale);
}

TextureAtlasData* EngineFactory::parseTextureAtlasDataFile(const std::string& filePath, const std::string& name,
                                                           float scale)
{
    engine::FileUtils* files = engine::FileUtils::getInstance();
    // Kept on the factory because onBuildTextureAtlasData prefixes each atlas image path with this
    // file's directory, so it must be set before the parse below.
    atlasFilePath = files->fullPathForFilename(filePath);
    const std::string text = files->getStringFromFile(atlasFilePath);
    if (text.empty())
        return nullptr;
    return parseTextureAtlasData(text.data(), text.size(), nullptr, name, scale);
}

DragonBonesData* EngineFactory::parseDragonBonesDataOnly(const std::string& filePathOrText, const std::string& name,
                                                         float scale)
{
    if (DragonBonesData* cached = name.empty() ? nullptr : getDragonBonesData(name))
        return cached;
    // A string containing .dbbin is a binary file path that must exist and start with the
    // signature; any other string is itself parsed as JSON text and is not opened as a file.
    if (filePathOrText.find(".dbbin") != std::string::npos) {
        engine::FileUtils* files = engine::FileUtils::getInstance();
        if (!files->isFileExist(filePathOrText))
            return nullptr;
        const engine::Data bytes = files->getDataFromFile(files->fullPathForFilename(filePathOrText));
        if (!startsWithSignature(bytes))
            return nullptr;
        return _binaryParser.parseDragonBonesData(reinterpret_cast<const char*>(bytes.bytes()),
                                                  static_cast<size_t>(bytes.byteCount()), scale);
    }
    // name is used only for the cache lookup above; neither parser is given it.
    return _dataParser->parseDragonBonesData(filePathOrText.data(), filePathOrText.size(), scale);
}

void EngineFactory::handleTextureAtlasData(bool isBinary, const std::string& name, float scale)
{
    // The binary parser or the shared text parser, as the caller chooses.
    DataParser* parser = isBinary ? static_cast<DataParser*>(&_binaryParser) : _dataParser;
    TextureAtlasData* atlas = onBuildTextureAtlasData(nullptr, nullptr);
    // Each parse, given no bytes of its own, fills the borrowed atlas. A filled atlas is filed
    // under name and a fresh one borrowed, and the loop ends at the first parse that fails.
    while (atlas && parser->parseTextureAtlasData(nullptr, 0, atlas, scale)) {
        addTextureAtlasData(atlas, name);
        atlas = onBuildTextureAtlasData(nullptr, nullptr);
    }
    // The last borrowed atlas was never filled or filed, so it goes back to the pool.
    if (atlas)
        atlas->returnToPool();
}

EngineArmatureDisplay* EngineFactory::buildArmatureDisplay(const std::string& armatureName,
                                                           const std::string& dragonBonesName,
                                                           const std::string& skinName,
                                                           const std::string& textureAtlasName) const
{
    Armature* armature = buildArmature(armatureName, dragonBonesName, skinName, textureAtlasName);
    if (!armature)
        return nullptr;
    // With no shared instance, the armature is built but never added to a clock, and nothing is
    // reserved.
    if (_dragonBones) {
        _dragonBones->getClock()->add(armature);
        // The clock's next advance writes this armature's geometry: the
        // shared buffers make room for it now, while the scene loads.
        if (engine::middleware::MiddlewareManager* manager = engine::middleware::MiddlewareManager::existingInstance()) {
            size_t vertexBytes = 0, indexBytes = 0;
            // Counts every slot at its current vertex and index counts, visible or not, so the
            // reserved room covers whatever the next advance writes for these slots.
            addGeometry(armature, vertexBytes, indexBytes, 0);
            manager->reserveRoom(vertexBytes, indexBytes);
        }
    }
    // The display the armature hook made (see onBuildArmature).
    return static_cast<EngineArmatureDisplay*>(armature->getDisplay());
}

EngineArmatureDisplay* EngineFactory::getSoundEventManager() const
{
    if (!_dragonBones || !_dragonBones->getEventManager())
        return nullptr;
    // Null when the instance's event manager is not an EngineArmatureDisplay.
    return dynamic_cast<EngineArmatureDisplay*>(_dragonBones->getEventManager());
}

void EngineFactory::addGeometry(Armature* armature, size_t& vertexBytes, size_t& indexBytes, unsigned depth)
{
    // Follows traverseArmature's walk and depth bound, but without its visibility test.
    if (depth > EngineArmatureDisplay::kDeepestChildArmature)
        return;
    for (Slot* entry : armature->getSlots()) {
        EngineSlot* slot = EngineSlot::from(entry);
        if (!slot)
            continue;
        if (Armature* child = slot->getChildArmature()) {
            addGeometry(child, vertexBytes, indexBytes, depth + 1);
            continue;
        }
        // Example: a slot with 4 vertices and 6 indices adds 4 x sizeof(MiddlewareVertex) vertex
        // bytes and 12 index bytes.
        vertexBytes += slot->vertexCount * sizeof(engine::middleware::MiddlewareVertex);
        indexBytes += slot->indexCount * sizeof(uint16_t);
    }
}

EngineTextureAtlasData* EngineFactory::getTextureAtlasDataByIndex(const std::string& name, int textureIndex) const
{
    auto it = _textureAtlasDataMap.find(name);
    if (it == _textureAtlasDataMap.end())
        return nullptr;
    // Returns the first atlas filed under name whose render texture carries that real texture
    // index; atlases without a texture never match.
    for (TextureAtlasData* entry : it->second) {
        EngineTextureAtlasData* atlas = asEngineAtlas(entry);
        if (atlas && atlas->getRenderTexture() && atlas->getRenderTexture()->getRealTextureIndex() == textureIndex)
            return atlas;
    }
    return nullptr;
}

void EngineFactory::removeTextureAtlasDataByIndex(const std::string& name, int textureIndex)
{
    auto it = _textureAtlasDataMap.find(name);
    if (it == _textureAtlasDataMap.end())
        return;
    auto& list = it->second;
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
        EngineTextureAtlasData* atlas = asEngineAtlas(*entry);
        if (atlas && atlas->getRenderTexture() && atlas->getRenderTexture()->getRealTextureIndex() == textureIndex) {
            // Only the first match is removed, and the loop stops right after the erase, so the
            // invalidated iterator is never advanced.
            list.erase(entry);
            // Unfiled, not released: it stays while something else holds it
            // or until the engine's clean-up.
            atlas->_dropUse();
            break;
        }
    }
    // A name left with no atlases is dropped from the map.
    if (list.empty())
        _textureAtlasDataMap.erase(it);
}

void EngineFactory::add(Armature* armature)
{
    // Goes straight to the shared instance's clock, even for a factory whose own instance pointer
    // was cleared.
    if (gSharedInstance && armature)
        gSharedInstance->getClock()->add(armature);
}

void EngineFactory::remove(Armature* armature)
{
    if (gSharedInstance && armature)
        gSharedInstance->getClock()->remove(armature);
}

void EngineFactory::stopSchedule()
{
    // After this the manager no longer drives this factory's update; without a manager there is
    // nothing to remove.
    if (engine::middleware::MiddlewareManager* manager = engine::middleware::MiddlewareManager::existingInstance())
        manager->removeTimer(this);
}

TextureAtlasData* EngineFactory::onBuildTextureAtlasData(TextureAtlasData* textureAtlasData,
                                                         void* textureAtlas) const
{
    // Two modes: with no data, a fresh pooled EngineTextureAtlasData is borrowed; with data, that
    // data is finished below.
    if (!textureAtlasData)
        return BaseObject::borrowObject<EngineTextureAtlasData>();
    // Image paths are made relative to the atlas file's directory: atlasFilePath
    // res/hero/atlas.json and imagePath atlas.png give res/hero/atlas.png. With no slash, the path
    // is left as it is.
    const size_t slash = atlasFilePath.rfind('/');
    if (slash != std::string::npos)
        textureAtlasData->imagePath = atlasFilePath.substr(0, slash + 1) + textureAtlasData->imagePath;
    if (textureAtlas) {
        // The texture is attached only to atlas data of this integration's class.
        if (EngineTextureAtlasData* atlas = asEngineAtlas(textureAtlasData))
            atlas->setRenderTexture(static_cast<engine::middleware::Texture2D*>(textureAtlas));
    }
    return textureAtlasData;
}

Armature* EngineFactory::onBuildArmature(const BuildArmaturePackage& dataPackage) const
{
    Armature* armature = BaseObject::borrowObject<Armature>();
    if (!armature)
        return nullptr;
    // If no display can be made, the borrowed armature goes back to the pool, so a failed build
    // keeps neither object.
    EngineArmatureDisplay* display = EngineArmatureDisplay::create();
    if (!display) {
        armature->returnToPool();
        return nullptr;
    }
    // The armature's reference, given up by the display's dbClear.
    display->holdRef();
    display->holder = armature;
    // The display serves as both the armature's proxy and its display object, and the armature
    // joins this factory's instance, which may be null.
    armature->init(dataPackage.armature, display, display, _dragonBones);
    return armature;
}

Slot* EngineFactory::onBuildSlot(const BuildArmaturePackage&, const SlotData* slotData, Armature* armature) const
{
    EngineSlot* slot = BaseObject::borrowObject<EngineSlot>();
    if (!slot)
        return nullptr;
    // The slot itself is passed as both of init's display arguments.
    slot->init(slotData, armature, slot, slot);
    return slot;
}

} // namespace dragonBones

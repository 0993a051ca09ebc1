// The integration's DragonBones factory. It loads skeleton data and texture
// atlases from files or text through the runtime's parsers, builds armatures
// whose slots are EngineSlot and whose displays are EngineArmatureDisplay,
// and drives the one shared runtime instance that animates every armature:
// the middleware manager calls update once per frame, which advances the
// runtime; each armature's display then writes its geometry.
//
// getFactory makes the process-wide factory; further factories (made by
// scripts) share the runtime instance. Only the factory that made the shared
// instance is registered with the middleware manager (until stopSchedule or
// its destruction). destroyFactory deletes the shared instance and the
// process-wide factory. Main thread only.
#pragma once

#include <string>

#include "editor-support/IMiddleware.h"
#include "kits/dragonbones/BaseFactory.h"

namespace dragonBones {

class EngineArmatureDisplay;
class EngineTextureAtlasData;

class EngineFactory : public BaseFactory, public engine::middleware::IMiddleware {
public:
    static EngineFactory* getFactory();
    // Deletes the shared runtime instance and the process-wide factory.
    // Armatures still alive stay usable (they keep their pose and are
    // released without the runtime); the next getFactory starts afresh.
    static void destroyFactory();
    static bool isInit();
    // Every factory that exists (the process-wide one and those made by
    // scripts) unfiles its data and atlases without returning them to the
    // pool; the after-cleanup hook does so before it returns every object.
    static void clearAllFactories();
    // The clock of the shared runtime instance; null when there is none.
    static WorldClock* getClock();
    // The display that hears the shared runtime instance's sound events;
    // null when there is no instance.
    static EngineArmatureDisplay* getSharedSoundEventManager();

    EngineFactory();
    ~EngineFactory() override;
    EngineFactory(const EngineFactory&) = delete;
    EngineFactory& operator=(const EngineFactory&) = delete;

    // Advances the shared runtime instance (whichever factory is asked).
    void update(float dt) override;

    // A path containing ".json" is read as text, any other as bytes (JSON
    // text or the "DBDT" binary form). Data already registered under a
    // non-empty name is returned without reading anything.
    virtual DragonBonesData* parseDragonBonesDataFile(const std::string& filePath, const std::string& name = "",
                                                      float scale = 1.0f);
    // Atlas JSON text; its image path is taken relative to the file's folder.
    virtual TextureAtlasData* parseTextureAtlasDataFile(const std::string& filePath, const std::string& name = "",
                                                        float scale = 1.0f);
    // Parses without registering: a path containing ".dbbin" is read as the
    // binary form, anything else is JSON text. Atlases embedded in the data
    // wait for handleTextureAtlasData.
    DragonBonesData* parseDragonBonesDataOnly(const std::string& filePathOrText, const std::string& name = "",
                                              float scale = 1.0f);
    // Registers under name the atlases embedded in the data parsed last (by
    // the binary or the JSON parser).
    void handleTextureAtlasData(bool isBinary, const std::string& name = "", float scale = 1.0f);

    // A built armature, put on the shared clock, as its display; null when
    // no loaded data has the armature.
    virtual EngineArmatureDisplay* buildArmatureDisplay(const std::string& armatureName,
                                                        const std::string& dragonBonesName = "",
                                                        const std::string& skinName = "",
                                                        const std::string& textureAtlasName = "") const;
    // The display that hears every sound event of the runtime.
    virtual EngineArmatureDisplay* getSoundEventManager() const;

    // The first atlas of the name whose render texture has the real texture
    // index; the remove form takes it out of the name's list.
    EngineTextureAtlasData* getTextureAtlasDataByIndex(const std::string& name, int textureIndex) const;
    void removeTextureAtlasDataByIndex(const std::string& name, int textureIndex);

    void add(Armature* armature);
    void remove(Armature* armature);
    void stopSchedule();

protected:
    TextureAtlasData* onBuildTextureAtlasData(TextureAtlasData* textureAtlasData, void* textureAtlas) const override;
    Armature* onBuildArmature(const BuildArmaturePackage& dataPackage) const override;
    Slot* onBuildSlot(const BuildArmaturePackage& dataPackage, const SlotData* slotData,
                      Armature* armature) const override;

private:
    // Adds the bytes of vertices and indices the armature's slots (its child
    // armatures' too) write in a frame.
    static void addGeometry(Armature* armature, size_t& vertexBytes, size_t& indexBytes, unsigned depth);

    // Full path of the last atlas file read by parseTextureAtlasDataFile.
    std::string atlasFilePath;
};

} // namespace dragonBones

// Loads skeleton data and texture atlases and builds armatures from them.
// The host derives it and supplies the three construction hooks, which make
// the host's own atlas, armature (with its proxy) and slot objects.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DragonBonesEnums.h"

namespace dragonBones {

class Armature;
class ArmatureData;
class BinaryDataParser;
class DataParser;
class DisplayData;
class DragonBones;
class DragonBonesData;
class JSONDataParser;
class SkinData;
class Slot;
class SlotData;
class TextureAtlasData;
class TextureData;
class WorldClock;

// What one armature build works from.
class BuildArmaturePackage {
public:
    std::string dataName;
    std::string textureAtlasName;
    DragonBonesData* data = nullptr;
    ArmatureData* armature = nullptr;
    SkinData* skin = nullptr;
};

class BaseFactory {
public:
    static JSONDataParser _jsonParser;
    static BinaryDataParser _binaryParser;

    // Search every loaded data and atlas when the named one lacks an entry.
    bool autoSearch = false;

    explicit BaseFactory(DataParser* dataParser = nullptr);
    virtual ~BaseFactory();

protected:
    std::map<std::string, DragonBonesData*> _dragonBonesDataMap;
    std::map<std::string, std::vector<TextureAtlasData*>> _textureAtlasDataMap;
    DragonBones* _dragonBones = nullptr;
    DataParser* _dataParser = nullptr;
    mutable unsigned _buildDepth = 0;
    mutable unsigned _buildCount = 0;
    mutable std::vector<const ArmatureData*> _buildStack;

    virtual bool _isSupportMesh() const;
    virtual TextureData* _getTextureData(const std::string& textureAtlasName,
                                         const std::string& textureName) const;
    virtual bool _fillBuildArmaturePackage(BuildArmaturePackage& dataPackage,
                                           const std::string& dragonBonesName,
                                           const std::string& armatureName,
                                           const std::string& skinName,
                                           const std::string& textureAtlasName) const;
    virtual void _buildBones(const BuildArmaturePackage& dataPackage, Armature* armature) const;
    virtual void _buildSlots(const BuildArmaturePackage& dataPackage, Armature* armature) const;
    virtual void _buildConstraints(const BuildArmaturePackage& dataPackage, Armature* armature) const;
    virtual Armature* _buildChildArmature(const BuildArmaturePackage* dataPackage, Slot* slot,
                                          DisplayData* displayData) const;

    // Construction hooks. With a null atlas: a new, empty atlas of the host's
    // type; with an atlas: finish it (for example attach textureAtlas).
    virtual TextureAtlasData* onBuildTextureAtlasData(TextureAtlasData* textureAtlasData,
                                                      void* textureAtlas) const = 0;
    // A new armature, initialised with the package's armature data, the
    // host's proxy and display and this factory's runtime instance.
    virtual Armature* onBuildArmature(const BuildArmaturePackage& dataPackage) const = 0;
    // A new slot of the armature, initialised with the slot data and the
    // host's raw and mesh displays.
    virtual Slot* onBuildSlot(const BuildArmaturePackage& dataPackage, const SlotData* slotData,
                              Armature* armature) const = 0;

public:
    // Parses skeleton data (binary when it starts with "DBDT", else JSON
    // text) and registers it under name (or its own name), with the texture
    // atlases embedded in it. The bytes stay the caller's.
    virtual DragonBonesData* parseDragonBonesData(const char* rawData, std::size_t length,
                                                  const std::string& name = "",
                                                  float scale = 1.0f);
    // Parses atlas JSON text into a new atlas of the host's type, finishes
    // it with textureAtlas and registers it under name (or its own name).
    virtual TextureAtlasData* parseTextureAtlasData(const char* rawData, std::size_t length,
                                                    void* textureAtlas,
                                                    const std::string& name = "",
                                                    float scale = 1.0f);
    // Filing holds the data or atlas once (see BaseObject::_holdUse) and
    // withdraws a release asked for earlier; a pooled object is not filed.
    // Removing lets go of the hold; with disposeData it also asks for the
    // release, which waits for the other holders (filings of this and other
    // factories, live armatures).
    virtual void addDragonBonesData(DragonBonesData* data, const std::string& name = "");
    virtual void removeDragonBonesData(const std::string& name, bool disposeData = true);
    virtual void addTextureAtlasData(TextureAtlasData* data, const std::string& name = "");
    virtual void removeTextureAtlasData(const std::string& name, bool disposeData = true);
    virtual ArmatureData* getArmatureData(const std::string& name,
                                          const std::string& dragonBonesName = "") const;
    // Empties the maps; with disposeData the data and atlases go back to the
    // pool once nothing else holds them (another factory's filing, a live
    // armature).
    virtual void clear(bool disposeData = true);
    virtual Armature* buildArmature(const std::string& armatureName,
                                    const std::string& dragonBonesName = "",
                                    const std::string& skinName = "",
                                    const std::string& textureAtlasName = "") const;
    virtual void replaceDisplay(Slot* slot, DisplayData* displayData, int displayIndex = -1) const;
    virtual bool replaceSlotDisplay(const std::string& dragonBonesName,
                                    const std::string& armatureName, const std::string& slotName,
                                    const std::string& displayName, Slot* slot,
                                    int displayIndex = -1) const;
    virtual bool replaceSlotDisplayList(const std::string& dragonBonesName,
                                        const std::string& armatureName,
                                        const std::string& slotName, Slot* slot) const;
    virtual bool replaceSkin(Armature* armature, SkinData* skin, bool isOverride = false,
                             const std::vector<std::string>* exclude = nullptr) const;
    virtual bool replaceAnimation(Armature* armature, ArmatureData* armatureData,
                                  bool isReplaceAll = true) const;

    DragonBonesData* getDragonBonesData(const std::string& name) const;
    std::vector<TextureAtlasData*>* getTextureAtlasData(const std::string& name);
    WorldClock* getClock() const;
    DragonBones* getDragonBones() const { return _dragonBones; }
    bool changeSkin(Armature* armature, SkinData* skin,
                    const std::vector<std::string>* exclude = nullptr) const {
        return replaceSkin(armature, skin, false, exclude);
    }

private:
    // Empties the maps, letting go of each filing's hold.
    void _unfileAll(bool release);
    // The host display for one display data, and the texture it shows.
    std::pair<void*, DisplayType> _getSlotDisplay(const BuildArmaturePackage* dataPackage,
                                                  DisplayData* displayData, Slot* slot,
                                                  TextureData** texture) const;
    void _setSlotDisplays(const BuildArmaturePackage* dataPackage, Slot* slot,
                          const std::vector<DisplayData*>* displayDatas) const;

    BaseFactory(const BaseFactory&) = delete;
    BaseFactory& operator=(const BaseFactory&) = delete;
};

}  // namespace dragonBones

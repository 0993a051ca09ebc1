// libFuzzer entry for both DragonBones skeleton parsers (JSON, and DBDT for
// input that starts with its signature) and the atlas parser (build with
// clang and -DENGINE_FUZZ=ON; seeds: tests/fixtures/dragonbones, fuzz-seeds/
// beside this file, and the DBDT files the build writes). Data that parses
// is built into armatures, in each of their skins, and animated for a few
// frames, so that every offset the parsers accepted is read by the runtime.
// Run it with a per-input timeout: an input that hangs the parser or the
// runtime is a finding (see tests.cmake beside this file).
#include <cstddef>
#include <cstdint>

#include "KitTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace dbtest;
    const auto* text = reinterpret_cast<const char*>(bytes);
    recordHooks() = false;
    TestFactory factory;
    factory.parseTextureAtlasData(text, size, nullptr, "fuzz");
    DragonBonesData* data = factory.parseDragonBonesData(text, size, "fuzz");
    if (data != nullptr) {
        for (const std::string& name : data->armatureNames) {
            const ArmatureData* armatureData = data->getArmature(name);
            std::vector<std::string> skins;
            for (const auto& skin : armatureData->skins) {
                if (skins.size() < 4) skins.push_back(skin.first);
            }
            if (skins.empty()) skins.emplace_back();
            for (const std::string& skin : skins) {
                Armature* armature = factory.buildArmature(name, "fuzz", skin);
                if (armature == nullptr) continue;
                factory.getClock()->add(armature);
                const auto animations = armature->getAnimation()->getAnimationNames();
                for (std::size_t i = 0; i < animations.size() && i < 4; ++i) {
                    armature->getAnimation()->fadeIn(animations[i], 0.1f);
                    for (int step = 0; step < 4; ++step) factory.instance()->advanceTime(0.07f);
                }
                armature->dispose();
            }
        }
        factory.instance()->advanceTime(0.0f);
    }
    return 0;
}

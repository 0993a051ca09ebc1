// libFuzzer entry for both DragonBones skeleton parsers and the atlas parser
// (build with clang and -DENGINE_FUZZ=ON). Data that parses is also built into
// armatures and animated for a few frames, so that every offset the parsers
// accepted is read by the runtime. Clang's UBSan notes null-pointer
// arithmetic inside RapidJSON's own parse stack on its first push; that is
// the library's, not ours.
#include <cstddef>
#include <cstdint>

#include "KitTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace dbtest;
    const auto* text = reinterpret_cast<const char*>(bytes);
    TestFactory factory;
    factory.parseTextureAtlasData(text, size, nullptr, "fuzz");
    DragonBonesData* data = factory.parseDragonBonesData(text, size, "fuzz");
    if (data != nullptr) {
        for (const std::string& name : data->armatureNames) {
            Armature* armature = factory.buildArmature(name, "fuzz");
            if (armature == nullptr) continue;
            factory.getClock()->add(armature);
            for (const std::string& animation : armature->getAnimation()->getAnimationNames()) {
                armature->getAnimation()->fadeIn(animation, 0.1f);
                for (int i = 0; i < 4; ++i) factory.instance()->advanceTime(0.07f);
            }
            armature->dispose();
        }
        factory.instance()->advanceTime(0.0f);
    }
    return 0;
}

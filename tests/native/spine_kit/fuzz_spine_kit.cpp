// libFuzzer entry for the Spine kit's readers and atlas parser. The first
// byte picks the parser (0: JSON, 1: binary, 2: atlas); data that loads is
// posed and animated for a few frames, so the pose code meets it too.
#include <cstddef>
#include <cstdint>

#include "kits/spine/spine.h"

namespace {

// Builds each attachment from its type and name alone, with no atlas lookup, so data that names
// any region still loads.
spAttachment* create(spAttachmentLoader*, spSkin*, spAttachmentType type, const char* name, const char*) {
    return spAttachment_create(type, name);
}

// Poses the loaded data: it queues up to four animations on two tracks and sets the last skin,
// then runs six frames of 0.21 seconds each, computing world vertices for every attached region or
// mesh in draw order.
void exercise(spSkeletonData* data) {
    spSkeleton* skeleton = spSkeleton_create(data);
    spAnimationStateData* stateData = spAnimationStateData_create(data);
    spAnimationState* state = spAnimationState_create(stateData);
    stateData->defaultMix = 0.2f;
    for (int i = 0; i < data->animationsCount && i < 4; ++i) {
        // On track 0 each animation replaces the last one, looping only at odd indices; track 1
        // queues every one looping, with no delay.
        spAnimationState_setAnimation(state, 0, data->animations[i], i & 1);
        spAnimationState_addAnimation(state, 1, data->animations[i], 1, 0);
    }
    if (data->skinsCount) spSkeleton_setSkin(skeleton, data->skins[data->skinsCount - 1]);
    // A region writes 8 floats, and a mesh writes worldVerticesLength floats, which the check
    // below keeps within these 1024.
    float world[1024];
    for (int frame = 0; frame < 6; ++frame) {
        spAnimationState_update(state, 0.21f);
        spAnimationState_apply(state, skeleton);
        spSkeleton_updateWorldTransform(skeleton);
        for (int s = 0; s < skeleton->slotsCount; ++s) {
            spSlot* slot = skeleton->drawOrder[s];
            if (!slot->attachment) continue;
            if (slot->attachment->type == SP_ATTACHMENT_REGION) {
                spRegionAttachment_computeWorldVertices(reinterpret_cast<spRegionAttachment*>(slot->attachment),
                                                        slot->bone, world, 0, 2);
            } else if (slot->attachment->type == SP_ATTACHMENT_MESH) {
                auto* v = reinterpret_cast<spVertexAttachment*>(slot->attachment);
                if (v->worldVerticesLength <= 1024) {
                    spVertexAttachment_computeWorldVertices(v, slot, 0, v->worldVerticesLength, world, 0, 2);
                }
            }
        }
    }
    // Tracks are cleared first, then everything is disposed in reverse order of creation.
    spAnimationState_clearTracks(state);
    spAnimationState_dispose(state);
    spAnimationStateData_dispose(stateData);
    spSkeleton_dispose(skeleton);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Drops every log line so malformed input does not flood the fuzzer's output.
    spSetLogHook([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // Skips empty input and input over 1,048,576 bytes, so the remaining length fits in an int.
    if (size < 1 || size > 1 << 20) return 0;
    // For example, a first byte of 5 gives 5 % 3 = 2, which selects the atlas parser.
    int kind = bytes[0] % 3;
    const uint8_t* data = bytes + 1;
    int length = static_cast<int>(size - 1);
    if (kind == 2) {
        spAtlas_dispose(spAtlas_create(reinterpret_cast<const char*>(data), length, "", nullptr));
        return 0;
    }
    // Zero-filled, then given only the create callback; both readers share it, and it is freed
    // after the data.
    auto* loader = static_cast<spAttachmentLoader*>(spCalloc(1, sizeof(spAttachmentLoader)));
    spAttachmentLoader_init(loader, nullptr, create, nullptr, nullptr);
    spSkeletonData* skeletonData = nullptr;
    if (kind == 0) {
        spSkeletonJson* reader = spSkeletonJson_create(loader);
        skeletonData = spSkeletonJson_readSkeletonData(reader, reinterpret_cast<const char*>(data), length);
        spSkeletonJson_dispose(reader);
    } else {
        spSkeletonBinary* reader = spSkeletonBinary_create(loader);
        skeletonData = spSkeletonBinary_readSkeletonData(reader, data, length);
        spSkeletonBinary_dispose(reader);
    }
    if (skeletonData) {
        exercise(skeletonData);
        spSkeletonData_dispose(skeletonData);
    }
    spAttachmentLoader_dispose(loader);
    return 0;
}

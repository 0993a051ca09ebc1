// Spine runtime kit: what the JSON and binary skeleton readers share.
#include "kits/spine/ReaderSupport.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace spkit {

// Every check in the readers reports through this throw; runReader catches ReadFailure and turns
// its message into the reader's error text and a log line, so the exception never leaves the
// reader's entry point.
void fail(const std::string& message) { throw ReadFailure{message}; }

// Matches "3.5" or "3.6" only when the next character ends the string or is a dot: "3.6.12" gives
// 6, "3.60" gives 0 because version[3] is '0', and "3.4" or null give 0.
int acceptedMinorVersion(const char* version) {
    if (!version) return 0;
    for (int minor : {5, 6}) {
        char prefix[4] = {'3', '.', static_cast<char>('0' + minor), '\0'};
        // strncmp stops at the first difference, so a short string such as "3." fails here before
        // version[3] is read.
        if (std::strncmp(version, prefix, 3) == 0 && (version[3] == '\0' || version[3] == '.')) return minor;
    }
    return 0;
}

// The frame count is checked before anything is allocated, and the new timeline goes into items at
// once, so the list disposes it if a later step fails.
spTimeline* TimelineList::add(spTimelineType type, int index, int framesCount) {
    if (framesCount <= 0) fail("Timeline without frames");
    if (framesCount > kMaxRecords) fail("Too many frames");
    spTimeline* timeline = spTimeline_create(type, framesCount);
    if (!timeline) fail("Out of memory");
    timeline->index = index;
    items.push_back(timeline);
    return timeline;
}

// Frame time is the first float of each frame, found at i * frameStride. The duration is the
// largest last frame time over all timelines: frames at 0, 0.5, 1.2 in one and 0, 2 in another
// give 2. When every last time is negative, the duration stays 0.
spAnimation* makeAnimation(const char* name, TimelineList& timelines) {
    float duration = 0;
    for (spTimeline* t : timelines.items) {
        // Starting at -FLT_MAX accepts any finite first time, negative ones included; equal times
        // in a row are allowed.
        float previous = -FLT_MAX;
        for (int i = 0; i < t->framesCount; ++i) {
            float time = t->frames[i * t->frameStride];
            if (!std::isfinite(time) || time < previous) fail(std::string("Frames out of order in animation: ") + name);
            previous = time;
        }
        if (previous > duration) duration = previous;
    }
    spAnimation* animation = spAnimation_create(name, static_cast<int>(timelines.items.size()));
    for (size_t i = 0; i < timelines.items.size(); ++i) animation->timelines[i] = timelines.items[i];
    // The animation now holds these pointers, so the list is emptied and its destructor disposes
    // nothing.
    timelines.items.clear();
    animation->duration = duration;
    return animation;
}

spAttachment* createAttachment(spAttachmentLoader* loader, spSkin* skin, spAttachmentType type, const char* name,
                               const char* path) {
    spAttachment* attachment = spAttachmentLoader_createAttachment(loader, skin, type, name, path);
    // A null attachment with no loader error is a skip and is returned as null, not a failure.
    if (!attachment && loader->error1) {
        fail(std::string("Error reading attachment: ") + loader->error1 + (loader->error2 ? loader->error2 : ""));
    }
    // A linked mesh must come back as a mesh, because resolveLinkedMeshes later uses it as one.
    // Nothing owns the attachment yet, so it is disposed here before the throw.
    if (attachment && type == SP_ATTACHMENT_LINKED_MESH && attachment->type != SP_ATTACHMENT_MESH) {
        spAttachment_dispose(attachment);
        fail(std::string("Linked mesh is not a mesh: ") + name);
    }
    if (attachment && type != SP_ATTACHMENT_LINKED_MESH && attachment->type != type) {
        spAttachment_dispose(attachment);
        fail(std::string("Attachment of the wrong type: ") + name);
    }
    return attachment;
}

// The key joins slot and name with a colon: slot 3 and "hand" give "3:hand". insert reports false
// when the key is already in the set.
void SkinFiller::checkNew(int slotIndex, const char* key) {
    if (!keys_.insert(std::to_string(slotIndex) + ':' + key).second) {
        fail(std::string("Attachment defined twice: ") + key);
    }
}

void SkinFiller::add(int slotIndex, const char* key, spAttachment* attachment) {
    // The attachment is not in the skin yet, so it is freed here. Once stored below, the skin owns
    // it.
    if (!ensureCapacity(&skin_->entries, &skin_->entriesCapacity, skin_->entriesCount + 1)) {
        spAttachment_dispose(attachment);
        fail("Out of memory");
    }
    skin_->entries[skin_->entriesCount++] = spSkinEntry{slotIndex, copyString(key), attachment};
}

// Orders entries by slot index, then by name with strcmp. The destructor also calls this, so a
// skin left partly filled by a failure is still sorted. Sorting sorted entries again changes
// nothing.
void SkinFiller::finish() {
    std::sort(skin_->entries, skin_->entries + skin_->entriesCount, [](const spSkinEntry& a, const spSkinEntry& b) {
        return a.slotIndex != b.slotIndex ? a.slotIndex < b.slotIndex : std::strcmp(a.name, b.name) < 0;
    });
}

void resolveLinkedMeshes(spSkeletonData* data, spAttachmentLoader* loader, std::vector<LinkedMesh>& meshes) {
    if (meshes.empty()) return;
    // These are the addresses of the linked meshes themselves. A parent found among them is
    // refused, so a mesh never takes its geometry from another linked mesh, whatever order they
    // were read in.
    std::unordered_set<const spAttachment*> linked;
    for (const LinkedMesh& m : meshes) linked.insert(&m.mesh->super.super);
    std::unordered_map<std::string, spSkin*> skins;
    // The loop runs from the last skin to the first, so when two skins share a name, the one with
    // the lowest index is the one kept.
    for (int i = data->skinsCount - 1; i >= 0; --i) skins[data->skins[i]->name] = data->skins[i];
    for (LinkedMesh& m : meshes) {
        auto named = m.hasSkin ? skins.find(m.skin) : skins.end();
        // With no skin name the default skin is used. It may be null, and that fails like an
        // unknown name.
        spSkin* skin = m.hasSkin ? (named == skins.end() ? nullptr : named->second) : data->defaultSkin;
        if (!skin) fail("Skin not found: " + m.skin);
        spAttachment* parent = spSkin_getAttachment(skin, m.slotIndex, m.parent.c_str());
        if (!parent) fail("Parent mesh not found: " + m.parent);
        if (parent->type != SP_ATTACHMENT_MESH || linked.count(parent)) fail("Parent is not a mesh: " + m.parent);
        spMeshAttachment_setParentMesh(m.mesh, reinterpret_cast<spMeshAttachment*>(parent));
        m.mesh->inheritDeform = m.inheritDeform;
        spMeshAttachment_updateUVs(m.mesh);
        // The loader configures the mesh last, after it has its parent and its uvs.
        spAttachmentLoader_configureAttachment(loader, &m.mesh->super.super);
    }
}

// Counts come from the vector sizes. copyArray gives null for an empty vector, so an attachment
// with no bones keeps bones null, which deformLength reads as unweighted.
void setVertexData(spVertexAttachment* attachment, VertexData& data, int worldVerticesLength) {
    attachment->worldVerticesLength = worldVerticesLength;
    attachment->verticesCount = static_cast<int>(data.vertices.size());
    attachment->vertices = copyArray(data.vertices);
    attachment->bonesCount = static_cast<int>(data.bones.size());
    attachment->bones = copyArray(data.bones);
}

int deformLength(const spVertexAttachment* attachment) {
    // Weighted vertices hold three floats per influence, and a deform frame holds two: 12 floats
    // give 12 / 3 * 2 = 8. Unweighted, the two counts are equal.
    return attachment->bones ? attachment->verticesCount / 3 * 2 : attachment->verticesCount;
}

// Example: 4 slots and offsets {(1, 2)}. Slot 0 becomes unchanged, slot 1 goes to place 1 + 2 = 3,
// and slots 2 and 3 become unchanged. Filling the holes from the back gives the order [0, 2, 3,
// 1].
int* drawOrderFromOffsets(int slotsCount, const std::vector<std::pair<int, int>>& offsets) {
    std::vector<int> order(static_cast<size_t>(slotsCount), -1);
    std::vector<int> unchanged;
    int original = 0;
    for (const auto& [slotIndex, offset] : offsets) {
        // Pairs must be in rising slot order with no repeats. A repeated slot is below original,
        // because original has already moved past it.
        if (slotIndex < original || slotIndex >= slotsCount) fail("Draw order offsets out of order");
        // Slots before this one keep their relative order.
        while (original < slotIndex) unchanged.push_back(original++);
        long target = static_cast<long>(original) + offset;
        // Each target place must be inside the slots and not yet taken by an earlier pair.
        if (target < 0 || target >= slotsCount || order[static_cast<size_t>(target)] != -1) {
            fail("Draw order offset out of range");
        }
        order[static_cast<size_t>(target)] = original++;
    }
    while (original < slotsCount) unchanged.push_back(original++);
    // Unchanged slots fill the empty places from the back, which keeps their relative order.
    size_t next = unchanged.size();
    for (int i = slotsCount - 1; i >= 0; --i) {
        if (order[static_cast<size_t>(i)] != -1) continue;
        if (next == 0) fail("Draw order offsets do not fit");
        order[static_cast<size_t>(i)] = unchanged[--next];
    }
    // The caller owns the copied array. It is null when slotsCount is 0.
    return copyArray(order);
}

void checkSkeletonData(const spSkeletonData* data) {
    for (int i = 0; i < data->ikConstraintsCount; ++i) {
        const spIkConstraintData* c = data->ikConstraints[i];
        // The pose code indexes bones[0] and bones[bonesCount - 1], and the IK sort treats the
        // constraint as a one- or two-bone chain.
        if (c->bonesCount < 1 || c->bonesCount > 2) fail(std::string("IK constraint needs 1 or 2 bones: ") + c->name);
    }
}

// Replaces any earlier error text with a copy of the message, logs it, and returns the stored
// copy.
const char* reportFailure(const char** error, const std::string& message) {
    freeString(*error);
    *error = copyString(message.c_str());
    logLine("Error reading skeleton data: %s", message.c_str());
    return *error;
}

}  // namespace spkit

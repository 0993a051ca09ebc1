// Spine runtime kit: helpers shared by the kit's sources (not part of its
// interface).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kits/spine/spine.h"

namespace spkit {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kDegRad = kPi / 180.0f;
constexpr float kRadDeg = 180.0f / kPi;

inline float sinDeg(float degrees) { return std::sin(degrees * kDegRad); }
inline float cosDeg(float degrees) { return std::cos(degrees * kDegRad); }
inline float atan2Deg(float y, float x) { return std::atan2(y, x) * kRadDeg; }
inline float signum(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

// Brings an angle in degrees into [-180, 180).
inline float wrapDegrees(float degrees) {
    if (!std::isfinite(degrees)) return 0;
    degrees = std::fmod(degrees, 360.0f);
    if (degrees >= 180.0f) degrees -= 360.0f;
    else if (degrees < -180.0f) degrees += 360.0f;
    return degrees;
}
// Brings an angle in radians into [-pi, pi].
inline float wrapRadians(float radians) {
    if (radians >= -kPi && radians <= kPi) return radians;
    if (!std::isfinite(radians)) return 0;
    radians = std::fmod(radians, 2 * kPi);
    if (radians > kPi) radians -= 2 * kPi;
    else if (radians < -kPi) radians += 2 * kPi;
    return radians;
}

// Strings owned by records: copies on the C heap, freed by spFree or
// freeString (null stays null).
char* copyString(const char* text);
char* copyString(const char* text, size_t length);
void freeString(const char* text);

// Zeroed array of count elements, or null when count is 0 or the size would
// overflow.
template <typename T>
T* newArray(int count) {
    if (count <= 0 || static_cast<size_t>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(spCalloc(static_cast<size_t>(count), sizeof(T)));
}
template <typename T>
T* newRecord() {
    return static_cast<T*>(spCalloc(1, sizeof(T)));
}

// Grows *array (of *capacity elements) to hold at least needed elements,
// keeping its contents and zeroing the rest. Answers false when it cannot.
template <typename T>
bool ensureCapacity(T** array, int* capacity, int needed) {
    if (needed <= *capacity) return true;
    if (needed < 0 || static_cast<size_t>(needed) > SIZE_MAX / sizeof(T) / 2) return false;
    int grown = *capacity < 8 ? 8 : *capacity;
    while (grown < needed) grown = grown > (1 << 29) ? needed : grown * 2;
    auto* block = static_cast<T*>(spRealloc(*array, static_cast<size_t>(grown) * sizeof(T)));
    if (!block) return false;
    std::memset(static_cast<void*>(block + *capacity), 0, static_cast<size_t>(grown - *capacity) * sizeof(T));
    *array = block;
    *capacity = grown;
    return true;
}

// One log line through the log hook.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Page-texture hooks in force (null when none).
spCreatePageTextureHook createPageTextureHook();
spDisposePageTextureHook disposePageTextureHook();

// The track-entry dispose callback in force.
spTrackEntryDisposeCallback trackEntryDisposeCallback();

// Colour from a packed 0xRRGGBBAA value.
inline spColor colorFromRgba8888(uint32_t rgba) {
    return spColor{((rgba >> 24) & 0xff) / 255.0f, ((rgba >> 16) & 0xff) / 255.0f, ((rgba >> 8) & 0xff) / 255.0f,
                   (rgba & 0xff) / 255.0f};
}

// Next identifier of vertex attachments (keys of deform timelines).
int nextVertexAttachmentId();

// Internal parts of records shared between sources.
void attachmentInit(spAttachment* self, const char* name, spAttachmentType type);
void vertexAttachmentDeinit(spVertexAttachment* self);
void skeletonDataAddSkin(spSkeletonData* data, spSkin* skin);

// Whether time comes before a timeline's first frame (or the timeline has
// none). A time that is no number counts as before: the frame search has no
// answer for it.
inline bool beforeFirstFrame(const spTimeline* t, float time) {
    return t->framesCount == 0 || !(time >= t->frames[0]);
}

// Skeleton data readers' common finishing steps, in SkeletonData.cpp.
// Answers false (with error1 set) when a name cannot be resolved.
struct LinkedMeshRequest {
    spMeshAttachment* mesh;
    char* skin;   // owned, may be null (the default skin)
    int slotIndex;
    char* parent; // owned
};

}  // namespace spkit

// What the skeletal renderers write for the script renderer: the 20-byte
// vertex record, the material list of each renderer (a Uint32Array read by
// the script), the sizes of the renderers' own buffers and the blend-factor
// tables of the two runtimes.
//
// Material list, in 32-bit words: [0] entry count (0: draw nothing of this
// renderer this frame), [1] index offset (the position of the renderer's
// first index in the shared index buffer), then per entry k at 2 + 4k:
// texture index, blend source, blend destination, index count. The indices
// of entry k follow those of the entries before it. After the last entry
// (word 2 + 4 x count): the first vertex of the renderer's vertex segment,
// from which its indices count (0 unless the frame's vertices went past the
// reach of 16-bit indices).
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>

namespace engine {
namespace middleware {

#pragma pack(push, 1)
struct MiddlewareVertex {
    float x, y; // position in the renderer's world space
    float u, v; // texture coordinate on the atlas page
    uint8_t r, g, b, a;
};
#pragma pack(pop)
static_assert(sizeof(MiddlewareVertex) == 20, "the vertex record is 20 bytes");

struct MaterialEntry {
    int32_t textureIndex;
    uint32_t blendSource;
    uint32_t blendDestination;
    uint32_t indexCount;
};

// Bytes of each renderer's material list: 128 words, at most 31 entries.
constexpr size_t kMaterialBufferBytes = 512;
// Bytes of the Spine renderer's debug list (10,240 floats).
constexpr size_t kDebugBufferBytes = 40960;
// Initial size of the manager's shared vertex and index buffers, and the
// step they grow by after a frame overflowed them.
constexpr size_t kSharedBufferBytes = 1024000;
constexpr size_t kSharedBufferGrowth = 102400;

// The colour byte of a float colour value: the low 8 bits of its integer
// part, not clamped.
inline uint8_t colourByte(float value) { return static_cast<uint8_t>(static_cast<int64_t>(value)); }

struct BlendFunc {
    GLenum source;
    GLenum destination;
};

// Spine slot blend modes: 0 normal, 1 additive, 2 multiply, 3 screen.
BlendFunc spineBlendFunc(int blendMode, bool premultipliedAlpha);
// DragonBones blend modes: 1 add, 10 multiply, 12 screen, others normal.
BlendFunc dragonBonesBlendFunc(int blendMode, bool premultipliedAlpha);

} // namespace middleware
} // namespace engine

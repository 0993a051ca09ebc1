// engine::middleware::RenderDataWriter: how a renderer writes one frame into
// the middleware manager's shared buffers and its own material list, the
// same for the Spine and the DragonBones renderers:
//
//     RenderDataWriter writer;
//     if (!writer.begin(manager, materialBuffer)) return;   // not in the pass
//     for each piece in draw order:
//         writer.addPiece(textureIndex, blend, vertices, n, indices, m);
//     writer.end("Spine material data is too large,buffer has no space to put in it!!!!!!!!!!");
//
// A piece whose texture and blend pair equal the previous one's extends its
// material entry; otherwise a new entry opens. Indices are local to the
// piece and are offset by the number of vertices before it in the shared
// buffer, counted from the first vertex of the current vertex segment (0
// until a frame's vertices pass the reach of 16-bit indices; then the
// renderer that would pass it starts a new segment at its own first
// vertex). The segment's first vertex follows the last material entry. A
// frame in which anything did not fit (a shared buffer, the material list,
// or a single renderer's vertices past the reach of 16 bits) draws nothing
// of this renderer: its entry count is 0. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "editor-support/MiddlewareRenderData.h"

namespace engine {
namespace middleware {

class IOBuffer;
class IOTypedArray;
class MiddlewareManager;

class RenderDataWriter {
public:
    // Starts the renderer's frame: resets its material list (clearing that
    // list's overflow of an earlier frame) and writes the two header words.
    // False, with nothing written, unless the manager is in its pass.
    bool begin(MiddlewareManager* manager, IOBuffer* materialBuffer);
    bool begin(MiddlewareManager* manager, IOTypedArray* materialBuffer);
    // A frame written outside any pass into the caller's own three buffers
    // (a renderer running its frame's code ahead on scratch objects): the
    // same writing, one segment from the first vertex, nothing logged and
    // no manager told.
    void beginScratch(IOBuffer* vertices, IOBuffer* indices, IOBuffer* materialBuffer);

    void addPiece(int32_t textureIndex, BlendFunc blend, const MiddlewareVertex* vertices, size_t vertexCount,
                  const uint16_t* indices, size_t indexCount);

    // Ends the frame: the entry count (or 0), the open entry's index count,
    // and, when the material list overflowed, the renderer's first line and
    // the two advice lines (none for a scratch frame).
    void end(const char* materialOverflowLine);

    uint32_t entryCount() const { return _entryCount; }

private:
    size_t segmentBase() const;
    // Moves the segment's start to this renderer's first vertex and rewrites
    // its indices written so far; false when it already starts there.
    bool startSegment(size_t pieceIndexByte);
    void start(IOBuffer* materialBuffer);

    MiddlewareManager* _manager = nullptr; // none for a scratch frame
    size_t _scratchSegmentBase = 0;
    size_t _firstVertex = 0;
    size_t _firstIndexByte = 0;
    IOBuffer* _vertices = nullptr;
    IOBuffer* _indices = nullptr;
    IOBuffer* _materials = nullptr;
    bool _hasMaterial = false;
    int32_t _texture = -1;
    uint32_t _source = 0;
    uint32_t _destination = 0;
    size_t _countPosition = 0;
    uint32_t _indexCount = 0;
    uint32_t _entryCount = 0;
    bool _indexWrapped = false;
};

} // namespace middleware
} // namespace engine

// spine::AttachmentVertices: the ready-made vertex and index record of one
// region or mesh attachment. The attachment loader makes it once, with the
// attachment's texture coordinates; every frame the Spine renderer rewrites
// the positions and colours and copies the record into the shared buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "editor-support/MiddlewareRenderData.h"

namespace engine {
namespace middleware {
class Texture2D;
}
} // namespace engine

namespace spine {

struct TriangleSet {
    engine::middleware::MiddlewareVertex* vertices = nullptr; // owned
    uint16_t* indices = nullptr;                              // not owned
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
};

// One record per attachment, read by every frame that shows it: it starts a
// cache line, and a region's four vertices live inside it, so the record,
// its triangle set and a quad's vertices take two lines.
class alignas(64) AttachmentVertices {
public:
    // vertexCount records with x, y, u, v and colour 0. indices is not copied:
    // it is the mesh's own triangle array or the shared quad table.
    AttachmentVertices(engine::middleware::Texture2D* texture, int vertexCount, uint16_t* indices, int indexCount);
    virtual ~AttachmentVertices();
    AttachmentVertices(const AttachmentVertices&) = delete;
    AttachmentVertices& operator=(const AttachmentVertices&) = delete;
    // From the Spine runtime's allocator: made while it packs (by the
    // attachment loader, as the skeleton data is read), a record lies beside
    // its attachment.
    static void* operator new(size_t size, std::align_val_t alignment);
    static void operator delete(void* block, std::align_val_t alignment);

    engine::middleware::Texture2D* texture; // the atlas page's; no reference taken
    TriangleSet* triangles; // this record's own set

private:
    TriangleSet _triangles;
    engine::middleware::MiddlewareVertex _quad[4]; // the vertices of up to 4
};

// The two triangles over a region's four corners: 0, 1, 2, 2, 3, 0.
extern uint16_t kQuadTriangles[6];

} // namespace spine

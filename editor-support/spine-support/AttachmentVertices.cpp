// The vertex and index record of a region or mesh attachment.
#include "editor-support/spine-support/AttachmentVertices.h"

#include <new>

#include "kits/spine/spine.h"

namespace spine {

// Indices shared by every region record; records point at this table instead of copying it.
uint16_t kQuadTriangles[6] = {0, 1, 2, 2, 3, 0};

AttachmentVertices::AttachmentVertices(engine::middleware::Texture2D* texture, int vertexCount, uint16_t* indices,
                                       int indexCount)
    : texture(texture), triangles(&_triangles), _quad()
{
    // A negative count becomes 0. Up to 4 vertices use the inline _quad, which its
    // value-initialiser zeroes. Five or more are heap-allocated, so a 9-vertex mesh gets 9
    // calloc'd records.
    int count = vertexCount > 0 ? vertexCount : 0;
    triangles->vertices = _quad;
    if (count > 4) {
        // Zeroed records (x, y, u, v and colour 0).
        auto* vertices = static_cast<engine::middleware::MiddlewareVertex*>(
            spCalloc(static_cast<size_t>(count), sizeof(engine::middleware::MiddlewareVertex)));
        if (!vertices)
            throw std::bad_alloc();
        triangles->vertices = vertices;
    }
    triangles->vertexCount = count;
    triangles->indices = indices;
    // Without an index array the count is forced to 0.
    triangles->indexCount = indices && indexCount > 0 ? indexCount : 0;
}

AttachmentVertices::~AttachmentVertices()
{
    // Only a heap array is freed; the inline quad goes with the object.
    if (triangles->vertices != _quad)
        spFree(triangles->vertices);
}

// New expressions for this alignas(64) class use this form. A failed allocation throws instead of
// returning null.
void* AttachmentVertices::operator new(size_t size, std::align_val_t alignment)
{
    void* block = spMallocAligned(size, static_cast<size_t>(alignment));
    if (!block)
        throw std::bad_alloc();
    return block;
}

void AttachmentVertices::operator delete(void* block, std::align_val_t) { spFree(block); }

} // namespace spine

// The vertex and index record of a region or mesh attachment.
#include "editor-support/spine-support/AttachmentVertices.h"

#include <new>

namespace spine {

uint16_t kQuadTriangles[6] = {0, 1, 2, 2, 3, 0};

AttachmentVertices::AttachmentVertices(engine::middleware::Texture2D* texture, int vertexCount, uint16_t* indices,
                                       int indexCount)
    : texture(texture), triangles(&_triangles), _quad()
{
    int count = vertexCount > 0 ? vertexCount : 0;
    triangles->vertices = count <= 4 ? _quad : new engine::middleware::MiddlewareVertex[count]();
    triangles->vertexCount = count;
    triangles->indices = indices;
    triangles->indexCount = indices && indexCount > 0 ? indexCount : 0;
}

AttachmentVertices::~AttachmentVertices()
{
    if (triangles->vertices != _quad)
        delete[] triangles->vertices;
}

} // namespace spine

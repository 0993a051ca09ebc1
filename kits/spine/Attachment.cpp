// Spine runtime kit: attachments, the loader base and the atlas loader.
#include "kits/spine/Internal.h"

namespace spkit {

// A null name is stored as an empty string.
void attachmentInit(spAttachment* self, const char* name, spAttachmentType type) {
    self->name = copyString(name ? name : "");
    self->type = type;
}

// Frees the bone and vertex arrays. Linked meshes skip this call, because their pointers are the
// parent's.
void vertexAttachmentDeinit(spVertexAttachment* self) {
    spFree(self->bones);
    spFree(self->vertices);
}

}  // namespace spkit

namespace {

// The default tint for every attachment kind that has a color.
const spColor kWhite = {1, 1, 1, 1};

// Gives the byte size of each record; a linked mesh uses the mesh record. Any type outside the
// switch gives 0, which callers treat as unknown.
size_t recordSize(spAttachmentType type) {
    switch (type) {
    case SP_ATTACHMENT_REGION: return sizeof(spRegionAttachment);
    case SP_ATTACHMENT_BOUNDING_BOX: return sizeof(spBoundingBoxAttachment);
    case SP_ATTACHMENT_MESH:
    case SP_ATTACHMENT_LINKED_MESH: return sizeof(spMeshAttachment);
    case SP_ATTACHMENT_PATH: return sizeof(spPathAttachment);
    case SP_ATTACHMENT_POINT: return sizeof(spPointAttachment);
    case SP_ATTACHMENT_CLIPPING: return sizeof(spClippingAttachment);
    }
    return 0;
}

// These are the types whose records the code casts to spVertexAttachment, so they get a vertex
// attachment id.
bool isVertexAttachment(spAttachmentType type) {
    return type == SP_ATTACHMENT_BOUNDING_BOX || type == SP_ATTACHMENT_MESH || type == SP_ATTACHMENT_PATH ||
           type == SP_ATTACHMENT_CLIPPING;
}

// Frees only the loader's error strings; the atlas it points to is left alone.
void atlasLoaderDispose(spAttachmentLoader* self) { spAttachmentLoader_deinit(self); }

spAttachment* atlasLoaderCreate(spAttachmentLoader* loader, spSkin*, spAttachmentType type, const char* name,
                                const char* path) {
    // Works because spAtlasAttachmentLoader_create initializes the super member as the loader that
    // callers pass around.
    auto* self = reinterpret_cast<spAtlasAttachmentLoader*>(loader);
    // Only these types need texture pixels, so only these look up an atlas region, by path.
    if (type == SP_ATTACHMENT_REGION || type == SP_ATTACHMENT_MESH || type == SP_ATTACHMENT_LINKED_MESH) {
        spAtlasRegion* region = spAtlas_findRegion(self->atlas, path);
        if (!region) {
            // The error is stored on the loader in two parts, the message and the missing path.
            spAttachmentLoader_setError(loader, "Region not found: ", path);
            return nullptr;
        }
        spAttachment* attachment = spAttachment_create(type, name);
        if (type == SP_ATTACHMENT_REGION) {
            auto* r = reinterpret_cast<spRegionAttachment*>(attachment);
            r->rendererObject = region;
            // Region attachments get their four corner uvs now; meshes keep only the region
            // rectangle, and spMeshAttachment_updateUVs maps their own uvs into it later.
            spRegionAttachment_setUVs(r, region->u, region->v, region->u2, region->v2, region->rotate);
            r->regionOffsetX = region->offsetX;
            r->regionOffsetY = region->offsetY;
            r->regionWidth = region->width;
            r->regionHeight = region->height;
            r->regionOriginalWidth = region->originalWidth;
            r->regionOriginalHeight = region->originalHeight;
        } else {
            auto* m = reinterpret_cast<spMeshAttachment*>(attachment);
            m->rendererObject = region;
            m->regionU = region->u;
            m->regionV = region->v;
            m->regionU2 = region->u2;
            m->regionV2 = region->v2;
            m->regionRotate = region->rotate;
            m->regionOffsetX = region->offsetX;
            m->regionOffsetY = region->offsetY;
            m->regionWidth = region->width;
            m->regionHeight = region->height;
            m->regionOriginalWidth = region->originalWidth;
            m->regionOriginalHeight = region->originalHeight;
        }
        return attachment;
    }
    // Other known types are created without any atlas data; an unknown type is refused with its
    // name.
    if (recordSize(type) == 0) {
        spAttachmentLoader_setError(loader, "Unknown attachment type: ", name);
        return nullptr;
    }
    return spAttachment_create(type, name);
}

}  // namespace

extern "C" {

spAttachment* spAttachment_create(spAttachmentType type, const char* name) {
    size_t size = recordSize(type);
    if (size == 0) return nullptr;
    // calloc zeroes the record, so every field not set below starts at 0 or null.
    auto* self = static_cast<spAttachment*>(spCalloc(1, size));
    // A linked mesh is stored as a mesh, which means every later switch on type handles it in the
    // mesh case.
    spkit::attachmentInit(self, name, type == SP_ATTACHMENT_LINKED_MESH ? SP_ATTACHMENT_MESH : type);
    if (isVertexAttachment(self->type)) {
        reinterpret_cast<spVertexAttachment*>(self)->id = spkit::nextVertexAttachmentId();
    }
    switch (self->type) {
    case SP_ATTACHMENT_REGION: {
        auto* r = reinterpret_cast<spRegionAttachment*>(self);
        // A scale of 1 keeps the quad in spRegionAttachment_updateOffset at its full size; 0 would
        // collapse it to a point.
        r->scaleX = r->scaleY = 1;
        r->color = kWhite;
        break;
    }
    case SP_ATTACHMENT_MESH: {
        auto* m = reinterpret_cast<spMeshAttachment*>(self);
        m->color = kWhite;
        // Starts at 1; only the value is set here.
        m->inheritDeform = 1;
        break;
    }
    case SP_ATTACHMENT_BOUNDING_BOX: reinterpret_cast<spBoundingBoxAttachment*>(self)->color = kWhite; break;
    case SP_ATTACHMENT_PATH: reinterpret_cast<spPathAttachment*>(self)->color = kWhite; break;
    case SP_ATTACHMENT_POINT: reinterpret_cast<spPointAttachment*>(self)->color = kWhite; break;
    case SP_ATTACHMENT_CLIPPING: reinterpret_cast<spClippingAttachment*>(self)->color = kWhite; break;
    default: break;
    }
    return self;
}

void spAttachment_dispose(spAttachment* self) {
    if (!self) return;
    // The loader's hook runs first, while the attachment is still intact.
    if (self->attachmentLoader) spAttachmentLoader_disposeAttachment(self->attachmentLoader, self);
    switch (self->type) {
    case SP_ATTACHMENT_REGION: spkit::freeString(reinterpret_cast<spRegionAttachment*>(self)->path); break;
    case SP_ATTACHMENT_MESH: {
        auto* m = reinterpret_cast<spMeshAttachment*>(self);
        spkit::freeString(m->path);
        // The uvs array belongs to this attachment even for a linked mesh, so it is freed in both
        // cases.
        spFree(m->uvs);
        // A linked mesh's geometry is its parent's.
        if (!m->parentMesh) {
            spkit::vertexAttachmentDeinit(&m->super);
            spFree(m->regionUVs);
            spFree(m->triangles);
            spFree(m->edges);
        }
        break;
    }
    case SP_ATTACHMENT_PATH:
        // The lengths array is freed along with the vertex data.
        spFree(reinterpret_cast<spPathAttachment*>(self)->lengths);
        spkit::vertexAttachmentDeinit(reinterpret_cast<spVertexAttachment*>(self));
        break;
    case SP_ATTACHMENT_BOUNDING_BOX:
    case SP_ATTACHMENT_CLIPPING:
        spkit::vertexAttachmentDeinit(reinterpret_cast<spVertexAttachment*>(self));
        break;
    default: break;
    }
    spkit::freeString(self->name);
    spFree(self);
}

// Unrotated, the corners are BL (u,v2), UL (u,v), UR (u2,v) and BR (u2,v2). Rotated, BL takes
// (u2,v2) and every corner moves one step around the quad.
void spRegionAttachment_setUVs(spRegionAttachment* self, float u, float v, float u2, float v2, int rotate) {
    float* uvs = self->uvs;
    // Corners BL, UL, UR, BR. A rotated region is stored turned 90 degrees
    // counter-clockwise: the image's top-left is the stored bottom-left.
    if (rotate) {
        const float values[8] = {u2, v2, u, v2, u, v, u2, v};
        std::memcpy(uvs, values, sizeof values);
    } else {
        const float values[8] = {u, v2, u, v, u2, v, u2, v2};
        std::memcpy(uvs, values, sizeof values);
    }
}

void spRegionAttachment_updateOffset(spRegionAttachment* self) {
    // The quad is centred on the attachment's position: with width 100 and scaleX 1, x runs from
    // -50 to 50.
    float halfWidth = self->width / 2 * self->scaleX;
    float halfHeight = self->height / 2 * self->scaleY;
    float x1 = -halfWidth, y1 = -halfHeight, x2 = halfWidth, y2 = halfHeight;
    // Whitespace the packer stripped shrinks the quad to the packed pixels.
    if (self->regionOriginalWidth > 0 && self->regionOriginalHeight > 0) {
        // The ratio of attachment size to original size maps packed pixels into local units. For
        // example, width 100, original 100, offsetX 10 and regionWidth 80 give x1 = -40 and x2 =
        // 40.
        float regionScaleX = self->width / self->regionOriginalWidth * self->scaleX;
        float regionScaleY = self->height / self->regionOriginalHeight * self->scaleY;
        x1 += self->regionOffsetX * regionScaleX;
        y1 += self->regionOffsetY * regionScaleY;
        x2 = x1 + self->regionWidth * regionScaleX;
        y2 = y1 + self->regionHeight * regionScaleY;
    }
    float c = spkit::cosDeg(self->rotation), s = spkit::sinDeg(self->rotation);
    // Corner order BL, UL, UR, BR matches the uv order that setUVs writes.
    const float corners[8] = {x1, y1, x1, y2, x2, y2, x2, y1};
    for (int i = 0; i < 8; i += 2) {
        // Rotates each corner by the attachment rotation, then translates it by the attachment x
        // and y.
        self->offset[i] = corners[i] * c - corners[i + 1] * s + self->x;
        self->offset[i + 1] = corners[i] * s + corners[i + 1] * c + self->y;
    }
}

void spRegionAttachment_computeWorldVertices(spRegionAttachment* self, spBone* bone, float* vertices, int offset,
                                             int stride) {
    const float* local = self->offset;
    // Writes 4 corners as x,y pairs, starting at offset and moving stride floats per corner; with
    // offset 0 and stride 2, indices 0 to 7 are filled.
    for (int i = 0; i < 8; i += 2, offset += stride) {
        float lx = local[i], ly = local[i + 1];
        vertices[offset] = lx * bone->m00 + ly * bone->m01 + bone->worldX;
        vertices[offset + 1] = lx * bone->m10 + ly * bone->m11 + bone->worldY;
    }
}

void spVertexAttachment_computeWorldVertices(spVertexAttachment* self, spSlot* slot, int start, int count,
                                             float* worldVertices, int offset, int stride) {
    // start and count are in floats, not vertices. count is clipped so that start + count stays
    // within worldVerticesLength, and end is the output index one stride past the last vertex
    // written.
    if (start < 0) start = 0;
    if (count > self->worldVerticesLength - start) count = self->worldVerticesLength - start;
    if (count <= 0) return;
    int end = offset + (count >> 1) * stride;
    const float* vertices = self->vertices;
    // Deform offsets count only when they match this attachment's layout
    // (timelines set them so; anything else is ignored).
    int deformLength = self->bones ? self->verticesCount / 3 * 2 : self->verticesCount;
    const float* deform = slot->attachmentVerticesCount == deformLength && deformLength > 0
                              ? slot->attachmentVertices
                              : nullptr;
    if (!self->bones) {
        // Without bones, the deformed positions replace the setup positions outright instead of
        // being added to them.
        if (deform) vertices = deform;
        const spBone* bone = slot->bone;
        for (int v = start, w = offset; w < end; v += 2, w += stride) {
            float vx = vertices[v], vy = vertices[v + 1];
            worldVertices[w] = vx * bone->m00 + vy * bone->m01 + bone->worldX;
            worldVertices[w + 1] = vx * bone->m10 + vy * bone->m11 + bone->worldY;
        }
        return;
    }
    spBone** skeletonBones = slot->bone->skeleton->bones;
    const int* bones = self->bones;
    int v = 0, skip = 0;
    // In the bones array each vertex has a count n followed by n bone indices. Skipping start/2
    // vertices finds both the bones index v and the number of influences to skip.
    for (int i = 0; i < start; i += 2) {
        int n = bones[v];
        v += n + 1;
        skip += n;
    }
    // b indexes the 3-float weighted vertices and f indexes the 2-float deform, both starting at
    // the first influence of vertex start/2.
    int b = skip * 3, f = skip * 2;
    for (int w = offset; w < end; w += stride) {
        float wx = 0, wy = 0;
        int n = bones[v++];
        for (int last = v + n; v < last; ++v, b += 3, f += 2) {
            const spBone* bone = skeletonBones[bones[v]];
            float vx = vertices[b], vy = vertices[b + 1], weight = vertices[b + 2];
            if (deform) {
                vx += deform[f];
                vy += deform[f + 1];
            }
            // The world position is the weighted sum of the point as placed by each influencing
            // bone.
            wx += (vx * bone->m00 + vy * bone->m01 + bone->worldX) * weight;
            wy += (vx * bone->m10 + vy * bone->m11 + bone->worldY) * weight;
        }
        worldVertices[w] = wx;
        worldVertices[w + 1] = wy;
    }
}

void spMeshAttachment_updateUVs(spMeshAttachment* self) {
    int n = self->super.worldVerticesLength;
    if (n <= 0 || !self->regionUVs) return;
    // Allocated once at the length it first sees; later calls reuse the same array.
    if (!self->uvs) self->uvs = spkit::newArray<float>(n);
    float u = self->regionU, v = self->regionV;
    float width = self->regionU2 - self->regionU, height = self->regionV2 - self->regionV;
    const float* r = self->regionUVs;
    for (int i = 0; i + 1 < n; i += 2) {
        // A rotated region is stored turned 90 degrees counter-clockwise.
        if (self->regionRotate) {
            // For a rotated region, the region's v axis runs along page u, and its u axis runs
            // down page v from v + height.
            self->uvs[i] = u + r[i + 1] * width;
            self->uvs[i + 1] = v + height - r[i] * height;
        } else {
            self->uvs[i] = u + r[i] * width;
            self->uvs[i + 1] = v + r[i + 1] * height;
        }
    }
}

// Shares the parent's geometry by pointer rather than copying it; spAttachment_dispose checks
// parentMesh so that it does not free these arrays.
void spMeshAttachment_setParentMesh(spMeshAttachment* self, spMeshAttachment* parent) {
    self->parentMesh = parent;
    if (!parent) return;
    self->super.bones = parent->super.bones;
    self->super.bonesCount = parent->super.bonesCount;
    self->super.vertices = parent->super.vertices;
    self->super.verticesCount = parent->super.verticesCount;
    self->super.worldVerticesLength = parent->super.worldVerticesLength;
    self->regionUVs = parent->regionUVs;
    self->triangles = parent->triangles;
    self->trianglesCount = parent->trianglesCount;
    self->hullLength = parent->hullLength;
    self->edges = parent->edges;
    self->edgesCount = parent->edgesCount;
    self->width = parent->width;
    self->height = parent->height;
}

void spPointAttachment_computeWorldPosition(spPointAttachment* self, spBone* bone, float* x, float* y) {
    *x = self->x * bone->m00 + self->y * bone->m01 + bone->worldX;
    *y = self->x * bone->m10 + self->y * bone->m11 + bone->worldY;
}

float spPointAttachment_computeWorldRotation(spPointAttachment* self, spBone* bone) {
    // Turns the attachment's direction (cos, sin) by the bone's matrix and answers the resulting
    // angle in degrees, which includes the bone's rotation and skew.
    float c = spkit::cosDeg(self->rotation), s = spkit::sinDeg(self->rotation);
    float ix = c * bone->m00 + s * bone->m01;
    float iy = c * bone->m10 + s * bone->m11;
    return spkit::atan2Deg(iy, ix);
}

void spAttachmentLoader_init(spAttachmentLoader* self, spAttachmentLoaderDisposeFunc dispose,
                             spAttachmentLoaderCreateFunc createAttachment,
                             spAttachmentLoaderConfigureFunc configureAttachment,
                             spAttachmentLoaderDisposeAttachmentFunc disposeAttachment) {
    // Errors start out null, so deinit has nothing to free before the first error is set.
    self->error1 = nullptr;
    self->error2 = nullptr;
    self->dispose = dispose;
    self->createAttachment = createAttachment;
    self->configureAttachment = configureAttachment;
    self->disposeAttachment = disposeAttachment;
}

void spAttachmentLoader_deinit(spAttachmentLoader* self) {
    spkit::freeString(self->error1);
    spkit::freeString(self->error2);
    // Nulling the pointers lets deinit run again (dispose and atlasLoaderDispose both call it)
    // without freeing anything twice.
    self->error1 = self->error2 = nullptr;
}

void spAttachmentLoader_setError(spAttachmentLoader* self, const char* error1, const char* error2) {
    // Frees any earlier message first, so only the latest error is kept.
    spAttachmentLoader_deinit(self);
    self->error1 = spkit::copyString(error1 ? error1 : "");
    self->error2 = spkit::copyString(error2 ? error2 : "");
}

spAttachment* spAttachmentLoader_createAttachment(spAttachmentLoader* self, spSkin* skin, spAttachmentType type,
                                                  const char* name, const char* path) {
    // Clears the previous error, so after a call the error fields describe only this attempt. A
    // null path defaults to the name.
    spAttachmentLoader_deinit(self);
    if (!self->createAttachment) return nullptr;
    return self->createAttachment(self, skin, type, name, path ? path : name);
}

void spAttachmentLoader_configureAttachment(spAttachmentLoader* self, spAttachment* attachment) {
    if (!attachment) return;
    // Records the loader so that spAttachment_dispose can call its disposeAttachment hook.
    attachment->attachmentLoader = self;
    if (self->configureAttachment) self->configureAttachment(self, attachment);
}

void spAttachmentLoader_disposeAttachment(spAttachmentLoader* self, spAttachment* attachment) {
    if (self->disposeAttachment) self->disposeAttachment(self, attachment);
}

void spAttachmentLoader_dispose(spAttachmentLoader* self) {
    if (!self) return;
    // The subclass hook runs before the base frees the error strings and the record itself.
    if (self->dispose) self->dispose(self);
    spAttachmentLoader_deinit(self);
    spFree(self);
}

spAtlasAttachmentLoader* spAtlasAttachmentLoader_create(spAtlas* atlas) {
    auto* self = spkit::newRecord<spAtlasAttachmentLoader>();
    // The atlas loader sets no configure or dispose-attachment hook, so those steps do nothing for
    // it.
    spAttachmentLoader_init(&self->super, atlasLoaderDispose, atlasLoaderCreate, nullptr, nullptr);
    self->atlas = atlas;
    return self;
}

}  // extern "C"

// The integration's attachment loader over the runtime's atlas loader.
#include "editor-support/spine-support/EngineAttachmentLoader.h"

#include "editor-support/spine-support/AttachmentVertices.h"

namespace {

// Before configure replaces it, an attachment's renderer object is the atlas region the atlas
// loader gave it. The texture is that region's page's renderer object, or null when there is no
// region or page.
engine::middleware::Texture2D* pageTexture(void* atlasRegion)
{
    auto* region = static_cast<spAtlasRegion*>(atlasRegion);
    if (!region || !region->page)
        return nullptr;
    return static_cast<engine::middleware::Texture2D*>(region->page->rendererObject);
}

// The cast holds because super is the first member. The inner loader is disposed first, and
// skipped when makeEngineAttachmentLoader never created it. Then this loader's base is
// deinitialised.
void engineLoaderDispose(spAttachmentLoader* loader)
{
    auto* self = reinterpret_cast<EngineAttachmentLoader*>(loader);
    if (self->atlasAttachmentLoader)
        spAttachmentLoader_dispose(&self->atlasAttachmentLoader->super);
    self->atlasAttachmentLoader = nullptr;
    spAttachmentLoader_deinit(loader);
}

spAttachment* engineLoaderCreate(spAttachmentLoader* loader, spSkin* skin, spAttachmentType type, const char* name,
                                 const char* path)
{
    auto* self = reinterpret_cast<EngineAttachmentLoader*>(loader);
    spAttachmentLoader* inner = &self->atlasAttachmentLoader->super;
    // Creation is left to the inner atlas loader. Its error texts are copied because the skeleton
    // reader only sees this outer loader.
    spAttachment* attachment = spAttachmentLoader_createAttachment(inner, skin, type, name, path);
    // The reader reports the failure from this loader's error texts.
    if (!attachment && inner->error1)
        spAttachmentLoader_setError(loader, inner->error1, inner->error2);
    return attachment;
}

void engineLoaderDisposeAttachment(spAttachmentLoader*, spAttachment* attachment)
{
    switch (attachment->type) {
    case SP_ATTACHMENT_REGION: {
        auto* region = reinterpret_cast<spRegionAttachment*>(attachment);
        // The delete runs through the class's aligned operator delete and frees the record with
        // any heap vertices. The pointer is then cleared so the attachment keeps no freed record.
        delete static_cast<spine::AttachmentVertices*>(region->rendererObject);
        region->rendererObject = nullptr;
        break;
    }
    case SP_ATTACHMENT_MESH: {
        auto* mesh = reinterpret_cast<spMeshAttachment*>(attachment);
        delete static_cast<spine::AttachmentVertices*>(mesh->rendererObject);
        mesh->rendererObject = nullptr;
        break;
    }
    default:
        break;
    }
}

} // namespace

EngineAttachmentLoader* makeEngineAttachmentLoader(spAtlas* atlas)
{
    // Calloc zeroes the block, so atlasAttachmentLoader is null until it is set, and the failure
    // path's dispose skips it.
    auto* self = static_cast<EngineAttachmentLoader*>(spCalloc(1, sizeof(EngineAttachmentLoader)));
    if (!self)
        return nullptr;
    spAttachmentLoader_init(&self->super, engineLoaderDispose, engineLoaderCreate, engineLoaderConfigure,
                            engineLoaderDisposeAttachment);
    self->atlasAttachmentLoader = spAtlasAttachmentLoader_create(atlas);
    if (!self->atlasAttachmentLoader) {
        spAttachmentLoader_dispose(&self->super);
        return nullptr;
    }
    return self;
}

void engineLoaderConfigure(spAttachmentLoader* loader, spAttachment* attachment)
{
    // The runtime has already recorded the loader as the attachment's own
    // (spAttachmentLoader_configureAttachment); direct calls record it here.
    attachment->attachmentLoader = loader;
    switch (attachment->type) {
    case SP_ATTACHMENT_REGION: {
        auto* region = reinterpret_cast<spRegionAttachment*>(attachment);
        // The texture is read while the renderer object is still the atlas region, which the
        // record then replaces. A region uses 4 vertices and the shared 6-index quad table.
        auto* record = new spine::AttachmentVertices(pageTexture(region->rendererObject), 4, spine::kQuadTriangles, 6);
        engine::middleware::MiddlewareVertex* vertices = record->triangles->vertices;
        // uvs holds a u, v pair per corner, so corner 2 takes uvs[4] and uvs[5].
        for (int k = 0; k < 4; ++k) {
            vertices[k].u = region->uvs[2 * k];
            vertices[k].v = region->uvs[2 * k + 1];
        }
        region->rendererObject = record;
        break;
    }
    case SP_ATTACHMENT_MESH: {
        auto* mesh = reinterpret_cast<spMeshAttachment*>(attachment);
        // worldVerticesLength counts floats, two per vertex. For example, 10 floats give 5
        // vertices, more than the inline quad holds, so the record allocates them.
        int vertexCount = mesh->super.worldVerticesLength / 2;
        auto* record = new spine::AttachmentVertices(pageTexture(mesh->rendererObject), vertexCount, mesh->triangles,
                                                     mesh->trianglesCount);
        engine::middleware::MiddlewareVertex* vertices = record->triangles->vertices;
        // Without uvs the loop does not run and every u and v stays 0.
        for (int k = 0; k < vertexCount && mesh->uvs; ++k) {
            vertices[k].u = mesh->uvs[2 * k];
            vertices[k].v = mesh->uvs[2 * k + 1];
        }
        mesh->rendererObject = record;
        break;
    }
    default:
        break;
    }
}

// Recognition goes by the configure callback, not the loader object: any loader set up with
// engineLoaderConfigure counts.
bool hasEngineAttachmentVertices(const spAttachment* attachment)
{
    return attachment && attachment->attachmentLoader &&
           attachment->attachmentLoader->configureAttachment == engineLoaderConfigure;
}

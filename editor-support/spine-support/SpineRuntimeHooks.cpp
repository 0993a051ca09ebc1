// The Spine runtime's host hooks: files, page textures, log lines.
#include "editor-support/spine-support/SpineRuntimeHooks.h"

#include <cstring>

#include "base/Data.h"
#include "base/Log.h"
#include "editor-support/Texture2D.h"
#include "platform/FileUtils.h"

namespace {

SpinePageTextureLoader gPageTextureLoader = nullptr;

GLuint glFilter(spAtlasFilter filter)
{
    switch (filter) {
    case SP_ATLAS_NEAREST:
        return GL_NEAREST;
    case SP_ATLAS_LINEAR:
        return GL_LINEAR;
    case SP_ATLAS_MIPMAP:
        return GL_LINEAR_MIPMAP_LINEAR;
    case SP_ATLAS_MIPMAP_NEAREST_NEAREST:
        return GL_NEAREST_MIPMAP_NEAREST;
    case SP_ATLAS_MIPMAP_LINEAR_NEAREST:
        return GL_LINEAR_MIPMAP_NEAREST;
    case SP_ATLAS_MIPMAP_NEAREST_LINEAR:
        return GL_NEAREST_MIPMAP_LINEAR;
    case SP_ATLAS_MIPMAP_LINEAR_LINEAR:
        return GL_LINEAR_MIPMAP_LINEAR;
    default:
        return GL_LINEAR;
    }
}

GLuint glWrap(spAtlasWrap wrap) { return wrap == SP_ATLAS_CLAMPTOEDGE ? GL_CLAMP_TO_EDGE : GL_REPEAT; }

void logLine(const char* line) { engine::printLog("%s", line); }

} // namespace

void setSpinePageTextureLoader(SpinePageTextureLoader loader) { gPageTextureLoader = loader; }
SpinePageTextureLoader spinePageTextureLoader() { return gPageTextureLoader; }

namespace {

engine::middleware::TextureParameters pageParameters(const spAtlasPage* page)
{
    return {glFilter(page->minFilter), glFilter(page->magFilter), glWrap(page->uWrap), glWrap(page->vWrap)};
}

} // namespace

void spineHookCreatePageTexture(spAtlasPage* page, const char* path)
{
    engine::middleware::Texture2D* texture = gPageTextureLoader ? gPageTextureLoader(path) : nullptr;
    // Without a texture the page keeps no renderer object; its attachments
    // then carry none and the renderer leaves them out.
    if (!texture)
        return;
    texture->holdRef();
    texture->setTexParameters(pageParameters(page));
    page->rendererObject = texture;
    // A texture the script has not sized yet would zero the regions' texture
    // coordinates: the atlas's own page size stays then.
    if (texture->getPixelsWide() > 0 && texture->getPixelsHigh() > 0) {
        page->width = texture->getPixelsWide();
        page->height = texture->getPixelsHigh();
    }
}

engine::middleware::Texture2D* spineTakePageTextureAgain(const spAtlasPage* page)
{
    auto* texture = static_cast<engine::middleware::Texture2D*>(page->rendererObject);
    if (!texture)
        return nullptr;
    texture->holdRef();
    texture->setTexParameters(pageParameters(page));
    return texture;
}

void spineHookDisposePageTexture(spAtlasPage* page)
{
    auto* texture = static_cast<engine::middleware::Texture2D*>(page->rendererObject);
    page->rendererObject = nullptr;
    if (texture)
        texture->dropRef();
}

char* spineHookReadFile(const char* path, int* length)
{
    *length = 0;
    if (!path)
        return nullptr;
    engine::FileUtils* files = engine::FileUtils::getInstance();
    engine::Data bytes = files->getDataFromFile(files->fullPathForFilename(path));
    if (bytes.hasNoBytes() || bytes.byteCount() > SP_MAX_INPUT_LENGTH)
        return nullptr;
    // The file service's bytes come from the C heap, as the runtime's free
    // expects: they are handed over without a copy.
    int64_t size = 0;
    unsigned char* block = bytes.releaseBuffer(&size);
    *length = static_cast<int>(size);
    return reinterpret_cast<char*>(block);
}

void installSpineRuntimeHooks()
{
    spSetReadFileHook(spineHookReadFile);
    spSetPageTextureHooks(spineHookCreatePageTexture, spineHookDisposePageTexture);
    spSetLogHook(logLine);
}

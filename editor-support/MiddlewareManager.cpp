// The per-frame pass of the middleware manager and its two GL uploads.
#include "editor-support/MiddlewareManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "base/Log.h"
#include "editor-support/MiddlewareRenderData.h"
#include "platform/GLFunctions.h"
#include "platform/GLStateCache.h"

namespace engine {
namespace middleware {

namespace {

MiddlewareManager* gInstance = nullptr;

std::vector<MiddlewareManager*>& liveManagers()
{
    static auto* managers = new std::vector<MiddlewareManager*>(); // outlives static destructors
    return *managers;
}

} // namespace

IMiddleware::~IMiddleware()
{
    for (MiddlewareManager* manager : MiddlewareManager::allManagers())
        manager->removeTimer(this);
}

const std::vector<MiddlewareManager*>& MiddlewareManager::allManagers() { return liveManagers(); }

MiddlewareManager* MiddlewareManager::getInstance()
{
    if (!gInstance)
        gInstance = new MiddlewareManager();
    return gInstance;
}

MiddlewareManager* MiddlewareManager::existingInstance() { return gInstance; }

void MiddlewareManager::destroyInstance()
{
    MiddlewareManager* manager = gInstance;
    if (!manager)
        return;
    gInstance = nullptr;
    if (manager->_updating)
        manager->_destroyAfterPass = true;
    else
        delete manager;
}

MiddlewareManager::MiddlewareManager() : _vertexBuffer(kSharedBufferBytes), _indexBuffer(kSharedBufferBytes)
{
    gl::Functions& gl = gl::functions();
    gl.genBuffers(1, &_glIBID);
    gl.genBuffers(1, &_glVBID);
    liveManagers().push_back(this);
}

MiddlewareManager::~MiddlewareManager()
{
    auto& managers = liveManagers();
    managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
    if (_glIBID)
        glstate::deleteBuffers(1, &_glIBID);
    if (_glVBID)
        glstate::deleteBuffers(1, &_glVBID);
}

namespace {

// Where a renderer is, or would go, in a registry kept in pointer order.
std::vector<IMiddleware*>::iterator placeOf(std::vector<IMiddleware*>& registry, IMiddleware* renderer)
{
    return std::lower_bound(registry.begin(), registry.end(), renderer, std::less<IMiddleware*>());
}

void eraseFrom(std::vector<IMiddleware*>& registry, IMiddleware* renderer)
{
    auto place = placeOf(registry, renderer);
    if (place != registry.end() && *place == renderer)
        registry.erase(place);
}

} // namespace

void MiddlewareManager::addTimer(IMiddleware* renderer)
{
    if (!renderer)
        return;
    auto place = placeOf(registry, renderer);
    if (place != registry.end() && *place == renderer)
        return;
    const size_t at = static_cast<size_t>(place - registry.begin());
    registry.insert(place, renderer);
    if (!_updating)
        ++_addedSincePass;
    // Added during the pass below the renderer being called: the walk's
    // position moves with that renderer, so the new one waits for the next
    // pass and none is called twice or skipped.
    if (_updating && at <= _passIndex)
        ++_passIndex;
}

void MiddlewareManager::removeTimer(IMiddleware* renderer)
{
    if (_updating)
        removeList.push_back(renderer);
    else
        eraseFrom(registry, renderer);
}

bool MiddlewareManager::isRegistered(IMiddleware* renderer) const
{
    return std::binary_search(registry.begin(), registry.end(), renderer, std::less<IMiddleware*>()) &&
           !isRemoved(renderer);
}

bool MiddlewareManager::isRemoved(IMiddleware* renderer) const
{
    return !removeList.empty() && std::find(removeList.begin(), removeList.end(), renderer) != removeList.end();
}

void MiddlewareManager::update(float dt)
{
    if (_updating)
        return;
    // An infinite or undefined step is no step: the renderers draw their
    // current pose (a NaN time would reach their timelines).
    if (!std::isfinite(dt))
        dt = 0;
    _vertexBuffer.reset();
    _indexBuffer.reset();
    _askedVertexBytes = 0;
    _askedIndexBytes = 0;
    _segmentBase = 0;
    _vertexLimitDrops = 0;

    _updating = true;
    // A pass whose renderers read less than this finds their memory still
    // in the cache (last level, shared) at the next pass: asking for it
    // ahead costs more than it saves there.
    constexpr size_t kHintingBytes = 4 << 20;
    // Renderers registered since the last pass (a scene just built) were
    // last read among the building's other work, so the first pass that
    // draws them finds them out of the nearer caches whatever their size:
    // when they are a good part of the pass, it asks ahead too.
    const bool hinting = _lastPassBytes > kHintingBytes || _addedSincePass * 4 >= registry.size();
    _addedSincePass = 0;
    size_t passBytes = 0;
    // Entries added during the pass keep the walk on its renderer (addTimer
    // moves _passIndex); entries removed during it are only marked.
    for (_passIndex = 0; _passIndex < registry.size(); ++_passIndex) {
        IMiddleware* renderer = registry[_passIndex];
        // With many renderers, what each one reads has left the cache since
        // the last pass. The next ones are asked for in steps while this one
        // works: the renderer four ahead its object, the one three ahead
        // where its memory is, the one two ahead that memory itself (one
        // renderer's work is too short to hide a whole fetch).
        if (_passIndex + 4 < registry.size())
            __builtin_prefetch(registry[_passIndex + 4]);
        if (hinting) {
            prefetchAhead(_passIndex + 3, 2);
            prefetchAhead(_passIndex + 2, 1);
        }
        if (!isRemoved(renderer)) {
            renderer->update(dt);
            // Asked again: the update may have ended the renderer.
            if (!isRemoved(renderer))
                passBytes += renderer->frameBytes();
        }
    }
    _updating = false;
    _lastPassBytes = passBytes;

    for (IMiddleware* renderer : removeList)
        eraseFrom(registry, renderer);
    removeList.clear();

    if (_vertexLimitDrops)
        printLog("%u skeleton(s) not drawn this frame: one skeleton cannot draw more than 65536 vertices",
                 _vertexLimitDrops);

    if (_vertexBuffer.isOutOfRange())
        _vertexBuffer.growTo(_vertexBuffer.capacity() + kSharedBufferGrowth, true);
    if (_indexBuffer.isOutOfRange())
        _indexBuffer.growTo(_indexBuffer.capacity() + kSharedBufferGrowth, true);

    sendVerticesToGL();
    sendIndicesToGL();

    if (_destroyAfterPass)
        delete this;
}

void MiddlewareManager::prefetchAhead(size_t index, int step) const
{
    // A renderer removed during the pass may be gone already.
    if (index < registry.size() && !isRemoved(registry[index]))
        registry[index]->prefetchUpdate(step);
}

// Each GL buffer's storage is as large as its shared buffer's capacity and
// is given again only when its size differs (the capacity changed, or a
// script gave the buffer other storage); a frame replaces the written part.
// Storage given anew each frame (sized to what the frame wrote) would cost
// the driver fresh memory, zeroed and faulted in, at every change of size.
void MiddlewareManager::sendVerticesToGL()
{
    if (!_glVBID) {
        printLog("Vertex buffer is destroyed");
        return;
    }
    size_t length = _vertexBuffer.writePosition();
    if (!length)
        return;
    glstate::bindBuffer(GL_ARRAY_BUFFER, _glVBID);
    giveStorage(GL_ARRAY_BUFFER, _vertexBuffer, GL_DYNAMIC_DRAW);
    gl::functions().bufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(length), _vertexBuffer.bytes());
    glstate::bindBuffer(GL_ARRAY_BUFFER, 0);
}

void MiddlewareManager::sendIndicesToGL()
{
    if (!_glIBID) {
        printLog("Index buffer is destroyed");
        return;
    }
    size_t length = _indexBuffer.writePosition();
    if (!length)
        return;
    GLint saved = 0;
    gl::functions().getIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &saved);
    glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, _glIBID);
    giveStorage(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer, GL_DYNAMIC_DRAW);
    gl::functions().bufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(length), _indexBuffer.bytes());
    glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(saved));
}

void MiddlewareManager::giveStorage(GLenum target, const IOBuffer& buffer, GLenum usage)
{
    GLint size = 0;
    gl::functions().getBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    if (size >= 0 && static_cast<size_t>(size) == buffer.capacity())
        return;
    gl::functions().bufferData(target, static_cast<GLsizeiptr>(buffer.capacity()), nullptr, usage);
}

void MiddlewareManager::reserveRoom(size_t vertexBytes, size_t indexBytes)
{
    if (_updating)
        return;
    // Sums that cannot be had stay past reach (the buffers refuse them).
    const size_t vertexFrom = _askedVertexBytes, indexFrom = _askedIndexBytes;
    _askedVertexBytes = vertexBytes > SIZE_MAX - _askedVertexBytes ? SIZE_MAX : _askedVertexBytes + vertexBytes;
    _askedIndexBytes = indexBytes > SIZE_MAX - _askedIndexBytes ? SIZE_MAX : _askedIndexBytes + indexBytes;
    _vertexBuffer.reserveBeyondWritten(_askedVertexBytes);
    _indexBuffer.reserveBeyondWritten(_askedIndexBytes);
    sendRoom(vertexFrom, _askedVertexBytes, indexFrom, _askedIndexBytes);
}

void MiddlewareManager::rehearseUploads()
{
    if (_updating || (!_askedVertexBytes && !_askedIndexBytes))
        return;
    // A few hundred bytes take the same path as a frame's upload.
    constexpr size_t kRehearsedBytes = 512;
    sendRoom(0, std::min(_askedVertexBytes, kRehearsedBytes), 0, std::min(_askedIndexBytes, kRehearsedBytes));
}

void MiddlewareManager::sendRoom(size_t vertexFrom, size_t vertexTo, size_t indexFrom, size_t indexTo)
{
    // Called while a scene is built, between the script's own GL calls:
    // both bindings are left as the script had them.
    if (_glVBID) {
        const GLint saved = glstate::boundArrayBuffer();
        glstate::bindBuffer(GL_ARRAY_BUFFER, _glVBID);
        giveStorage(GL_ARRAY_BUFFER, _vertexBuffer, GL_DYNAMIC_DRAW);
        sendReserved(GL_ARRAY_BUFFER, _vertexBuffer, vertexFrom, vertexTo);
        glstate::bindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(saved));
    }
    if (_glIBID) {
        GLint saved = 0;
        gl::functions().getIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &saved);
        glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, _glIBID);
        giveStorage(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer, GL_DYNAMIC_DRAW);
        sendReserved(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer, indexFrom, indexTo);
        glstate::bindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(saved));
    }
}

// The room just asked for goes to the GL buffer too (it lies past what the
// last pass wrote, so nothing drawn reads it): the driver takes the pages of
// its storage that the next pass's upload writes now, and the upload's own
// first run happens here rather than in the pass.
void MiddlewareManager::sendReserved(GLenum target, const IOBuffer& buffer, size_t from, size_t to)
{
    const size_t written = buffer.writePosition();
    // Room that could not be had was neither made nor zeroed: nothing goes.
    if (written > buffer.capacity() || to > buffer.capacity() - written || from >= to)
        return;
    gl::functions().bufferSubData(target, static_cast<GLintptr>(written + from), static_cast<GLsizeiptr>(to - from),
                                  buffer.bytes() + written + from);
}

} // namespace middleware
} // namespace engine

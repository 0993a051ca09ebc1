// engine::middleware::MiddlewareManager: drives every registered renderer
// once per frame (in ascending pointer order), lets each append its geometry
// to one shared vertex buffer and one shared index buffer, and uploads both
// to their GL buffers for the script to draw, guided by each renderer's
// material list (MiddlewareRenderData.h, RenderDataWriter.h).
//
// The process-wide manager lives from the first getInstance to
// destroyInstance; scripts may construct independent managers. Renderers may
// register and unregister during the pass (unregistering takes effect at
// once for the rest of the pass and is applied after it). A pass does not
// nest (a renderer that calls update again is ignored), and a manager
// destroyed during its own pass goes when the pass ends. Main thread only,
// GL context current.
#pragma once

#include <GLES2/gl2.h>

#include <vector>

#include "editor-support/IMiddleware.h"
#include "editor-support/IOBuffer.h"

namespace engine {
namespace middleware {

class MiddlewareManager {
public:
    static MiddlewareManager* getInstance();
    // Deletes the process-wide manager (at the end of its pass when one is
    // running); the next getInstance makes a new, empty one.
    static void destroyInstance();
    // The process-wide manager when there is one (never makes one).
    static MiddlewareManager* existingInstance();

    MiddlewareManager();
    ~MiddlewareManager();
    MiddlewareManager(const MiddlewareManager&) = delete;
    MiddlewareManager& operator=(const MiddlewareManager&) = delete;

    void update(float dt);
    // A null renderer is not registered.
    void addTimer(IMiddleware* renderer);
    void removeTimer(IMiddleware* renderer);
    bool isRegistered(IMiddleware* renderer) const;

    GLuint getGLVBID() const { return _glVBID; }
    GLuint getGLIBID() const { return _glIBID; }
    bool isUpdating() const { return _updating; }
    IOBuffer& vertexBuffer() { return _vertexBuffer; }
    IOBuffer& indexBuffer() { return _indexBuffer; }
    // The first vertex of the current vertex segment of the pass: 16-bit
    // indices count from it (RenderDataWriter.h). 0 at the start of a pass.
    size_t segmentBase() const { return _segmentBase; }
    void setSegmentBase(size_t vertex) { _segmentBase = vertex; }
    // A renderer whose own vertices were past the reach of 16-bit indices
    // drew nothing; the pass logs how many, once.
    void noteVertexLimitDrop() { ++_vertexLimitDrops; }

    void sendVerticesToGL();
    void sendIndicesToGL();

    // Room for geometry the next pass will write on top of what the last
    // pass wrote (a renderer made between passes, e.g. an armature built at
    // scene load): the shared buffers grow now as the pass would grow them,
    // their new memory is taken at once and the GL buffers get storage of
    // the new size, so that the first pass that draws it finds all three
    // ready. What is asked adds up until the next pass starts; during a pass
    // nothing is done (the pass grows the buffers as it writes).
    void reserveRoom(size_t vertexBytes, size_t indexBytes);

    // Sends the first bytes of the room asked for since the last pass to the
    // GL buffers again, as reserveRoom sent them (nothing drawn reads them,
    // and they are the bytes the GL buffers already hold): the upload's code
    // runs once more just before the first pass that draws a renderer made
    // between passes, rather than only amid the scene's building. Nothing
    // is done during a pass or when no room was asked for.
    void rehearseUploads();

    // Every live manager: a renderer going away unregisters from each.
    static const std::vector<MiddlewareManager*>& allManagers();

private:
    bool isRemoved(IMiddleware* renderer) const;
    // Gives the bound GL buffer of target storage of the buffer's capacity
    // when it has another size.
    static void giveStorage(GLenum target, const IOBuffer& buffer, GLenum usage);
    // Uploads the buffer's bytes [from, to) past its write position into the
    // bound GL buffer, when they lie within its capacity.
    static void sendReserved(GLenum target, const IOBuffer& buffer, size_t from, size_t to);
    // Both buffers' room [from, to) (sendReserved) through the bindings a
    // pass uses, each left as the script had it.
    void sendRoom(size_t vertexFrom, size_t vertexTo, size_t indexFrom, size_t indexTo);
    // Passes the prefetch hint to the registry's entry at index, if any.
    void prefetchAhead(size_t index, int step) const;

    IOBuffer _vertexBuffer;
    IOBuffer _indexBuffer;
    bool _updating = false;
    bool _destroyAfterPass = false;
    size_t _segmentBase = 0;
    unsigned _vertexLimitDrops = 0;
    // Registered renderers in ascending pointer order: one contiguous walk
    // per frame. An entry added during the pass shifts the walk's position
    // (_passIndex) when it lands before it.
    std::vector<IMiddleware*> registry;
    std::vector<IMiddleware*> removeList;
    size_t _passIndex = 0;
    // What the renderers of the last pass said their updates read.
    size_t _lastPassBytes = 0;
    // Renderers registered between passes since the last one.
    size_t _addedSincePass = 0;
    // Room asked for since the last pass (reserveRoom).
    size_t _askedVertexBytes = 0;
    size_t _askedIndexBytes = 0;
    GLuint _glIBID = 0;
    GLuint _glVBID = 0;
};

} // namespace middleware
} // namespace engine

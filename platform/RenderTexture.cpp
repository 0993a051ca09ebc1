// Off-screen render target (see RenderTexture.h). The copy pass talks to GL
// directly (through the replaceable entry-point table), never through the
// state cache, so the cache's records survive it unchanged.
#include "platform/RenderTexture.h"

#include "base/Configuration.h"
#include "platform/GLFunctions.h"

namespace engine {

// Only the window size is set here; every GL name keeps the header's default, so the destructor
// deletes nothing for names still zero.
RenderTexture::RenderTexture(int width, int height)
    : _windowWidth(static_cast<float>(width)), _windowHeight(static_cast<float>(height)) {}

// Deletes each non-zero name and zeroes it. The target framebuffer is not deleted. The vertex
// array is deleted only when its entry point is resolved.
RenderTexture::~RenderTexture() {
    gl::Functions& f = gl::functions();
    if (_program) {
        f.deleteProgram(_program);
        _program = 0;
    }
    if (_vertexBuffer) {
        f.deleteBuffers(1, &_vertexBuffer);
        _vertexBuffer = 0;
    }
    if (_indexBuffer) {
        f.deleteBuffers(1, &_indexBuffer);
        _indexBuffer = 0;
    }
    if (_texture) {
        f.deleteTextures(1, &_texture);
        _texture = 0;
    }
    if (_offscreenFramebuffer) {
        f.deleteFramebuffers(1, &_offscreenFramebuffer);
        _offscreenFramebuffer = 0;
    }
    for (GLuint& rb : _renderbuffers) {
        if (rb) {
            f.deleteRenderbuffers(1, &rb);
            rb = 0;
        }
    }
    if (_vertexArray && f.deleteVertexArrays) {
        f.deleteVertexArrays(1, &_vertexArray);
        _vertexArray = 0;
    }
}

// The framebuffer is bound through GL directly while the viewport goes through the state cache.
void RenderTexture::beginOffscreen() {
    gl::functions().bindFramebuffer(GL_FRAMEBUFFER, _offscreenFramebuffer);
    glstate::viewport(0, 0, _offscreenWidth, _offscreenHeight);
}

void RenderTexture::presentOffscreen() {
    gl::Functions& f = gl::functions();
    Configuration* configuration = Configuration::shared();
    // Entry points are resolved before bindVertexArray is tested. The vertex-array path needs both
    // configuration support and a resolved pointer.
    if (configuration && configuration->supportsVertexArrayObject()) gl::resolveVertexArrayFunctions();
    const bool useVertexArray =
        configuration && configuration->supportsVertexArrayObject() && f.bindVertexArray;

    // Cleared each call so no record from an earlier frame is restored.
    _saved = SavedState();
    // Without a vertex array, the attribute and buffer bindings made for the quad change shared
    // state, so the cache's records are taken first. They are pointers into the cache, read back
    // after the draw.
    if (!useVertexArray) {
        _saved.positionRecord = glstate::enabledAttrib(static_cast<GLuint>(_positionAttribute));
        _saved.texCoordRecord = glstate::enabledAttrib(static_cast<GLuint>(_texCoordAttribute));
        _saved.arrayBuffer = glstate::boundArrayBuffer();
        _saved.elementBuffer = glstate::boundElementBuffer();
    }
    // Texture unit 0 comes from the cache; the other state is queried from GL itself.
    _saved.unit0 = glstate::textureBinding(0);
    f.getBooleanv(GL_COLOR_WRITEMASK, _saved.colorMask);
    _saved.depthTest = f.isEnabled(GL_DEPTH_TEST);
    _saved.blend = f.isEnabled(GL_BLEND);
    _saved.cullFace = f.isEnabled(GL_CULL_FACE);
    _saved.stencilTest = f.isEnabled(GL_STENCIL_TEST);
    _saved.scissorTest = f.isEnabled(GL_SCISSOR_TEST);
    f.getIntegerv(GL_CURRENT_PROGRAM, &_saved.program);

    // The target is cleared to opaque black and alpha writes are then masked, so the quad leaves
    // alpha at 1.
    f.bindFramebuffer(GL_FRAMEBUFFER, _targetFramebuffer);
    f.viewport(0, 0, static_cast<GLsizei>(_windowWidth), static_cast<GLsizei>(_windowHeight));
    f.clearColor(0.f, 0.f, 0.f, 1.f);
    f.clear(GL_COLOR_BUFFER_BIT);
    f.colorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);

    // Disabled unconditionally; only those recorded as enabled are turned back on afterwards.
    f.disable(GL_DEPTH_TEST);
    f.disable(GL_STENCIL_TEST);
    f.disable(GL_BLEND);
    f.disable(GL_CULL_FACE);
    f.disable(GL_SCISSOR_TEST);

    f.activeTexture(GL_TEXTURE0);
    f.bindTexture(GL_TEXTURE_2D, _texture);
    f.useProgram(_program);
    f.uniform1i(_samplerUniform, 0);

    if (useVertexArray) {
        f.bindVertexArray(_vertexArray);
    } else {
        // Each vertex is x, y, u, v as floats, 16 bytes, with the texture coordinates 8 bytes in.
        const GLsizei stride = 4 * sizeof(float);
        f.bindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
        f.enableVertexAttribArray(static_cast<GLuint>(_positionAttribute));
        f.vertexAttribPointer(static_cast<GLuint>(_positionAttribute), 2, GL_FLOAT, GL_FALSE, stride,
                              nullptr);
        f.enableVertexAttribArray(static_cast<GLuint>(_texCoordAttribute));
        f.vertexAttribPointer(static_cast<GLuint>(_texCoordAttribute), 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(2 * sizeof(float)));
        f.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer);
    }

    // Six unsigned-int indices draw the two triangles of the quad.
    f.drawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);

    f.useProgram(static_cast<GLuint>(_saved.program));
    if (useVertexArray) {
        f.bindVertexArray(0);
    } else {
        // A cached binding of -1 means "nothing recorded": binding that name
        // would make GL create a stray buffer, so it is left alone.
        for (const glstate::VertexAttribRecord* r : {_saved.positionRecord, _saved.texCoordRecord}) {
            if (!r) continue;
            if (r->arrayBuffer >= 0) f.bindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(r->arrayBuffer));
            // vertexAttribPointer takes the array buffer bound at the call, so each record's
            // buffer is bound first. The overall array-buffer binding is restored after both
            // attributes.
            f.vertexAttribPointer(r->index, r->size, r->type, r->normalized, r->stride, r->pointer);
        }
        if (_saved.arrayBuffer >= 0) f.bindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(_saved.arrayBuffer));
        if (_saved.elementBuffer >= 0)
            f.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(_saved.elementBuffer));
    }
    f.colorMask(_saved.colorMask[0], _saved.colorMask[1], _saved.colorMask[2], _saved.colorMask[3]);
    if (_saved.depthTest) f.enable(GL_DEPTH_TEST);
    if (_saved.blend) f.enable(GL_BLEND);
    if (_saved.cullFace) f.enable(GL_CULL_FACE);
    if (_saved.stencilTest) f.enable(GL_STENCIL_TEST);
    if (_saved.scissorTest) f.enable(GL_SCISSOR_TEST);
    // Unit 0 was made active for the copy, so its earlier binding is restored on that unit.
    f.activeTexture(GL_TEXTURE0);
    f.bindTexture(_saved.unit0->target, _saved.unit0->texture);
}

}  // namespace engine

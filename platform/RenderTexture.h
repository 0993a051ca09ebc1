// Off-screen render target: while the application downsamples, each frame is
// drawn into an off-screen framebuffer of the target's own size and then
// copied onto the screen's framebuffer with one textured quad. The copy pass
// saves the GL state it disturbs and restores it afterwards, reading what the
// GL state cache remembers. Main thread only, GL context current.
#pragma once

#include "platform/GLStateCache.h"

#include <GLES2/gl2.h>

namespace engine {

class RenderTexture {
public:
    RenderTexture(int width, int height);
    ~RenderTexture();
    RenderTexture(const RenderTexture&) = delete;
    RenderTexture& operator=(const RenderTexture&) = delete;

    // Binds the off-screen framebuffer and sets the off-screen viewport.
    void beginOffscreen();
    // Draws the off-screen image onto the target framebuffer and restores
    // the state the copy disturbed.
    void presentOffscreen();

    GLuint texture() const { return _texture; }
    GLuint targetFramebuffer() const { return _targetFramebuffer; }
    GLuint offscreenFramebuffer() const { return _offscreenFramebuffer; }
    GLuint vertexBuffer() const { return _vertexBuffer; }
    GLuint indexBuffer() const { return _indexBuffer; }
    GLuint vertexArray() const { return _vertexArray; }
    GLuint renderbuffer(int i) const { return _renderbuffers[i]; }
    GLuint program() const { return _program; }
    GLint positionAttribute() const { return _positionAttribute; }
    GLint texCoordAttribute() const { return _texCoordAttribute; }
    GLint samplerUniform() const { return _samplerUniform; }
    int offscreenWidth() const { return _offscreenWidth; }
    int offscreenHeight() const { return _offscreenHeight; }
    float windowWidth() const { return _windowWidth; }
    float windowHeight() const { return _windowHeight; }

private:
    struct SavedState {
        GLint arrayBuffer = 0;
        GLint elementBuffer = 0;
        const glstate::VertexAttribRecord* positionRecord = nullptr;
        const glstate::VertexAttribRecord* texCoordRecord = nullptr;
        GLboolean colorMask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
        GLboolean depthTest = GL_FALSE;
        GLboolean blend = GL_FALSE;
        GLboolean cullFace = GL_FALSE;
        GLboolean stencilTest = GL_FALSE;
        GLboolean scissorTest = GL_FALSE;
        GLint program = 0;
        const glstate::TextureUnitRecord* unit0 = nullptr;
    };

    GLuint _texture = 0;
    GLuint _targetFramebuffer = 0xFFFFFFFFu;
    GLuint _offscreenFramebuffer = 0;
    GLuint _vertexBuffer = 0;
    GLuint _indexBuffer = 0;
    GLuint _vertexArray = 0;
    GLuint _renderbuffers[2] = {0, 0};
    GLuint _program = 0;
    GLint _positionAttribute = -1;
    GLint _texCoordAttribute = -1;
    GLint _samplerUniform = -1;
    int _offscreenWidth = 0;
    int _offscreenHeight = 0;
    float _windowWidth;
    float _windowHeight;
    SavedState _saved;
};

}  // namespace engine

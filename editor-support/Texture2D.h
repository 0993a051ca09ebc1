// engine::middleware::Texture2D: the native side of one texture that the
// script renderer owns and names by its real texture index. The skeletal
// renderers write that index into their material lists, and ask the script
// to set the texture's filtering and wrapping through the parameter
// callback. Reference-counted; main thread only.
#pragma once

#include <GLES2/gl2.h>

#include <functional>

#include "base/Ref.h"

namespace engine {
namespace middleware {

// Minification filter, magnification filter, wrap S, wrap T (GL enums).
struct TextureParameters {
    GLuint minFilter;
    GLuint magFilter;
    GLuint wrapS;
    GLuint wrapT;
};

class Texture2D : public Ref {
public:
    // (real texture index, min filter, mag filter, wrap S, wrap T)
    using TexParamCallback = std::function<void(int, unsigned int, unsigned int, unsigned int, unsigned int)>;

    Texture2D() = default;
    ~Texture2D() override = default;

    int getPixelsWide() const { return _pixelsWide; }
    void setPixelsWide(int width) { _pixelsWide = width; }
    int getPixelsHigh() const { return _pixelsHigh; }
    void setPixelsHigh(int height) { _pixelsHigh = height; }
    int getRealTextureIndex() const { return _realTextureIndex; }
    void setRealTextureIndex(int index) { _realTextureIndex = index; }

    // Stores a copy; an empty callback clears it.
    void setTexParamCallback(const TexParamCallback& callback) { _texParamCallback = callback; }
    // Hands the parameters and the current real texture index to the
    // callback; nothing without one.
    void setTexParameters(const TextureParameters& parameters);

private:
    int _pixelsWide = 0;
    int _pixelsHigh = 0;
    int _realTextureIndex = 0;
    TexParamCallback _texParamCallback;
};

} // namespace middleware
} // namespace engine

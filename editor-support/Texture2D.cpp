// The middleware texture.
#include "editor-support/Texture2D.h"

namespace engine {
namespace middleware {

void Texture2D::setTexParameters(const TextureParameters& parameters)
{
    if (!_texParamCallback)
        return;
    // The callback may replace itself (a script setting a new one): call a copy.
    TexParamCallback callback = _texParamCallback;
    callback(_realTextureIndex, parameters.minFilter, parameters.magFilter, parameters.wrapS, parameters.wrapT);
}

} // namespace middleware
} // namespace engine

// The default answer to "what compressed and packed formats can the GL take"
// for image decoding: the engine configuration's record of the GL extensions.
#pragma once

#include "platform/Image.h"

namespace engine {

Image::GlSupport configuredGlSupport();

}  // namespace engine

// Reads the GL capabilities that image decoding depends on from the engine
// configuration, which the application fills once the GL context exists.
#include "platform/ImageGlSupport.h"

#include "base/Configuration.h"

namespace engine {

Image::GlSupport configuredGlSupport() {
    Image::GlSupport support;
    if (Configuration* configuration = Configuration::shared()) {
        support.pvrtc = configuration->supportsPVRTC();
        support.etc1 = configuration->supportsETC1();
        support.bgra8888 = configuration->supportsBGRA8888();
        support.npot = configuration->supportsNPOT();
    }
    return support;
}

}  // namespace engine

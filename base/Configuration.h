// What the GL implementation offers and how the engine was built, recorded
// once at start-up while the GL view's context is current. Image decoding and
// the render target ask it about texture formats and vertex array objects;
// every value is also kept under a text key. Main thread only.
#pragma once

#include "base/Ref.h"
#include "base/Value.h"

namespace engine {

class Configuration : public Ref {
public:
    // Creates, fills and publishes the singleton on the first call; later
    // calls return it without asking GL again. Null when it cannot be
    // allocated or while no GL context is current (nothing is recorded then).
    static Configuration* shared();

    // Reads the GL capabilities, then records the build flags. Always true.
    bool gatherInfo();
    // Queries GL and stores the limits, the extension flags and their keys.
    void readGlCapabilities();

    bool supportsNPOT() const { return _supportsNPOT; }
    bool supportsPVRTC() const { return _supportsPVRTC; }
    // ETC1 textures are never used, whatever the GL says.
    bool supportsETC1() const { return false; }
    bool supportsBGRA8888() const { return _supportsBGRA8888; }
    bool supportsVertexArrayObject() const { return _supportsVertexArrayObject; }
    bool supportsS3TC() const { return _supportsS3TC; }
    bool supportsATITC() const { return _supportsATITC; }
    bool supportsDiscardFramebuffer() const { return _supportsDiscardFramebuffer; }
    bool supportsMapBuffer() const { return _supportsOESMapBuffer; }
    bool supportsOESDepth24() const { return _supportsOESDepth24; }
    bool supportsOESPackedDepthStencil() const { return _supportsOESPackedDepthStencil; }

    int maxTextureSize() const { return _maxTextureSize; }
    int maxTextureUnits() const { return _maxTextureUnits; }
    int maxSamplesAllowed() const { return _maxSamplesAllowed; }
    // GL_EXTENSIONS as GL returned it (may be null).
    const char* glExtensions() const { return _glExtensions; }

    const ValueDict& values() const { return _values; }
    // The value under key, or the empty value.
    const Value& value(const std::string& key) const;

    ~Configuration() override;

protected:
    Configuration();

private:
    void store(const char* key, Value value);
    bool hasExtension(const char* name) const;

    int _maxTextureSize = 0;
    int _maxTextureUnits = 0;
    int _maxSamplesAllowed = 0;
    const char* _glExtensions = nullptr;
    bool _supportsPVRTC = false;
    bool _supportsETC1 = false;
    bool _supportsS3TC = false;
    bool _supportsATITC = false;
    bool _supportsNPOT = false;
    bool _supportsBGRA8888 = false;
    bool _supportsDiscardFramebuffer = false;
    bool _supportsVertexArrayObject = false;
    bool _supportsOESMapBuffer = false;
    bool _supportsOESDepth24 = false;
    bool _supportsOESPackedDepthStencil = false;
    ValueDict _values;
};

}  // namespace engine

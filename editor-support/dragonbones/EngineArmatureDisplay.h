// The display and event proxy of one DragonBones armature. The runtime calls
// it when the armature is initialised, advanced and cleared, and hands it the
// armature's events. At the end of each advance made inside the middleware
// manager's pass, the display of an outermost armature writes the geometry
// of its slots, nested child armatures included, into the manager's shared
// vertex and index buffers and its own material list (the render data of
// MiddlewareRenderData.h), and optionally the lines of its bones.
//
// Events reach the one callback set by setDBEventCallback, and only for the
// types put in with addDBEventListener (the listener functions given there
// are not kept). Reference-counted: an armature built by the factory holds
// one reference until it is cleared. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/Ref.h"
#include "base/Types.h"
#include "kits/dragonbones/IEventDispatcher.h"

namespace se {
class Object;
}

namespace engine {
namespace middleware {
class IOTypedArray;
class RenderDataWriter;
} // namespace middleware
} // namespace engine

namespace dragonBones {

class EngineFactory;

class EngineArmatureDisplay : public engine::Ref, public virtual IArmatureProxy {
public:
    // Deeper nesting than this is not drawn (the factory builds at most 16
    // levels; scripts can nest armatures further by hand).
    static constexpr unsigned kDeepestChildArmature = 64;

    // A new display, autoreleased; null when it cannot be made.
    static EngineArmatureDisplay* create();

    EngineArmatureDisplay();
    ~EngineArmatureDisplay() override;
    EngineArmatureDisplay(const EngineArmatureDisplay&) = delete;
    EngineArmatureDisplay& operator=(const EngineArmatureDisplay&) = delete;

    void dbInit(Armature* armature) override;
    // The armature is gone (or lets go of this display): forgets it and gives
    // up the armature's reference on this display.
    void dbClear() override;
    void dbUpdate() override;
    // Disposes the armature (released at the runtime's next advance).
    void dispose(bool disposeProxy = true) override;
    bool hasDBEventListener(const std::string& type) const override;
    void dispatchDBEvent(const std::string& type, EventObject* value) override;
    void addDBEventListener(const std::string& type, const std::function<void(EventObject*)>& listener) override;
    void removeDBEventListener(const std::string& type, const std::function<void(EventObject*)>& listener) override;
    Armature* getArmature() const override { return armature; }
    // The armature the factory built with this display, until that armature
    // lets go of it (its release, or dbClear): meanwhile the runtime hands
    // this display the armature's events, also after dispose().
    Armature* getBuiltArmature() const { return holder; }
    Animation* getAnimation() const override;

    // An empty callback turns events off.
    void setDBEventCallback(const std::function<void(EventObject*)>& callback) { eventCallback = callback; }
    void setColor(const engine::ByteColor4& value) { displayColor = value; }
    void setOpacityModifyRGB(bool value) { opacityModifyRGB = value; }
    void setDebugBonesEnabled(bool value) { debugBonesEnabled = value; }

    // The material list (Uint32Array) and the bone lines (Float32Array, null
    // before the first frame written with debug bones).
    se::Object* getMaterialData() const;
    se::Object* getDebugData() const;

    // The point, given in this armature's space, in the outermost armature's.
    engine::Float2 convertToRootSpace(const engine::Float2& point) const;
    // The display of the outermost armature.
    EngineArmatureDisplay* getRootDisplay();

private:
    friend class EngineFactory;

    void traverseArmature(Armature* value, engine::middleware::RenderDataWriter& writer, unsigned depth);
    void writeDebugBones();

    bool debugBonesEnabled = false;
    Armature* armature = nullptr;
    // Event types passed on to the callback (every entry is true).
    std::map<std::string, bool> listenerTypes;
    engine::middleware::IOTypedArray* materialBuffer = nullptr;
    engine::middleware::IOTypedArray* debugBuffer = nullptr;
    engine::ByteColor4 displayColor = engine::ByteColor4::WHITE;
    bool opacityModifyRGB = false;
    engine::ByteColor4 vertexColor;
    std::function<void(EventObject*)> eventCallback;
    // The armature that the factory built with this display, while it holds
    // its reference (given up once, by dbClear). Kept apart from `armature`,
    // which dispose() forgets while the armature, awaiting its release, still
    // calls this display.
    Armature* holder = nullptr;
};

} // namespace dragonBones

// The armature display: proxy calls, events, and the per-frame render of the
// armature into the middleware manager's buffers.
#include "editor-support/dragonbones/EngineArmatureDisplay.h"

#include <algorithm>
#include <initializer_list>
#include <new>

#include "base/Log.h"
#include "editor-support/IOTypedArray.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/MiddlewareRenderData.h"
#include "editor-support/RenderDataWriter.h"
#include "editor-support/Texture2D.h"
#include "editor-support/dragonbones/EngineSlot.h"
#include "kits/dragonbones/Armature.h"
#include "kits/dragonbones/ArmatureData.h"
#include "kits/dragonbones/Bone.h"

namespace dragonBones {

namespace {

using engine::middleware::IOTypedArray;
using engine::middleware::MiddlewareVertex;

// Typed-array type codes given to IOTypedArray: 32-bit unsigned values for the material list and
// 32-bit floats for the bone lines.
constexpr int kUint32Array = 7;
constexpr int kFloat32Array = 8;
// Bones shorter than this are drawn this long.
constexpr float kShortestDebugBone = 5.0f;

} // namespace

EngineArmatureDisplay* EngineArmatureDisplay::create()
{
    // With nothrow, a failed allocation yields null instead of an exception, and only a display
    // that was made is autoreleased.
    auto* display = new (std::nothrow) EngineArmatureDisplay();
    if (display)
        display->dropRefLater();
    return display;
}

// The material list exists for the display's whole life; the debug buffer is made by
// writeDebugBones on first need.
EngineArmatureDisplay::EngineArmatureDisplay()
    : materialBuffer(new IOTypedArray(kUint32Array, engine::middleware::kMaterialBufferBytes, false))
{
}

EngineArmatureDisplay::~EngineArmatureDisplay()
{
    // dispose runs first, so the armature is let go while it is still known and before the buffers
    // are freed.
    dispose(true);
    delete materialBuffer;
    delete debugBuffer;
}

void EngineArmatureDisplay::dbInit(Armature* value) { armature = value; }

void EngineArmatureDisplay::dbClear()
{
    Armature* previous = armature;
    Armature* owner = holder;
    // Both fields are cleared before any armature is touched, so a second dbClear finds no holder
    // and does not give up the reference twice.
    armature = nullptr;
    holder = nullptr;
    // Called from outside the runtime while an armature still uses this
    // display (alive, or disposed and awaiting its release): that armature
    // stops using it first, as the display may go away below.
    for (Armature* user : {previous, owner}) {
        // Only an armature that still points at this display is detached. The cast yields the
        // IArmatureProxy address stored in _proxy, which under virtual inheritance may differ from
        // this.
        if (user && user->_proxy == static_cast<IArmatureProxy*>(this)) {
            user->_proxy = nullptr;
            if (user->_display == static_cast<void*>(this))
                user->_display = nullptr;
        }
    }
    if (owner)
        dropRef(); // last: may delete this display
}

void EngineArmatureDisplay::dispose(bool)
{
    Armature* value = armature;
    if (!value)
        return;
    // Forgotten before the parent slot is told, so any call back into dispose from that slot finds
    // no armature and returns.
    armature = nullptr;
    // A child armature leaves its parent slot first (which disposes it), so
    // that the slot never shows an armature the runtime has released.
    if (Slot* parent = value->getParent()) {
        // Works on a copy of the list: every entry showing this armature is blanked, and the list
        // is written back only when at least one was.
        auto list = parent->getDisplayList();
        bool shown = false;
        for (auto& entry : list) {
            if (entry.first == value) {
                entry.first = nullptr;
                shown = true;
            }
        }
        if (shown) {
            parent->setDisplayList(list);
            return;
        }
    }
    // An outermost armature, or a child armature its parent slot does not show, is disposed
    // directly.
    value->dispose();
}

Animation* EngineArmatureDisplay::getAnimation() const { return armature ? armature->getAnimation() : nullptr; }

bool EngineArmatureDisplay::hasDBEventListener(const std::string& type) const
{
    return listenerTypes.count(type) > 0;
}

void EngineArmatureDisplay::addDBEventListener(const std::string& type, const std::function<void(EventObject*)>&)
{
    // Works as a set of types: adding a type twice keeps one entry, and one remove undoes any
    // number of adds.
    listenerTypes[type] = true;
}

void EngineArmatureDisplay::removeDBEventListener(const std::string& type,
                                                  const std::function<void(EventObject*)>&)
{
    listenerTypes.erase(type);
}

void EngineArmatureDisplay::dispatchDBEvent(const std::string& type, EventObject* value)
{
    // Nothing is sent unless a callback is set and the type was added.
    if (!eventCallback || listenerTypes.count(type) == 0)
        return;
    // A copy: the callback may replace itself, or let go of this display.
    auto callback = eventCallback;
    callback(value);
}

se::Object* EngineArmatureDisplay::getMaterialData() const
{
    return materialBuffer ? materialBuffer->scriptArray() : nullptr;
}

se::Object* EngineArmatureDisplay::getDebugData() const { return debugBuffer ? debugBuffer->scriptArray() : nullptr; }

void EngineArmatureDisplay::dbUpdate()
{
    // A child armature is written by its outermost armature's display.
    if (!armature || armature->getParent())
        return;
    engine::middleware::MiddlewareManager* manager = engine::middleware::MiddlewareManager::existingInstance();
    engine::middleware::RenderDataWriter writer;
    // A frame the writer does not begin writes nothing, debug bones included.
    if (!writer.begin(manager, materialBuffer))
        return;
    traverseArmature(armature, writer, 0);
    writer.end("Dragonbones material data is too large,buffer has no space to put in it!!!!!!!!!!");
    if (debugBonesEnabled)
        writeDebugBones();
}

void EngineArmatureDisplay::traverseArmature(Armature* value, engine::middleware::RenderDataWriter& writer,
                                             unsigned depth)
{
    // The root is depth 0: child armatures down to depth 64 are drawn, and deeper ones are skipped
    // along with their slots.
    if (depth > kDeepestChildArmature)
        return;
    // Slots are written in the armature's slot order, and a child armature's geometry takes its
    // slot's place in that order.
    for (Slot* entry : value->getSlots()) {
        EngineSlot* slot = EngineSlot::from(entry);
        if (!slot || !slot->getVisible())
            continue;
        // Every visible slot's world matrix is brought up to date, including a slot that holds a
        // child armature and adds no geometry of its own.
        slot->updateWorldMatrix();
        if (Armature* child = slot->getChildArmature()) {
            traverseArmature(child, writer, depth + 1);
            continue;
        }
        const engine::middleware::BlendFunc blend =
            engine::middleware::dragonBonesBlendFunc(static_cast<int>(slot->getBlendMode()), opacityModifyRGB);
        const engine::middleware::Texture2D* texture = slot->getTexture();
        if (!texture)
            continue;

        // Products of bytes, divided once, so that 128 x 255 / 255 stays 128.
        const unsigned m = opacityModifyRGB ? slot->color.a : 255u;
        vertexColor.a = static_cast<uint8_t>(unsigned(displayColor.a) * slot->color.a / 255u);
        vertexColor.r = static_cast<uint8_t>(m * displayColor.r * slot->color.r / 65025u);
        vertexColor.g = static_cast<uint8_t>(m * displayColor.g * slot->color.g / 65025u);
        vertexColor.b = static_cast<uint8_t>(m * displayColor.b * slot->color.b / 65025u);

        // Uses the affine part of a column-major 4x4 matrix: entries 0, 1, 4 and 5 scale, rotate
        // and skew, and entries 12 and 13 translate. Every vertex of the slot gets the same tint.
        const float* w = slot->worldMatrix.m;
        const MiddlewareVertex* local = slot->vertices.data();
        MiddlewareVertex* world = slot->worldVertices.data();
        // worldVertices must have room for vertexCount entries; the local vertices are left
        // unchanged.
        for (uint32_t i = 0; i < slot->vertexCount; ++i) {
            world[i].x = local[i].x * w[0] + local[i].y * w[4] + w[12];
            world[i].y = local[i].x * w[1] + local[i].y * w[5] + w[13];
            world[i].r = vertexColor.r;
            world[i].g = vertexColor.g;
            world[i].b = vertexColor.b;
            world[i].a = vertexColor.a;
        }
        // One piece per slot: the writer gets the texture's real index, the blend, the transformed
        // vertices and the slot's own indices.
        writer.addPiece(texture->getRealTextureIndex(), blend, world, slot->vertexCount, slot->indices.data(),
                        slot->indexCount);
    }
}

void EngineArmatureDisplay::writeDebugBones()
{
    // Made on the first frame written with debug bones, and kept afterwards even if they are
    // turned off.
    if (!debugBuffer)
        debugBuffer = new IOTypedArray(kFloat32Array, engine::middleware::kDebugBufferBytes, false);
    debugBuffer->reset();
    // One frame that did not fit does not blank every later one.
    debugBuffer->clearOutOfRange();
    const auto& bones = armature->getBones();
    // Layout: first the count of floats that follow (4 per bone), then each bone's start x, start
    // y, end x and end y, with y negated. A bone at (10, 20) with a = 1, b = 0 and length 0 is
    // drawn 5 long: 10, -20, 15, -20.
    debugBuffer->appendFloat32(static_cast<float>(bones.size() * 4));
    for (const Bone* bone : bones) {
        const Matrix& m = bone->globalTransformMatrix;
        const float length = std::max(bone->getBoneData() ? bone->getBoneData()->length : 0.0f, kShortestDebugBone);
        debugBuffer->appendFloat32(m.tx);
        debugBuffer->appendFloat32(-m.ty);
        debugBuffer->appendFloat32(m.tx + m.a * length);
        debugBuffer->appendFloat32(-(m.ty + m.b * length));
    }
    if (debugBuffer->isOutOfRange()) {
        // On overflow the leading count becomes 0, so a reader finds no lines instead of a cut-off
        // list.
        debugBuffer->storeFloat32At(0, 0);
        engine::printLog("Dragonbones debug data is too large,debug buffer has no space to put in it!!!!!!!!!!");
        engine::printLog("You can adjust MAX_DEBUG_BUFFER_SIZE in Macro");
    }
}

engine::Float2 EngineArmatureDisplay::convertToRootSpace(const engine::Float2& point) const
{
    // The point is mapped only through the parent slot's world matrix. An outermost armature, or a
    // parent slot not of this integration, returns the point unchanged.
    EngineSlot* parent = armature ? EngineSlot::from(armature->getParent()) : nullptr;
    if (!parent)
        return point;
    parent->updateWorldMatrix();
    const float* w = parent->worldMatrix.m;
    return engine::Float2(point.x * w[0] + point.y * w[4] + w[12], point.x * w[1] + point.y * w[5] + w[13]);
}

EngineArmatureDisplay* EngineArmatureDisplay::getRootDisplay()
{
    if (!armature || !armature->getParent())
        return this;
    Armature* root = armature;
    // The runtime refuses cycles; the bound only guards the walk.
    for (unsigned steps = 0; steps < 4096; ++steps) {
        Slot* parent = root->getParent();
        if (!parent || !parent->getArmature())
            break;
        root = parent->getArmature();
    }
    // dynamic_cast is needed because IArmatureProxy is a virtual base, which static_cast cannot go
    // down from. The result is null when the root has no proxy or a proxy of another kind.
    return root->getProxy() ? dynamic_cast<EngineArmatureDisplay*>(root->getProxy()) : nullptr;
}

} // namespace dragonBones

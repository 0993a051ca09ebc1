// Generated bindings of the Spine module: the renderer as "Skeleton" and the
// animated renderer as "SpineAnimation" (a subclass on both sides), with its
// six listener setters. Records of the runtime cross through the packers of
// jsb_spine_conversions.h; track entries as "TrackEntry" objects (module 10).
//
// Both classes are renderers for the middleware manager (addTimer). The six
// listeners are held by the animation's script object, each in a slot of its
// own, not rooted: a listener is usually a closure over its animation, and a
// root would keep both for as long as the scripts run. A listener so lives
// exactly as long as its animation does.
// "setAttachment" and "setSkin" try the C-string form first, which always
// converts, so an empty name reaches the runtime as an empty name.
#include "scripting/js-bindings/auto/jsb_engine_spine_auto.h"

#include "editor-support/spine-support/SpineAnimation.h"
#include "editor-support/spine-support/SpineRenderer.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_spine_conversions.h"

using spine::SpineAnimation;
using spine::SpineRenderer;

namespace {

using InitFromFiles = void (SpineRenderer::*)(const std::string&, const std::string&, float);
// The explicit member-pointer type fixes the signature the script call is converted for: two
// strings and a float. The "initWithJsonFile" entry lists this pointer twice, once taking all
// three values from the script and once with 1.0f given for the float, so a call with only the two
// file names also resolves.
constexpr InitFromFiles kInitWithJsonFile = &SpineRenderer::initWithJsonFile;
// Same signature as the JSON loader, so one pointer type serves both; the "initWithBinaryFile"
// entry uses the same pair of forms, the second supplying 1.0f as the last argument.
constexpr InitFromFiles kInitWithBinaryFile = &SpineRenderer::initWithBinaryFile;
// setAttachment is overloaded, and the address of an overloaded member can only be taken against a
// target type, so each overload gets a named pointer whose declared type picks it; the
// "setAttachment" entry then lists the two pointers as separate forms.
constexpr bool (SpineRenderer::*kSetAttachmentCString)(const std::string&, const char*) = &SpineRenderer::setAttachment;
// Second form of "setAttachment": the overload taking both names as std::string, differing from
// the first only in the type of the attachment name.
constexpr bool (SpineRenderer::*kSetAttachmentString)(const std::string&, const std::string&) =
    &SpineRenderer::setAttachment;
// setSkin is overloaded as well; these two pointers pick the const char* overload and the
// std::string overload, used as the two forms of the "setSkin" entry in that order.
constexpr bool (SpineRenderer::*kSetSkinCString)(const char*) = &SpineRenderer::setSkin;
constexpr bool (SpineRenderer::*kSetSkinString)(const std::string&) = &SpineRenderer::setSkin;

} // namespace

// --- Skeleton (spine::SpineRenderer) ---------------------------------------------

JSB_CLASS_INTERFACE(SpineRenderer, engine::middleware::IMiddleware)
JSB_METHOD(SpineRenderer, setTimeScale, js_engine_spine_SpineRenderer_setTimeScale)
JSB_METHOD(SpineRenderer, paused, js_engine_spine_SpineRenderer_paused)
JSB_METHOD_FORMS(SpineRenderer, "setAttachment", js_engine_spine_SpineRenderer_setAttachment,
                 JSB_FORM(kSetAttachmentCString), JSB_FORM(kSetAttachmentString))
JSB_METHOD(SpineRenderer, setBonesToSetupPose, js_engine_spine_SpineRenderer_setBonesToSetupPose)
JSB_METHOD(SpineRenderer, setSlotsToSetupPose, js_engine_spine_SpineRenderer_setSlotsToSetupPose)
JSB_METHOD(SpineRenderer, isOpacityModifyRGB, js_engine_spine_SpineRenderer_isOpacityModifyRGB)
JSB_METHOD(SpineRenderer, setDebugSlotsEnabled, js_engine_spine_SpineRenderer_setDebugSlotsEnabled)
JSB_METHOD(SpineRenderer, getMaterialData, js_engine_spine_SpineRenderer_getMaterialData)
JSB_METHOD_FORMS(SpineRenderer, "initWithJsonFile", js_engine_spine_SpineRenderer_initWithJsonFile,
                 JSB_FORM(kInitWithJsonFile), JSB_FORM(kInitWithJsonFile, 1.0f))
JSB_METHOD(SpineRenderer, setToSetupPose, js_engine_spine_SpineRenderer_setToSetupPose)
JSB_METHOD(SpineRenderer, setOpacityModifyRGB, js_engine_spine_SpineRenderer_setOpacityModifyRGB)
JSB_METHOD_FORMS(SpineRenderer, "initWithBinaryFile", js_engine_spine_SpineRenderer_initWithBinaryFile,
                 JSB_FORM(kInitWithBinaryFile), JSB_FORM(kInitWithBinaryFile, 1.0f))
JSB_METHOD(SpineRenderer, onEnable, js_engine_spine_SpineRenderer_onEnable)
JSB_METHOD(SpineRenderer, beginSchedule, js_engine_spine_SpineRenderer_beginSchedule)
JSB_METHOD(SpineRenderer, getDebugData, js_engine_spine_SpineRenderer_getDebugData)
JSB_METHOD(SpineRenderer, update, js_engine_spine_SpineRenderer_update)
JSB_METHOD_PACKED(SpineRenderer, getAttachment, js_engine_spine_SpineRenderer_getAttachment, jsb_pack_spine_attachment)
JSB_METHOD(SpineRenderer, initialize, js_engine_spine_SpineRenderer_initialize)
JSB_METHOD(SpineRenderer, setDebugBonesEnabled, js_engine_spine_SpineRenderer_setDebugBonesEnabled)
JSB_METHOD(SpineRenderer, getTimeScale, js_engine_spine_SpineRenderer_getTimeScale)
JSB_METHOD(SpineRenderer, stopSchedule, js_engine_spine_SpineRenderer_stopSchedule)
JSB_METHOD(SpineRenderer, onDisable, js_engine_spine_SpineRenderer_onDisable)
JSB_METHOD(SpineRenderer, setColor, js_engine_spine_SpineRenderer_setColor)
JSB_METHOD_FORMS(SpineRenderer, "setSkin", js_engine_spine_SpineRenderer_setSkin, JSB_FORM(kSetSkinCString),
                 JSB_FORM(kSetSkinString))
JSB_METHOD_PACKED(SpineRenderer, findSlot, js_engine_spine_SpineRenderer_findSlot, jsb_pack_spine_slot)
JSB_METHOD(SpineRenderer, updateWorldTransform, js_engine_spine_SpineRenderer_updateWorldTransform)
JSB_METHOD_PACKED(SpineRenderer, getSkeleton, js_engine_spine_SpineRenderer_getSkeleton, jsb_pack_spine_skeleton)
JSB_METHOD_PACKED(SpineRenderer, findBone, js_engine_spine_SpineRenderer_findBone, jsb_pack_spine_bone)
JSB_STATIC_FORMS(SpineRenderer, "create", js_engine_spine_SpineRenderer_createWithFile,
                 JSB_FORM(&SpineRenderer::create), JSB_FORM(&SpineRenderer::createWithFile, 1.0f),
                 JSB_FORM(&SpineRenderer::createWithFile))
JSB_CONSTRUCTOR_FORMS(SpineRenderer, js_engine_spine_SpineRenderer_constructor,
                      JSB_FORM(JSB_NEW(SpineRenderer, const std::string&, const std::string&, float)),
                      JSB_FORM(JSB_NEW(SpineRenderer, const std::string&, const std::string&, float), 1.0f),
                      JSB_FORM(JSB_NEW(SpineRenderer)))
JSB_FINALIZER(SpineRenderer, js_engine_spine_SpineRenderer_finalize)
JSB_REGISTER_CLASS(SpineRenderer, js_register_engine_spine_SpineRenderer, "Skeleton", void)

// --- SpineAnimation ----------------------------------------------------------------

JSB_METHOD(SpineAnimation, setAnimation, js_engine_spine_SpineAnimation_setAnimation)
JSB_METHOD_PACKED(SpineAnimation, findAnimation, js_engine_spine_SpineAnimation_findAnimation,
                  jsb_pack_spine_animation)
JSB_METHOD(SpineAnimation, setMix, js_engine_spine_SpineAnimation_setMix)
JSB_METHOD_HOLDING_CALLBACK(SpineAnimation, "setDisposeListener", setDisposeListener,
                            js_engine_spine_SpineAnimation_setDisposeListener)
// Scripts have no animation-state data to pass.
JSB_METHOD_NO_CONVERSION(SpineAnimation, "setAnimationStateData",
                         js_engine_spine_SpineAnimation_setAnimationStateData, 1)
JSB_METHOD_HOLDING_CALLBACK(SpineAnimation, "setEndListener", setEndListener,
                            js_engine_spine_SpineAnimation_setEndListener)
JSB_METHOD_PACKED(SpineAnimation, getState, js_engine_spine_SpineAnimation_getState, jsb_pack_spine_animation_state)
JSB_METHOD_HOLDING_CALLBACK(SpineAnimation, "setCompleteListenerNative", setCompleteListener,
                            js_engine_spine_SpineAnimation_setCompleteListener)
JSB_METHOD_DEFAULTS(SpineAnimation, getCurrent, js_engine_spine_SpineAnimation_getCurrent, 0)
JSB_METHOD_HOLDING_CALLBACK(SpineAnimation, "setEventListener", setEventListener,
                            js_engine_spine_SpineAnimation_setEventListener)
JSB_METHOD_DEFAULTS(SpineAnimation, clearTrack, js_engine_spine_SpineAnimation_clearTrack, 0)
JSB_METHOD_HOLDING_CALLBACK(SpineAnimation, "setInterruptListener", setInterruptListener,
                            js_engine_spine_SpineAnimation_setInterruptListener)
JSB_METHOD_DEFAULTS(SpineAnimation, addAnimation, js_engine_spine_SpineAnimation_addAnimation, 0.0f)
JSB_METHOD(SpineAnimation, clearTracks, js_engine_spine_SpineAnimation_clearTracks)
JSB_METHOD_HOLDING_CALLBACK(SpineAnimation, "setStartListener", setStartListener,
                            js_engine_spine_SpineAnimation_setStartListener)
JSB_CTOR_FUNCTION(SpineAnimation, js_engine_spine_SpineAnimation_ctor,
                  JSB_FORM(JSB_NEW(SpineAnimation, const std::string&, const std::string&, float)),
                  JSB_FORM(JSB_NEW(SpineAnimation, const std::string&, const std::string&, float), 1.0f),
                  JSB_FORM(JSB_NEW(SpineAnimation)))
JSB_STATIC_FORMS(SpineAnimation, "createWithBinaryFile", js_engine_spine_SpineAnimation_createWithBinaryFile,
                 JSB_FORM(&SpineAnimation::createWithBinaryFile, 1.0f), JSB_FORM(&SpineAnimation::createWithBinaryFile))
JSB_STATIC(SpineAnimation, create, js_engine_spine_SpineAnimation_create)
JSB_STATIC_FORMS(SpineAnimation, "createWithJsonFile", js_engine_spine_SpineAnimation_createWithJsonFile,
                 JSB_FORM(&SpineAnimation::createWithJsonFile, 1.0f), JSB_FORM(&SpineAnimation::createWithJsonFile))
JSB_CONSTRUCTOR_FORMS(SpineAnimation, js_engine_spine_SpineAnimation_constructor,
                      JSB_FORM(JSB_NEW(SpineAnimation, const std::string&, const std::string&, float)),
                      JSB_FORM(JSB_NEW(SpineAnimation, const std::string&, const std::string&, float), 1.0f),
                      JSB_FORM(JSB_NEW(SpineAnimation)))
JSB_FINALIZER(SpineAnimation, js_engine_spine_SpineAnimation_finalize)

// Script subclasses extend "SpineAnimation": it also gets the script side's
// class-extension function.
bool js_register_engine_spine_SpineAnimation(se::Object* ns)
{
    // SpineRenderer as the second template argument makes "SpineAnimation" a subclass on the
    // script side too, with the prototype made for "Skeleton" as its parent. Registration is
    // spelled out here rather than through JSB_REGISTER_CLASS, and the extension step follows it
    // in the same function.
    jsb_auto::registerClass<SpineAnimation, SpineRenderer>(ns, "SpineAnimation");
    // Runs after registerClass, so the class already sits in "spine" under this name when the
    // class-extension function is copied onto it.
    jsb_copy_class_extend("spine", "SpineAnimation");
    // Any script exception left pending by the two calls above is flushed here instead of being
    // carried into the next unrelated script call; the function then returns true whatever
    // happened, so the modules registered after this one still go ahead.
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

// Gets the "spine" namespace object under the global object and registers both classes in it; it
// returns true whatever the two registration calls return.
bool register_spine_classes(se::Object* global)
{
    // Keeps the namespace object referenced for as long as this function runs, so the raw pointer
    // ns stays usable while both classes are added to it.
    se::Value holder;
    se::Object* ns = jsb_auto::namespaceObject(global, "spine", &holder);
    // "Skeleton" first: "SpineAnimation" inherits its prototype.
    js_register_engine_spine_SpineRenderer(ns);
    // This call also returns true on every path shown, so the ignored result loses nothing here.
    js_register_engine_spine_SpineAnimation(ns);
    return true;
}

// Generated bindings of the 2D canvas classes "CanvasGradient" and
// "CanvasRenderingContext2D" of the "jsb" object: one line per function
// (jsb_auto_binding.h); the constructors are hand-written. Their messages
// name the engine module's binding file (the build maps this file's name
// onto it). The property accessors and the bitmap callback are hand-written
// and live with the other manual engine bindings.
#include "scripting/js-bindings/auto/jsb_engine_auto_classes.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"

#include <new>
#include <string>

#include "canvas/CanvasRenderingContext2D.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

// Null until js_register_engine_CanvasGradient and js_register_engine_CanvasRenderingContext2D
// run; each constructor entry below is declared with its class variable, and the hand-written
// engine bindings read the class and prototype from here once registration has filled them.
se::Object* __jsb_engine_CanvasGradient_proto = nullptr;
se::Class* __jsb_engine_CanvasGradient_class = nullptr;
se::Object* __jsb_engine_CanvasRenderingContext2D_proto = nullptr;
se::Class* __jsb_engine_CanvasRenderingContext2D_class = nullptr;

// --- CanvasGradient -------------------------------------------------------------

JSB_AUTO_METHOD(js_engine_CanvasGradient_addColorStop, engine::CanvasGradient, addColorStop)

static bool js_engine_CanvasGradient_constructor(se::State& s)
{
    // With nothrow a failed allocation yields null; the constructor then returns false and the
    // script object is left with no native object bound, so the generic binding's native check
    // stops its later method calls.
    auto* cobj = new (std::nothrow) engine::CanvasGradient();
    if (!cobj)
        return false;
    // Binding comes first so the script object carries the native pointer; the insert then records
    // the gradient as script-owned, which is what lets the finalizer delete it when the script
    // object is collected.
    s.scriptThis()->bindNative(cobj);
    se::ScriptOwnedNativeMap::insert(cobj);
    return true;
}
SE_CONSTRUCTOR(js_engine_CanvasGradient_constructor, __jsb_engine_CanvasGradient_class)

static bool js_engine_CanvasGradient_finalize(se::State& s)
{
    // Only natives recorded in the script-owned map are deleted: a gradient made by the
    // constructor above is freed here, while one bound to a script object without that record
    // outlives collection.
    se::deleteIfScriptOwned<engine::CanvasGradient>(s.nativeThis());
    return true;
}
SE_FINALIZER(js_engine_CanvasGradient_finalize)

bool js_register_engine_CanvasGradient(se::Object* ns)
{
    // No parent class and a constructor entry, so scripts create gradients with new; addColorStop
    // is the only method added.
    auto* cls = se::Class::make("CanvasGradient", ns, nullptr, SE_ENTRY(js_engine_CanvasGradient_constructor));
    cls->addMethod("addColorStop", SE_ENTRY(js_engine_CanvasGradient_addColorStop));
    cls->setFinalizer(SE_ENTRY(js_engine_CanvasGradient_finalize));
    cls->publish();
    // Entering the class under the native type's name lets lookups by that name, as
    // jsb_class_registry_lookup does in the file service bindings, map an engine::CanvasGradient
    // to this script class.
    jsb_class_registry_insert(typeid(engine::CanvasGradient).name(), cls);
    __jsb_engine_CanvasGradient_proto = cls->prototypeObject();
    __jsb_engine_CanvasGradient_class = cls;
    // Any exception left pending by the calls above is flushed here, before the caller registers
    // its next class.
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

// --- CanvasRenderingContext2D -----------------------------------------------------

using engine::CanvasRenderingContext2D;

// measureText differs from the rest only in its result, which jsb_pack_size packs; fillText and
// strokeText call the context with -1.0f when their last argument is left out.
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_restore, CanvasRenderingContext2D, restore)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_moveTo, CanvasRenderingContext2D, moveTo)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_lineTo, CanvasRenderingContext2D, lineTo)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_setTransform, CanvasRenderingContext2D, setTransform)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_stroke, CanvasRenderingContext2D, stroke)
JSB_AUTO_METHOD_PACKED(js_engine_CanvasRenderingContext2D_measureText, CanvasRenderingContext2D, measureText, jsb_pack_size)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_fill, CanvasRenderingContext2D, fill)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D__fillImageData, CanvasRenderingContext2D, _fillImageData)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_scale, CanvasRenderingContext2D, scale)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_clearRect, CanvasRenderingContext2D, clearRect)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_transform, CanvasRenderingContext2D, transform)
// fillText and strokeText: the maximum width may be left out (no limit).
JSB_AUTO_METHOD_OPTIONAL_LAST(js_engine_CanvasRenderingContext2D_fillText, CanvasRenderingContext2D, fillText, -1.0f)
JSB_AUTO_METHOD_OPTIONAL_LAST(js_engine_CanvasRenderingContext2D_strokeText, CanvasRenderingContext2D, strokeText, -1.0f)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_save, CanvasRenderingContext2D, save)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_fillRect, CanvasRenderingContext2D, fillRect)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_rotate, CanvasRenderingContext2D, rotate)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_beginPath, CanvasRenderingContext2D, beginPath)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_rect, CanvasRenderingContext2D, rect)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_translate, CanvasRenderingContext2D, translate)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_createLinearGradient, CanvasRenderingContext2D, createLinearGradient)
JSB_AUTO_METHOD(js_engine_CanvasRenderingContext2D_closePath, CanvasRenderingContext2D, closePath)

// Width and height are required: a missing one is undefined, which fails its
// conversion like any other non-number.
static bool js_engine_CanvasRenderingContext2D_constructor(se::State& s)
{
    const auto& args = s.arguments();
    // This default se::Value is read in place of a left-out argument, so args is never indexed
    // past its size: new CanvasRenderingContext2D(300) converts 300 as the width, fails on the
    // height and stops at SE_CHECK_ARGS before anything is allocated.
    static const se::Value missing;
    float width = 0, height = 0;
    bool ok = true;
    // Both conversions run even after the first fails, since ok is combined with &=; arguments
    // past the second are ignored.
    ok &= jsb_unpack_float(args.size() > 0 ? args[0] : missing, &width);
    ok &= jsb_unpack_float(args.size() > 1 ? args[1] : missing, &height);
    SE_CHECK_ARGS(ok);
    // Same nothrow path as the gradient: on null the constructor returns false with nothing bound.
    auto* cobj = new (std::nothrow) CanvasRenderingContext2D(width, height);
    if (!cobj)
        return false;
    // Bound, then recorded as script-owned, so the finalizer below frees the context when its
    // script object is collected.
    s.scriptThis()->bindNative(cobj);
    se::ScriptOwnedNativeMap::insert(cobj);
    return true;
}
SE_CONSTRUCTOR(js_engine_CanvasRenderingContext2D_constructor, __jsb_engine_CanvasRenderingContext2D_class)

static bool js_engine_CanvasRenderingContext2D_finalize(se::State& s)
{
    se::deleteIfScriptOwned<CanvasRenderingContext2D>(s.nativeThis());
    return true;
}
SE_FINALIZER(js_engine_CanvasRenderingContext2D_finalize)

bool js_register_engine_CanvasRenderingContext2D(se::Object* ns)
{
    // The constructor entry is the only way scripts make a context here, and each one made this
    // way needs both a width and a height.
    auto* cls = se::Class::make("CanvasRenderingContext2D", ns, nullptr,
                                SE_ENTRY(js_engine_CanvasRenderingContext2D_constructor));
    cls->addMethod("restore", SE_ENTRY(js_engine_CanvasRenderingContext2D_restore));
    cls->addMethod("moveTo", SE_ENTRY(js_engine_CanvasRenderingContext2D_moveTo));
    cls->addMethod("lineTo", SE_ENTRY(js_engine_CanvasRenderingContext2D_lineTo));
    cls->addMethod("setTransform", SE_ENTRY(js_engine_CanvasRenderingContext2D_setTransform));
    cls->addMethod("stroke", SE_ENTRY(js_engine_CanvasRenderingContext2D_stroke));
    cls->addMethod("measureText", SE_ENTRY(js_engine_CanvasRenderingContext2D_measureText));
    cls->addMethod("fill", SE_ENTRY(js_engine_CanvasRenderingContext2D_fill));
    cls->addMethod("_fillImageData", SE_ENTRY(js_engine_CanvasRenderingContext2D__fillImageData));
    cls->addMethod("scale", SE_ENTRY(js_engine_CanvasRenderingContext2D_scale));
    cls->addMethod("clearRect", SE_ENTRY(js_engine_CanvasRenderingContext2D_clearRect));
    cls->addMethod("transform", SE_ENTRY(js_engine_CanvasRenderingContext2D_transform));
    cls->addMethod("fillText", SE_ENTRY(js_engine_CanvasRenderingContext2D_fillText));
    cls->addMethod("strokeText", SE_ENTRY(js_engine_CanvasRenderingContext2D_strokeText));
    cls->addMethod("save", SE_ENTRY(js_engine_CanvasRenderingContext2D_save));
    cls->addMethod("fillRect", SE_ENTRY(js_engine_CanvasRenderingContext2D_fillRect));
    cls->addMethod("rotate", SE_ENTRY(js_engine_CanvasRenderingContext2D_rotate));
    cls->addMethod("beginPath", SE_ENTRY(js_engine_CanvasRenderingContext2D_beginPath));
    cls->addMethod("rect", SE_ENTRY(js_engine_CanvasRenderingContext2D_rect));
    cls->addMethod("translate", SE_ENTRY(js_engine_CanvasRenderingContext2D_translate));
    cls->addMethod("createLinearGradient", SE_ENTRY(js_engine_CanvasRenderingContext2D_createLinearGradient));
    cls->addMethod("closePath", SE_ENTRY(js_engine_CanvasRenderingContext2D_closePath));
    cls->setFinalizer(SE_ENTRY(js_engine_CanvasRenderingContext2D_finalize));
    cls->publish();
    // The registry entry under the native type name is how lookups by that name map a
    // CanvasRenderingContext2D to this script class.
    jsb_class_registry_insert(typeid(CanvasRenderingContext2D).name(), cls);
    __jsb_engine_CanvasRenderingContext2D_proto = cls->prototypeObject();
    __jsb_engine_CanvasRenderingContext2D_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

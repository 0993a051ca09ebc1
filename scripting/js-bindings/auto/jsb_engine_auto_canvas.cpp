// Generated-pattern bindings of the 2D canvas classes "CanvasGradient" and
// "CanvasRenderingContext2D" of the "jsb" object. Their messages name the
// engine module's binding file (the build maps this file's name onto it).
// The property accessors and the bitmap callback are hand-written and live
// with the other manual engine bindings.
#include "scripting/js-bindings/auto/jsb_engine_auto_classes.h"

#include <new>
#include <string>

#include "canvas/CanvasRenderingContext2D.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

se::Object* __jsb_engine_CanvasGradient_proto = nullptr;
se::Class* __jsb_engine_CanvasGradient_class = nullptr;
se::Object* __jsb_engine_CanvasRenderingContext2D_proto = nullptr;
se::Class* __jsb_engine_CanvasRenderingContext2D_class = nullptr;

// --- CanvasGradient -------------------------------------------------------------

static bool js_engine_CanvasGradient_addColorStop(se::State& s)
{
    auto* cobj = static_cast<engine::CanvasGradient*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    if (args.size() == 2) {
        float offset = 0;
        std::string color;
        bool ok = true;
        ok &= jsb_unpack_float(args[0], &offset);
        ok &= jsb_unpack_string(args[1], &color);
        SE_CHECK_ARGS(ok);
        cobj->addColorStop(offset, color);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 2);
    return false;
}
SE_FUNCTION(js_engine_CanvasGradient_addColorStop)

static bool js_engine_CanvasGradient_constructor(se::State& s)
{
    auto* cobj = new (std::nothrow) engine::CanvasGradient();
    if (!cobj)
        return false;
    s.scriptThis()->bindNative(cobj);
    se::ScriptOwnedNativeMap::insert(cobj);
    return true;
}
SE_CONSTRUCTOR(js_engine_CanvasGradient_constructor, __jsb_engine_CanvasGradient_class)

static bool js_engine_CanvasGradient_finalize(se::State& s)
{
    se::deleteIfScriptOwned<engine::CanvasGradient>(s.nativeThis());
    return true;
}
SE_FINALIZER(js_engine_CanvasGradient_finalize)

bool js_register_engine_CanvasGradient(se::Object* ns)
{
    auto* cls = se::Class::make("CanvasGradient", ns, nullptr, SE_ENTRY(js_engine_CanvasGradient_constructor));
    cls->addMethod("addColorStop", SE_ENTRY(js_engine_CanvasGradient_addColorStop));
    cls->setFinalizer(SE_ENTRY(js_engine_CanvasGradient_finalize));
    cls->publish();
    jsb_class_registry_insert(typeid(engine::CanvasGradient).name(), cls);
    __jsb_engine_CanvasGradient_proto = cls->prototypeObject();
    __jsb_engine_CanvasGradient_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

// --- CanvasRenderingContext2D -----------------------------------------------------

using engine::CanvasRenderingContext2D;

// Functions without arguments.
#define CANVAS_NO_ARGS(name, call)                                         \
    static bool js_engine_CanvasRenderingContext2D_##name(se::State& s)    \
    {                                                                      \
        auto* cobj = static_cast<CanvasRenderingContext2D*>(s.nativeThis()); \
        SE_CHECK_NATIVE(cobj);                                             \
        const auto& args = s.arguments();                                  \
        if (args.empty()) {                                                \
            cobj->call();                                                  \
            return true;                                                   \
        }                                                                  \
        SE_REPORT_WRONG_ARGC(args.size(), 0);                              \
        return false;                                                      \
    }                                                                      \
    SE_FUNCTION(js_engine_CanvasRenderingContext2D_##name)

// Functions of N numbers and no result.
#define CANVAS_NUMBERS(name, count, call)                                  \
    static bool js_engine_CanvasRenderingContext2D_##name(se::State& s)    \
    {                                                                      \
        auto* cobj = static_cast<CanvasRenderingContext2D*>(s.nativeThis()); \
        SE_CHECK_NATIVE(cobj);                                             \
        const auto& args = s.arguments();                                  \
        if (args.size() == count) {                                        \
            float a[count] = {};                                           \
            bool ok = true;                                                \
            for (size_t i = 0; i < count; ++i)                             \
                ok &= jsb_unpack_float(args[i], &a[i]);                    \
            SE_CHECK_ARGS(ok);                                             \
            call;                                                          \
            return true;                                                   \
        }                                                                  \
        SE_REPORT_WRONG_ARGC(args.size(), count);                          \
        return false;                                                      \
    }                                                                      \
    SE_FUNCTION(js_engine_CanvasRenderingContext2D_##name)

CANVAS_NO_ARGS(restore, restore)
CANVAS_NUMBERS(moveTo, 2, cobj->moveTo(a[0], a[1]))
CANVAS_NUMBERS(lineTo, 2, cobj->lineTo(a[0], a[1]))
CANVAS_NUMBERS(setTransform, 6, cobj->setTransform(a[0], a[1], a[2], a[3], a[4], a[5]))
CANVAS_NO_ARGS(stroke, stroke)
CANVAS_NO_ARGS(fill, fill)
CANVAS_NUMBERS(scale, 2, cobj->scale(a[0], a[1]))
CANVAS_NUMBERS(clearRect, 4, cobj->clearRect(a[0], a[1], a[2], a[3]))
CANVAS_NUMBERS(transform, 6, cobj->transform(a[0], a[1], a[2], a[3], a[4], a[5]))
CANVAS_NO_ARGS(save, save)
CANVAS_NUMBERS(fillRect, 4, cobj->fillRect(a[0], a[1], a[2], a[3]))
CANVAS_NUMBERS(rotate, 1, cobj->rotate(a[0]))
CANVAS_NO_ARGS(beginPath, beginPath)
CANVAS_NUMBERS(rect, 4, cobj->rect(a[0], a[1], a[2], a[3]))
CANVAS_NUMBERS(translate, 2, cobj->translate(a[0], a[1]))
CANVAS_NO_ARGS(closePath, closePath)

#undef CANVAS_NO_ARGS
#undef CANVAS_NUMBERS

static bool js_engine_CanvasRenderingContext2D_measureText(se::State& s)
{
    auto* cobj = static_cast<CanvasRenderingContext2D*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    if (args.size() == 1) {
        std::string text;
        bool ok = jsb_unpack_string(args[0], &text);
        SE_CHECK_ARGS(ok);
        engine::Float2 size = cobj->measureText(text);
        ok = jsb_pack_size(size, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 1);
    return false;
}
SE_FUNCTION(js_engine_CanvasRenderingContext2D_measureText)

static bool js_engine_CanvasRenderingContext2D__fillImageData(se::State& s)
{
    auto* cobj = static_cast<CanvasRenderingContext2D*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    if (args.size() == 5) {
        engine::Data data;
        float a[4] = {};
        bool ok = true;
        ok &= jsb_unpack_data(args[0], &data);
        for (size_t i = 0; i < 4; ++i)
            ok &= jsb_unpack_float(args[i + 1], &a[i]);
        SE_CHECK_ARGS(ok);
        cobj->_fillImageData(data, a[0], a[1], a[2], a[3]);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 5);
    return false;
}
SE_FUNCTION(js_engine_CanvasRenderingContext2D__fillImageData)

// fillText and strokeText: text, x, y and an optional maximum width (-1, no
// limit, when absent).
static bool unpackTextArguments(const se::ValueList& args, std::string* text, float* x, float* y, float* maxWidth)
{
    bool ok = true;
    ok &= jsb_unpack_string(args[0], text);
    ok &= jsb_unpack_float(args[1], x);
    ok &= jsb_unpack_float(args[2], y);
    *maxWidth = -1.0f;
    if (args.size() == 4)
        ok &= jsb_unpack_float(args[3], maxWidth);
    return ok;
}

static bool js_engine_CanvasRenderingContext2D_fillText(se::State& s)
{
    auto* cobj = static_cast<CanvasRenderingContext2D*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    if (args.size() == 3 || args.size() == 4) {
        std::string text;
        float x = 0, y = 0, maxWidth = -1.0f;
        bool ok = unpackTextArguments(args, &text, &x, &y, &maxWidth);
        SE_CHECK_ARGS(ok);
        cobj->fillText(text, x, y, maxWidth);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 4);
    return false;
}
SE_FUNCTION(js_engine_CanvasRenderingContext2D_fillText)

static bool js_engine_CanvasRenderingContext2D_strokeText(se::State& s)
{
    auto* cobj = static_cast<CanvasRenderingContext2D*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    if (args.size() == 3 || args.size() == 4) {
        std::string text;
        float x = 0, y = 0, maxWidth = -1.0f;
        bool ok = unpackTextArguments(args, &text, &x, &y, &maxWidth);
        SE_CHECK_ARGS(ok);
        cobj->strokeText(text, x, y, maxWidth);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 4);
    return false;
}
SE_FUNCTION(js_engine_CanvasRenderingContext2D_strokeText)

static bool js_engine_CanvasRenderingContext2D_createLinearGradient(se::State& s)
{
    auto* cobj = static_cast<CanvasRenderingContext2D*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    if (args.size() == 4) {
        float a[4] = {};
        bool ok = true;
        for (size_t i = 0; i < 4; ++i)
            ok &= jsb_unpack_float(args[i], &a[i]);
        SE_CHECK_ARGS(ok);
        engine::CanvasGradient* gradient = cobj->createLinearGradient(a[0], a[1], a[2], a[3]);
        ok = jsb_wrap_native(gradient, &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 4);
    return false;
}
SE_FUNCTION(js_engine_CanvasRenderingContext2D_createLinearGradient)

// Width and height are required: a missing one is undefined, which fails its
// conversion like any other non-number.
static bool js_engine_CanvasRenderingContext2D_constructor(se::State& s)
{
    const auto& args = s.arguments();
    static const se::Value missing;
    float width = 0, height = 0;
    bool ok = true;
    ok &= jsb_unpack_float(args.size() > 0 ? args[0] : missing, &width);
    ok &= jsb_unpack_float(args.size() > 1 ? args[1] : missing, &height);
    SE_CHECK_ARGS(ok);
    auto* cobj = new (std::nothrow) CanvasRenderingContext2D(width, height);
    if (!cobj)
        return false;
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
    jsb_class_registry_insert(typeid(CanvasRenderingContext2D).name(), cls);
    __jsb_engine_CanvasRenderingContext2D_proto = cls->prototypeObject();
    __jsb_engine_CanvasRenderingContext2D_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

// Generated bindings of the middleware module: the per-frame manager (the
// script runs its pass and reads the names of the two GL buffers it draws
// from) and the middleware texture (the script gives native code its
// textures and answers their parameter requests).
//
// A renderer argument (addTimer, removeTimer) must be a script object whose
// class declares engine::middleware::IMiddleware (JSB_CLASS_INTERFACE);
// undefined and null pass no renderer. The process-wide manager's script
// object is cut loose from it by destroyInstance, so a kept reference
// reports a missing native object instead of reaching a freed manager.
#include "scripting/js-bindings/auto/jsb_engine_editor_support_auto.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"

#include "editor-support/MiddlewareManager.h"
#include "editor-support/Texture2D.h"

using engine::middleware::MiddlewareManager;
using engine::middleware::Texture2D;

namespace {

void destroyProcessManager()
{
    jsb_auto::detachScriptObject(MiddlewareManager::existingInstance());
    MiddlewareManager::destroyInstance();
}

} // namespace

// --- MiddlewareManager ---------------------------------------------------------

JSB_METHOD(MiddlewareManager, getGLVBID, js_engine_editor_support_MiddlewareManager_getGLVBID)
JSB_METHOD(MiddlewareManager, removeTimer, js_engine_editor_support_MiddlewareManager_removeTimer)
JSB_METHOD(MiddlewareManager, update, js_engine_editor_support_MiddlewareManager_update)
JSB_METHOD(MiddlewareManager, addTimer, js_engine_editor_support_MiddlewareManager_addTimer)
JSB_METHOD(MiddlewareManager, getGLIBID, js_engine_editor_support_MiddlewareManager_getGLIBID)
JSB_STATIC_EX(MiddlewareManager, "destroyInstance", js_engine_editor_support_MiddlewareManager_destroyInstance,
              &destroyProcessManager, nullptr)
JSB_STATIC(MiddlewareManager, getInstance, js_engine_editor_support_MiddlewareManager_getInstance)
// A script-made manager is script-owned; the process-wide one never is.
JSB_CONSTRUCTOR(MiddlewareManager, js_engine_editor_support_MiddlewareManager_constructor)
JSB_FINALIZER(MiddlewareManager, js_engine_editor_support_MiddlewareManager_finalize)
JSB_REGISTER_CLASS(MiddlewareManager, js_register_engine_editor_support_MiddlewareManager, "MiddlewareManager", void)

// --- Texture2D ---------------------------------------------------------------------

JSB_METHOD(Texture2D, getRealTextureIndex, js_engine_editor_support_Texture2D_getRealTextureIndex)
JSB_METHOD(Texture2D, setTexParamCallback, js_engine_editor_support_Texture2D_setTexParamCallback)
JSB_METHOD(Texture2D, setPixelsHigh, js_engine_editor_support_Texture2D_setPixelsHigh)
JSB_METHOD(Texture2D, setPixelsWide, js_engine_editor_support_Texture2D_setPixelsWide)
JSB_METHOD(Texture2D, getPixelsHigh, js_engine_editor_support_Texture2D_getPixelsHigh)
JSB_METHOD(Texture2D, getPixelsWide, js_engine_editor_support_Texture2D_getPixelsWide)
JSB_METHOD(Texture2D, setRealTextureIndex, js_engine_editor_support_Texture2D_setRealTextureIndex)
// Scripts have no texture-parameter record to pass: native code calls
// Texture2D::setTexParameters directly.
JSB_METHOD_NO_CONVERSION(Texture2D, "setTexParameters", js_engine_editor_support_Texture2D_setTexParameters, 1)
JSB_CONSTRUCTOR(Texture2D, js_engine_editor_support_Texture2D_constructor)
JSB_FINALIZER(Texture2D, js_engine_editor_support_Texture2D_finalize)
JSB_REGISTER_CLASS(Texture2D, js_register_engine_editor_support_Texture2D, "Texture2D", void)

bool register_middleware_classes(se::Object* global)
{
    se::Value holder;
    se::Object* ns = jsb_auto::namespaceObject(global, "middleware", &holder);
    js_register_engine_editor_support_MiddlewareManager(ns);
    js_register_engine_editor_support_Texture2D(ns);
    return true;
}

// The module registration list. Each module's registrar defines its objects,
// classes and functions in a new script context; later modules add to what
// earlier ones made, so the order of the table is part of the contract.
#include "scripting/js-bindings/manual/jsb_module_register.h"

#include "base/Ref.h"
#include "scripting/js-bindings/auto/jsb_engine_audioengine_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_editor_support_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_network_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_spine_auto.h"
#include "scripting/js-bindings/manual/jsb_engine_manual.h"
#include "scripting/js-bindings/manual/jsb_engine_network_manual.h"
#include "scripting/js-bindings/manual/jsb_font_loading.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_objc_bridge.h"
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"
#include "scripting/js-bindings/manual/jsb_socketio.h"
#include "scripting/js-bindings/manual/jsb_spine_manual.h"
#include "scripting/js-bindings/manual/jsb_websocket.h"
#include "scripting/js-bindings/manual/jsb_xmlhttprequest.h"
#include "scripting/js-bindings/auto/jsb_webview_auto.h"
#include "scripting/script-engine/SeApi.h"

namespace {

using Registrar = bool (*)(se::Object*);

// The twenty places in their fixed order; a subsystem that is not in the
// tree yet leaves its place as a comment.
const Registrar kModuleRegistrars[] = {
    jsb_register_global_variables,      // 1 globals
    JSB_register_opengl,                // 2 WebGL
    register_jsb_engine_classes,        // 3 engine
    register_engine_manual_bindings,    // 4 engine, hand-written
    register_font_loading,              // 5 fonts
    register_middleware_classes,        // 6 middleware
    register_objc_bridge_script_class,  // 7 Objective-C bridge
    register_audio_classes,             // 8 audio
    register_spine_classes,             // 9 Spine, generated
    register_spine_manual_bindings,     // 10 Spine, hand-written
    // 11 DragonBones, generated
    // 12 DragonBones, hand-written
    register_downloader_classes,        // 13 downloader
    register_downloader_file_task,      // 14 downloader, hand-written
    register_xmlhttprequest_class,      // 15 XMLHttpRequest
    register_websocket_class,           // 16 WebSocket
    register_socketio_class,            // 17 Socket.IO
    // 18 hot update
    // 19 video
    register_webview_class,             // 20 web view
};

void drainCurrentPool()
{
    engine::DeferredReleaseRegistry* registry = engine::DeferredReleaseRegistry::shared();
    engine::DeferredReleasePool* pool = registry ? registry->currentPool() : nullptr;
    if (pool)
        pool->drain();
}

} // namespace

bool jsb_register_all_modules()
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();

    engine->addPreInitHook([] { jsb_class_registry_init(); });

    // The global registration makes "__gl" through the WebGL module, which
    // then fills it as module 2.
    jsb_set_gl_context_maker(jsb_make_gl_context_object);

    // Wrappers collected by the first pass may release natives that hold the
    // last references to further script objects; the second pass frees those
    // before the context goes away.
    engine->addPreCleanupHook([] {
        se::ScriptEngine::shared()->collectGarbage();
        drainCurrentPool();
        se::ScriptEngine::shared()->collectGarbage();
        drainCurrentPool();
    });

    for (Registrar registrar : kModuleRegistrars)
        engine->addBindingRegistrar(registrar);

    engine->addPostCleanupHook([] {
        drainCurrentPool();
        jsb_class_registry_destroy();
    });
    return true;
}

// The module registration list. Each module's registrar defines its objects,
// classes and functions in a new script context; later modules add to what
// earlier ones made, so the order of the table is part of the contract.
#include "scripting/js-bindings/manual/jsb_module_register.h"

#include "base/Ref.h"
#include "scripting/js-bindings/auto/jsb_engine_audioengine_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_dragonbones_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_editor_support_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_extension_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_network_auto.h"
#include "scripting/js-bindings/auto/jsb_engine_spine_auto.h"
#include "scripting/js-bindings/manual/jsb_dragonbones_manual.h"
#include "scripting/js-bindings/auto/jsb_video_auto.h"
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

// The twenty places in their fixed order.
const JsbModule kModules[] = {
    {jsb_register_global_variables, "globals"},
    {JSB_register_opengl, "WebGL"},
    {register_jsb_engine_classes, "engine"},
    {register_engine_manual_bindings, "engine, hand-written"},
    {register_font_loading, "fonts"},
    {register_middleware_classes, "middleware"},
    {register_objc_bridge_script_class, "Objective-C bridge"},
    {register_audio_classes, "audio"},
    {register_spine_classes, "Spine, generated"},
    {register_spine_manual_bindings, "Spine, hand-written"},
    {register_dragonbones_classes, "DragonBones, generated"},
    {register_all_dragonbones_manual, "DragonBones, hand-written"},
    {register_downloader_classes, "downloader"},
    {register_downloader_file_task, "downloader, hand-written"},
    {register_xmlhttprequest_class, "XMLHttpRequest"},
    {register_websocket_class, "WebSocket"},
    {register_socketio_class, "Socket.IO"},
    {register_hotupdate_classes, "hot update"},
    {register_videoplayer_class, "video"},
    {register_webview_class, "web view"},
};

void drainCurrentPool()
{
    engine::DeferredReleaseRegistry* registry = engine::DeferredReleaseRegistry::shared();
    engine::DeferredReleasePool* pool = registry ? registry->currentPool() : nullptr;
    if (pool)
        pool->drain();
}

} // namespace

const JsbModule* jsb_module_list(size_t* count)
{
    *count = sizeof kModules / sizeof kModules[0];
    return kModules;
}

bool jsb_register_all_modules(const std::function<void(const JsbModule&, se::Object*)>& afterEach)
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

    for (const JsbModule& module : kModules) {
        if (!afterEach) {
            engine->addBindingRegistrar(module.registrar);
            continue;
        }
        engine->addBindingRegistrar([&module, afterEach](se::Object* global) {
            const bool ok = module.registrar(global);
            afterEach(module, global);
            return ok;
        });
    }

    engine->addPostCleanupHook([] {
        drainCurrentPool();
        jsb_class_registry_destroy();
    });
    return true;
}

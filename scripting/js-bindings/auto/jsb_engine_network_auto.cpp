// Bindings of jsb.Downloader, written by hand with the generated bindings'
// checks and reports: the constructor (no argument for the default hints, or
// a hints object), the callback setters setOnTaskError, setOnTaskProgress and
// setOnFileTaskSuccess, and the finalizer, which deletes the native
// downloader and so cancels its transfers silently. Each message names a
// fixed line of this binding file rather than the line that prints it: tools
// that read the game's logs match on those numbers.
//
// Each script downloader has a script side: its script object, the script's
// callbacks and the number of its file tasks in flight. While that number is
// above 0 the script object is rooted, so a downloader that the script no
// longer references still reports to its callbacks (which are called with
// the downloader as this) and is collected afterwards. At engine clean-up
// the roots are given back and no callback runs any more.
//
// The script's callbacks live through their child link alone: the
// downloader's script object holds each function in a slot of its own
// (se::Object::holdChild), and native code keeps the function without a
// root. So a callback whose closure reaches the downloader - the usual way
// of writing one - lets the downloader, its worker thread and its function
// go once the script drops them and no task is in flight.
#include "scripting/js-bindings/auto/jsb_engine_network_auto.h"

#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "network/Downloader.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_conversions_downloader.h"
#include "scripting/script-engine/KeepAlive.h"

se::Object* __jsb_engine_network_Downloader_proto = nullptr;
se::Class* __jsb_engine_network_Downloader_class = nullptr;

using engine::network::Downloader;
using engine::network::DownloadTask;
using jsb_auto::ScriptCallbackTarget;

namespace {

struct DownloaderScriptSide {
    se::KeepAlive owner; // referenced; rooted only while tasks are in flight
    std::shared_ptr<ScriptCallbackTarget> onError;
    std::shared_ptr<ScriptCallbackTarget> onProgress;
    std::shared_ptr<ScriptCallbackTarget> onSuccess;
    int inFlight = 0;
    bool closed = false; // the engine is being cleaned up

    void taskStarted()
    {
        if (inFlight++ == 0)
            owner.hold();
    }
    void taskEnded()
    {
        if (inFlight > 0 && --inFlight == 0)
            owner.release();
    }
};

std::unordered_map<Downloader*, std::shared_ptr<DownloaderScriptSide>> scriptSides;

std::shared_ptr<DownloaderScriptSide> sideOf(Downloader* downloader)
{
    auto found = scriptSides.find(downloader);
    return found == scriptSides.end() ? nullptr : found->second;
}

// Calls the script's callback of one kind with the task object first.
void callScript(const std::shared_ptr<ScriptCallbackTarget>& target, const DownloadTask& task, se::ValueList args)
{
    if (!target || !target->canCall())
        return;
    args.insert(args.begin(), se::Value());
    jsb_pack_download_task(task, &args[0]);
    target->call(args);
}

// The native handlers stay for the downloader's life; the setters only
// change which script functions they call.
void attachScriptSide(Downloader* downloader, se::Object* owner)
{
    auto side = std::make_shared<DownloaderScriptSide>();
    side->owner.track(owner);
    scriptSides[downloader] = side;
    std::weak_ptr<DownloaderScriptSide> weak = side;

    downloader->setOnTaskError([weak](const DownloadTask& task, int code, int internal, const std::string& text) {
        std::shared_ptr<DownloaderScriptSide> side = weak.lock();
        if (!side || side->closed)
            return;
        std::shared_ptr<ScriptCallbackTarget> target = side->onError;
        callScript(target, task, {se::Value(code), se::Value(internal), se::Value(text)});
        // A refused creation never counted as started.
        if (code != engine::network::DOWNLOAD_ERROR_BAD_REQUEST)
            side->taskEnded();
    });
    downloader->setOnTaskProgress([weak](const DownloadTask& task, int64_t received, int64_t total, int64_t expected) {
        std::shared_ptr<DownloaderScriptSide> side = weak.lock();
        if (!side || side->closed)
            return;
        std::shared_ptr<ScriptCallbackTarget> target = side->onProgress;
        se::ValueList args(3);
        jsb_pack_int64(received, &args[0]);
        jsb_pack_int64(total, &args[1]);
        jsb_pack_int64(expected, &args[2]);
        callScript(target, task, std::move(args));
    });
    downloader->setOnFileTaskSuccess([weak](const DownloadTask& task) {
        std::shared_ptr<DownloaderScriptSide> side = weak.lock();
        if (!side || side->closed)
            return;
        std::shared_ptr<ScriptCallbackTarget> target = side->onSuccess;
        callScript(target, task, se::ValueList());
        side->taskEnded();
    });
}

// At engine clean-up: no script callback any more, and the roots go back so
// the downloaders are collected with the context.
void closeScriptSides()
{
    for (auto& entry : scriptSides) {
        DownloaderScriptSide& side = *entry.second;
        side.closed = true;
        side.onError.reset();
        side.onProgress.reset();
        side.onSuccess.reset();
        side.inFlight = 0;
        side.owner.release();
    }
}

// The three setters share one shape; a non-function clears the callback.
bool setCallback(se::State& s, std::shared_ptr<ScriptCallbackTarget> DownloaderScriptSide::*slot, const char* name,
                 const char* childSlot, int nativeLine, int countLine)
{
    Downloader* cobj = jsb_downloader_native_this(s);
    if (!cobj) {
        se::bindingError(__FILE__, nativeLine, name, "Invalid Native Object");
        return false;
    }
    const se::ValueList& args = s.arguments();
    if (args.size() != 1) {
        se::wrongArgumentCount(__FILE__, countLine, static_cast<int>(args.size()), 1);
        return false;
    }
    std::shared_ptr<DownloaderScriptSide> side = sideOf(cobj);
    if (!side)
        return true;
    se::Object* function = args[0].asObject();
    if (function && function->isCallable()) {
        (*side).*slot = std::make_shared<ScriptCallbackTarget>(s.scriptThis(), args[0], childSlot);
    } else {
        (*side).*slot = nullptr;
        if (se::Object* self = s.scriptThis())
            self->holdChild(childSlot, nullptr);
    }
    return true;
}

} // namespace

// The entries name each binding and the line of its "Failed to invoke" message.
#define DOWNLOADER_FUNCTION_ENTRY(body, line)                                                                 \
    static JSValueRef body##_entry(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,               \
                                   const JSValueRef argv[], JSValueRef*)                                       \
    {                                                                                                          \
        return se::functionEntry<body>(ctx, self, argc, argv, body##_entry, #body, __FILE__, line);           \
    }

static bool js_network_Downloader_setOnTaskError(se::State& s)
{
    return setCallback(s, &DownloaderScriptSide::onError, __func__, "onTaskError", 13, 56);
}
DOWNLOADER_FUNCTION_ENTRY(js_network_Downloader_setOnTaskError, 59)

static bool js_network_Downloader_setOnTaskProgress(se::State& s)
{
    return setCallback(s, &DownloaderScriptSide::onProgress, __func__, "onTaskProgress", 64, 107);
}
DOWNLOADER_FUNCTION_ENTRY(js_network_Downloader_setOnTaskProgress, 110)

static bool js_network_Downloader_setOnFileTaskSuccess(se::State& s)
{
    return setCallback(s, &DownloaderScriptSide::onSuccess, __func__, "onFileTaskSuccess", 115, 155);
}
DOWNLOADER_FUNCTION_ENTRY(js_network_Downloader_setOnFileTaskSuccess, 158)

#undef DOWNLOADER_FUNCTION_ENTRY

// No argument: the default hints. One hints object: those hints. Anything
// else (also a hints object that does not convert) is reported with the
// count alone, and no native downloader is made.
static bool js_network_Downloader_constructor(se::State& s)
{
    const se::ValueList& args = s.arguments();
    engine::network::DownloaderHints hints;
    bool ok = args.empty();
    if (args.size() == 1 && args[0].isObject())
        ok = jsb_unpack_downloader_hints(args[0], &hints);
    if (!ok) {
        se::wrongArgumentCount(__FILE__, 186, static_cast<int>(args.size()));
        return false;
    }
    auto* cobj = new (std::nothrow) Downloader(hints);
    if (!cobj)
        return false;
    s.scriptThis()->bindNative(cobj);
    se::ScriptOwnedNativeMap::insert(cobj);
    attachScriptSide(cobj, s.scriptThis());
    return true;
}

static JSObjectRef js_network_Downloader_constructor_entry(JSContextRef ctx, JSObjectRef, size_t argc,
                                                           const JSValueRef argv[], JSValueRef*)
{
    return se::constructorEntry<js_network_Downloader_constructor>(
        ctx, __jsb_engine_network_Downloader_class, argc, argv, "js_network_Downloader_constructor", __FILE__, 189);
}

static bool js_network_Downloader_finalize(se::State& s)
{
    auto* cobj = static_cast<Downloader*>(s.nativeThis());
    scriptSides.erase(cobj);
    se::deleteIfScriptOwned<Downloader>(cobj);
    return true;
}
SE_FINALIZER(js_network_Downloader_finalize)

bool js_register_network_Downloader(se::Object* ns)
{
    auto* cls = se::Class::make("Downloader", ns, nullptr, js_network_Downloader_constructor_entry);
    cls->addMethod("setOnTaskError", js_network_Downloader_setOnTaskError_entry);
    cls->addMethod("setOnTaskProgress", js_network_Downloader_setOnTaskProgress_entry);
    cls->addMethod("setOnFileTaskSuccess", js_network_Downloader_setOnFileTaskSuccess_entry);
    cls->setFinalizer(SE_ENTRY(js_network_Downloader_finalize));
    cls->publish();
    jsb_class_registry_insert(typeid(Downloader).name(), cls);
    __jsb_engine_network_Downloader_proto = cls->prototypeObject();
    __jsb_engine_network_Downloader_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

bool register_downloader_classes(se::Object* global)
{
    se::Value jsbValue;
    js_register_network_Downloader(jsb_auto::namespaceObject(global, "jsb", &jsbValue));
    se::ScriptEngine::shared()->addPreCleanupHook(closeScriptSides);
    return true;
}

Downloader* jsb_downloader_native_this(se::State& s)
{
    // Only pointers that this binding made are taken as downloaders.
    auto* cobj = static_cast<Downloader*>(s.nativeThis());
    return cobj && scriptSides.count(cobj) ? cobj : nullptr;
}

void jsb_downloader_file_task_started(Downloader* downloader)
{
    if (std::shared_ptr<DownloaderScriptSide> side = sideOf(downloader))
        side->taskStarted();
}

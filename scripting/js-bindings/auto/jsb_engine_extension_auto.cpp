// Bindings of hot update: "AssetsManager" (engine::extension::AssetsManagerEx),
// "EventAssetsManager" (EventAssetsManagerEx) and "Manifest" in "jsb". Plain
// functions are one line each (jsb_auto_binding.h); constructors, functions
// with several forms and the three callback setters are hand-written.
//
// All three native types are engine::Ref objects: a script object bound to
// one owns one reference, which its finalizer drops; nothing here deletes a
// native object directly. Script functions handed to the manager live in
// bridges: the function is kept (rooted, and tied to the manager's script
// object through jsb.registerNativeRef when the scripts define it) until the
// callback is replaced or the manager goes. A bridge made in one script
// context never calls into a later one (after a restart it answers the
// default: no event, verification refused, versions equal).
//
// A manager's script object is rooted while a check or an update of it is
// under way (or asked for), as browsers keep a request the page dropped:
// a manager the game let go still hears its events to the end, with itself
// as `this`, and is collected afterwards. At engine clean-up the roots are
// given back.
#include "scripting/js-bindings/auto/jsb_engine_extension_auto.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/EventAssetsManagerEx.h"
#include "hotupdate/Manifest.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_manifest_conversions.h"
#include "scripting/script-engine/CleanupTask.h"
#include "scripting/script-engine/KeepAlive.h"
#include "scripting/script-engine/ScriptEngine.h"
#include "scripting/script-engine/SeApi.h"

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;
using engine::extension::Manifest;
using engine::extension::ManifestAsset;
using engine::extension::VersionCompareHandle;

// The prototype and class of each of the three bindings are null until its registration function
// runs and stores them; each SE_CONSTRUCTOR below names the class pointer of its type.
se::Object* __jsb_engine_extension_AssetsManagerEx_proto = nullptr;
se::Class* __jsb_engine_extension_AssetsManagerEx_class = nullptr;
se::Object* __jsb_engine_extension_EventAssetsManagerEx_proto = nullptr;
se::Class* __jsb_engine_extension_EventAssetsManagerEx_class = nullptr;
se::Object* __jsb_engine_extension_Manifest_proto = nullptr;
se::Class* __jsb_engine_extension_Manifest_class = nullptr;

namespace {

// A manager holds far more outside the script heap than in it: its manifests
// (their text and records, a few hundred bytes an asset), its maps and,
// while it fetches, a downloader with a thread and buffers.
// Told at once, a manager the script drops is collected as soon as that
// much memory would be, not only after the scripts made garbage of their own.
constexpr size_t kManagerCost = 256 * 1024;
// Example: a manager whose local manifest is loaded with 1000 assets reports 256 * 1024 + 1000 *
// 200 = 262144 + 200000 = 462144 bytes; one without a loaded local manifest reports 262144.
constexpr size_t kCostPerAsset = 200;
// Running total of every amount handed to reportNativeMemory. It only grows: nothing here
// subtracts when a manager is finalized. It is atomic so jsb_extension_reportedExtraMemory can
// read it without a lock.
std::atomic<size_t> reportedExtraMemory{0};

// Called once for each manager, right after create or the constructor has made it. Only the local
// manifest is counted, and only when it is already loaded; the remote manifest adds nothing.
void reportManagerCost(const AssetsManagerEx* manager)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    // With no manager, no shared engine or no current context, nothing is reported and the total
    // stays as it was.
    if (!manager || !engine || !engine->context())
        return;
    size_t cost = kManagerCost;
    if (const Manifest* local = manager->getLocalManifest())
        if (local->isLoaded())
            cost += local->assetMap()->size() * kCostPerAsset;
    // The engine is told first and the total raised afterwards, so the total only ever holds
    // amounts that were actually reported.
    engine->reportNativeMemory(cost);
    reportedExtraMemory += cost;
}

// The script objects of the managers the scripts made, each rooted while its
// manager is busy.
std::unordered_map<AssetsManagerEx*, std::shared_ptr<se::KeepAlive>> keptManagers;

// Makes a fresh KeepAlive for the manager's script object and installs a busy observer that roots
// the object while busy and unroots it when idle. A second call for the same pointer replaces the
// map entry. The old KeepAlive then loses its only strong owner, and its observer falls silent
// through the weak pointer.
void keepWhileBusy(AssetsManagerEx* manager, se::Object* object)
{
    // Without a script object (create's wrapping gave no object) there is nothing to root, so
    // neither the map nor the observer is touched.
    if (!manager || !object)
        return;
    auto kept = std::make_shared<se::KeepAlive>();
    kept->track(object);
    keptManagers[manager] = kept;
    // The observer captures only a weak pointer: the map entry is the sole owner. Once the
    // finalizer erases that entry, a late busy change finds nothing to lock and does nothing.
    std::weak_ptr<se::KeepAlive> weak = kept;
    manager->setBusyObserver([weak](bool busy) {
        std::shared_ptr<se::KeepAlive> kept = weak.lock();
        if (!kept)
            return;
        if (busy)
            kept->hold();
        else
            kept->release();
    });
    // The observer is installed after the manager exists. A manager already busy at this point is
    // rooted here; otherwise it would stay unrooted until its next busy change.
    if (manager->isBusy())
        kept->hold();
}

// At engine clean-up: the objects go with their context.
void releaseKeptManagers()
{
    // Only the roots are given back; the entries stay in the map, and each is erased by its
    // manager's finalizer. register_hotupdate_classes installs this as the pre-cleanup hook.
    for (auto& entry : keptManagers)
        entry.second->release();
}

// A script function kept by the manager, with the this object it is called
// on (referenced, not rooted).
class ScriptBridge {
public:
    // _this is built with false, so it refers to the object without rooting it. _vmId records the
    // context the bridge was made in, which call compares against later.
    ScriptBridge(se::Object* thisObject, const se::Value& function)
        : _this(thisObject, false), _function(function), _vmId(se::ScriptEngine::shared()->vmId())
    {
        // Watching liveness is what lets call ask isAlive later, so a this object the collector
        // has condemned is dropped instead of being passed to the script.
        if (thisObject)
            thisObject->watchLiveness();
        // Links the function to the this object, so the function stays reachable for as long as
        // the manager's script object is, without a root of its own. A non-object value is kept in
        // _function but linked to nothing.
        if (thisObject && function.isObject())
            thisObject->linkChild(function.asObject());
    }

    // Outside a collection the two values are destroyed with the bridge as usual. Inside one they
    // are moved out first, so the members destroyed here are already empty.
    ~ScriptBridge()
    {
        // Inside a collection (the manager dies with its script object) no
        // root may be given back: the values go at the end of the frame.
        if (se::ScriptEngine::shared()->isCollectingGarbage()) {
            // The pair sits in a shared_ptr so the task lambda can be copied while still owning
            // both values. They are cleared when the pool clears, after the collection has ended.
            auto held = std::make_shared<std::pair<se::Value, se::Value>>(std::move(_this), std::move(_function));
            CleanupTask::runWhenPoolClears([held] {
                held->first.assignUndefined();
                held->second.assignUndefined();
            });
        }
    }

    // Callbacks share one bridge through std::shared_ptr. Every copy of a std::function therefore
    // reaches the same bridge, and the destructor's deferred release runs once.
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

    // Calls the function; *result keeps Undefined when it returns nothing,
    // throws (the engine reports it) or belongs to a context that is gone.
    void call(const se::ValueList& args, se::Value* result)
    {
        se::ScriptEngine* engine = se::ScriptEngine::shared();
        // Covers a torn-down engine, a newer context after a restart (its vmId differs) and a
        // bridge without a function object. In each case *result is left untouched.
        if (!engine->isValid() || engine->vmId() != _vmId || !_function.isObject())
            return;
        // A manager's script object the collector has condemned is never
        // handed to the script.
        se::Object* thisObject = _this.isObject() ? _this.asObject() : nullptr;
        if (thisObject && !thisObject->isAlive())
            thisObject = nullptr;
        // Any exception still pending from earlier is reported before the call, so the failure
        // check after invoke concerns this call alone.
        engine->flushPendingException();
        se::ScriptScope scope;
        // A false return means the script threw or the call failed; the pending exception is
        // reported here and *result keeps whatever invoke left in it.
        if (!_function.asObject()->invoke(args, thisObject, result))
            engine->flushPendingException();
    }

private:
    // The manager's script object, referenced but not rooted. It may hold a condemned object,
    // which call filters out through isAlive.
    se::Value _this;
    se::Value _function;
    // Identifier of the context current at construction; a mismatch in call means that context is
    // gone.
    uint32_t _vmId;
};

// Null, undefined, primitives and non-callable objects all give false, so each make*Bridge below
// returns an empty callback for them and the setter clears the native callback.
bool isFunction(const se::Value& value)
{
    return value.isObject() && value.asObject()->isCallable();
}

// Prints the binding error in two parts on stderr, naming the lambda as operator() and the type
// the return value failed to convert to, then flushes so the message appears even if the process
// stops soon after.
void reportReturnValue(const char* file, int line, const char* type)
{
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", file, line, "operator()");
    fprintf(stderr, "lambda function : Error processing return value with type %s", type);
    fflush(stderr);
}

// The returned handle passes both version strings to the script function and uses its return value
// as the order. Example: a script returning -1 gives -1. A result that does not unpack as int32 is
// reported and answered with 0.
VersionCompareHandle makeCompareBridge(se::Object* thisObject, const se::Value& function)
{
    if (!isFunction(function))
        return nullptr;
    // The bridge is made once here and shared by every copy of the returned std::function.
    auto bridge = std::make_shared<ScriptBridge>(thisObject, function);
    return [bridge](const std::string& mine, const std::string& theirs) {
        se::ValueList args;
        args.emplace_back(mine);
        args.emplace_back(theirs);
        se::Value result;
        bridge->call(args, &result);
        int32_t order = 0;
        if (!jsb_unpack_int32(result, &order)) {
            reportReturnValue(__FILE__, __LINE__, "int");
            return 0;
        }
        return static_cast<int>(order);
    };
}

// Packs the path and the asset; the script is only called when both conversions succeeded. A
// result that is not a bool, or any failed conversion, is reported and answered with false, so the
// asset counts as refused.
AssetsManagerEx::VerifyCallback makeVerifyBridge(se::Object* thisObject, const se::Value& function)
{
    if (!isFunction(function))
        return nullptr;
    auto bridge = std::make_shared<ScriptBridge>(thisObject, function);
    return [bridge](const std::string& path, ManifestAsset asset) {
        se::ValueList args(2);
        bool ok = jsb_pack_string(path, &args[0]);
        ok &= jsb_pack_manifest_asset(asset, &args[1]);
        se::Value result;
        if (ok)
            bridge->call(args, &result);
        bool accepted = false;
        // The unpack still runs after a failed pack, but ok stays false because of the &=, so
        // accepted is returned only when every conversion succeeded.
        ok &= jsb_unpack_bool(result, &accepted);
        if (!ok) {
            reportReturnValue(__FILE__, __LINE__, "bool");
            return false;
        }
        return accepted;
    };
}

// Wraps the native event in its script class and passes it as the only argument. The function's
// return value is never read.
AssetsManagerEx::EventCallback makeEventBridge(se::Object* thisObject, const se::Value& function)
{
    if (!isFunction(function))
        return nullptr;
    auto bridge = std::make_shared<ScriptBridge>(thisObject, function);
    return [bridge](EventAssetsManagerEx* event) {
        se::ValueList args(1);
        jsb_wrap_native(event, &args[0]);
        se::Value ignored;
        bridge->call(args, &ignored);
    };
}

// The finalizer of all three classes: the script object's reference goes.
template <class T>
void dropNative(se::State& s)
{
    // Drops exactly the one reference that the script object owns. Each finalizer calls this last,
    // because the native object may be destroyed by it.
    static_cast<T*>(s.nativeThis())->dropRef();
}

} // namespace

// --- AssetsManager ----------------------------------------------------------------

JSB_AUTO_METHOD(js_extension_AssetsManagerEx_getDownloadedFiles, AssetsManagerEx, getDownloadedFiles)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_getState, AssetsManagerEx, getState)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_getMaxConcurrentTask, AssetsManagerEx, getMaxConcurrentTask)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_getTotalFiles, AssetsManagerEx, getTotalFiles)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_checkUpdate, AssetsManagerEx, checkUpdate)
JSB_AUTO_METHOD_PACKED(js_extension_AssetsManagerEx_getTotalBytes, AssetsManagerEx, getTotalBytes, jsb_pack_double)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_getStoragePath, AssetsManagerEx, getStoragePath)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_update, AssetsManagerEx, update)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_setMaxConcurrentTask, AssetsManagerEx, setMaxConcurrentTask)
JSB_AUTO_METHOD_PACKED(js_extension_AssetsManagerEx_getDownloadedBytes, AssetsManagerEx, getDownloadedBytes,
                       jsb_pack_double)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_getLocalManifest, AssetsManagerEx, getLocalManifest)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_getRemoteManifest, AssetsManagerEx, getRemoteManifest)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_prepareUpdate, AssetsManagerEx, prepareUpdate)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_downloadFailedAssets, AssetsManagerEx, downloadFailedAssets)
JSB_AUTO_METHOD(js_extension_AssetsManagerEx_isResuming, AssetsManagerEx, isResuming)

static bool js_extension_AssetsManagerEx_loadRemoteManifest(se::State& s)
{
    // Needs exactly one argument that unwraps to a Manifest. A failed unwrap is refused by
    // SE_CHECK_ARGS before the manager is called.
    auto* cobj = static_cast<AssetsManagerEx*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    if (args.size() == 1) {
        Manifest* manifest = nullptr;
        SE_CHECK_ARGS(jsb_unwrap_native(args[0], &manifest));
        s.result().assignBoolean(cobj->loadRemoteManifest(manifest));
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 1);
    return false;
}
SE_FUNCTION(js_extension_AssetsManagerEx_loadRemoteManifest)

static bool js_extension_AssetsManagerEx_loadLocalManifest(se::State& s)
{
    auto* cobj = static_cast<AssetsManagerEx*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    // Two arguments take the manifest-object form. If either conversion fails, control falls
    // through to the argument-count report at the end.
    if (args.size() == 2) {
        Manifest* manifest = nullptr;
        std::string storagePath;
        if (jsb_unwrap_native(args[0], &manifest) && jsb_unpack_string(args[1], &storagePath)) {
            SE_CHECK_NATIVE_AFTER_ARGUMENTS(s, cobj);
            s.result().assignBoolean(cobj->loadLocalManifest(manifest, storagePath));
            return true;
        }
    } else if (args.size() == 1) {
        std::string manifestUrl;
        jsb_unpack_string(args[0], &manifestUrl);
        // The native pointer is checked again after the arguments are converted, before the
        // manager is used.
        SE_CHECK_NATIVE_AFTER_ARGUMENTS(s, cobj);
        s.result().assignBoolean(cobj->loadLocalManifest(manifestUrl));
        return true;
    }
    SE_REPORT_WRONG_ARGC_ONLY(args.size());
    return false;
}
SE_FUNCTION(js_extension_AssetsManagerEx_loadLocalManifest)

// The three callback setters: one argument, a function gives a bridge, any
// other value an empty callback.
template <class Callback>
bool setBridge(se::State& s, const jsb_auto::Site& site, Callback (*make)(se::Object*, const se::Value&),
               void (AssetsManagerEx::*set)(const Callback&))
{
    // nativeOf yields null when the call has no valid native manager, and the setter then returns
    // false. The new callback replaces the old one, so the old bridge goes once the manager lets
    // go of its last copy.
    AssetsManagerEx* cobj = jsb_auto::nativeOf<AssetsManagerEx>(s, site);
    if (!cobj)
        return false;
    const auto& args = s.arguments();
    if (args.size() != 1) {
        se::wrongArgumentCount(site.file, site.line, static_cast<int>(args.size()), 1);
        return false;
    }
    (cobj->*set)(make(s.scriptThis(), args[0]));
    return true;
}

static bool js_extension_AssetsManagerEx_setVerifyCallback(se::State& s)
{
    // The site names this binding for argument-count and native-object messages. The two setters
    // below follow the same pattern with their own maker and setter.
    return setBridge(s, JSB_AUTO_SITE(js_extension_AssetsManagerEx_setVerifyCallback), &makeVerifyBridge,
                     &AssetsManagerEx::setVerifyCallback);
}
SE_FUNCTION(js_extension_AssetsManagerEx_setVerifyCallback)

static bool js_extension_AssetsManagerEx_setEventCallback(se::State& s)
{
    return setBridge(s, JSB_AUTO_SITE(js_extension_AssetsManagerEx_setEventCallback), &makeEventBridge,
                     &AssetsManagerEx::setEventCallback);
}
SE_FUNCTION(js_extension_AssetsManagerEx_setEventCallback)

static bool js_extension_AssetsManagerEx_setVersionCompareHandle(se::State& s)
{
    return setBridge(s, JSB_AUTO_SITE(js_extension_AssetsManagerEx_setVersionCompareHandle), &makeCompareBridge,
                     &AssetsManagerEx::setVersionCompareHandle);
}
SE_FUNCTION(js_extension_AssetsManagerEx_setVersionCompareHandle)

static bool js_extension_AssetsManagerEx_create(se::State& s)
{
    const auto& args = s.arguments();
    // The static create takes exactly two arguments, the manifest URL and the storage path.
    if (args.size() == 2) {
        std::string manifestUrl, storagePath;
        jsb_unpack_string(args[0], &manifestUrl);
        jsb_unpack_string(args[1], &storagePath);
        // The new manager's own reference is already on its way to the
        // release pool; the script object takes one of its own.
        AssetsManagerEx* manager = AssetsManagerEx::create(manifestUrl, storagePath);
        // keepWhileBusy gets null when wrapping produced no object, and then does nothing.
        jsb_wrap_native(manager, &s.result());
        keepWhileBusy(manager, s.result().isObject() ? s.result().asObject() : nullptr);
        reportManagerCost(manager);
        return true;
    }
    SE_REPORT_WRONG_ARGC(args.size(), 2);
    return false;
}
SE_FUNCTION(js_extension_AssetsManagerEx_create)

static bool js_extension_AssetsManagerEx_constructor(se::State& s)
{
    const auto& args = s.arguments();
    // Two arguments are the manifest URL and the storage path; a third is the version-compare
    // function.
    if (args.size() == 2 || args.size() == 3) {
        std::string manifestUrl, storagePath;
        jsb_unpack_string(args[0], &manifestUrl);
        jsb_unpack_string(args[1], &storagePath);
        AssetsManagerEx* cobj = nullptr;
        if (args.size() == 3) {
            // Made before the manager: loading the local manifest may already
            // compare versions, with the new (not yet bound) object as this.
            VersionCompareHandle handle = makeCompareBridge(s.scriptThis(), args[2]);
            // With a third argument that is not a function, the handle is empty and the manager is
            // built with no compare callback.
            cobj = new (std::nothrow) AssetsManagerEx(manifestUrl, storagePath, handle);
        } else {
            cobj = new (std::nothrow) AssetsManagerEx(manifestUrl, storagePath);
        }
        // Allocation failure ends the constructor with false and binds nothing.
        if (!cobj)
            return false;
        // The reference from new is the one the script object owns, which the finalizer gives back
        // through dropNative.
        s.scriptThis()->bindNative(cobj);
        keepWhileBusy(cobj, s.scriptThis());
        reportManagerCost(cobj);
        return true;
    }
    SE_REPORT_WRONG_ARGC_ONLY(args.size());
    return false;
}
SE_CONSTRUCTOR(js_extension_AssetsManagerEx_constructor, __jsb_engine_extension_AssetsManagerEx_class)

static bool js_extension_AssetsManagerEx_finalize(se::State& s)
{
    auto* cobj = static_cast<AssetsManagerEx*>(s.nativeThis());
    // The busy observer is only cleared when this manager had an entry. It must happen before
    // dropNative: after the reference is dropped, cobj may already be freed.
    if (keptManagers.erase(cobj))
        cobj->setBusyObserver(nullptr);
    dropNative<AssetsManagerEx>(s);
    return true;
}
SE_FINALIZER(js_extension_AssetsManagerEx_finalize)

bool js_register_extension_AssetsManagerEx(se::Object* ns)
{
    // The constructor entry is passed to make. The setters, update, checkUpdate and the loaders
    // become prototype methods, and create becomes a static method.
    auto* cls = se::Class::make("AssetsManager", ns, nullptr, SE_ENTRY(js_extension_AssetsManagerEx_constructor));
    cls->addMethod("getDownloadedFiles", SE_ENTRY(js_extension_AssetsManagerEx_getDownloadedFiles));
    cls->addMethod("getState", SE_ENTRY(js_extension_AssetsManagerEx_getState));
    cls->addMethod("getMaxConcurrentTask", SE_ENTRY(js_extension_AssetsManagerEx_getMaxConcurrentTask));
    cls->addMethod("getTotalFiles", SE_ENTRY(js_extension_AssetsManagerEx_getTotalFiles));
    cls->addMethod("loadRemoteManifest", SE_ENTRY(js_extension_AssetsManagerEx_loadRemoteManifest));
    cls->addMethod("checkUpdate", SE_ENTRY(js_extension_AssetsManagerEx_checkUpdate));
    cls->addMethod("getTotalBytes", SE_ENTRY(js_extension_AssetsManagerEx_getTotalBytes));
    cls->addMethod("setVerifyCallback", SE_ENTRY(js_extension_AssetsManagerEx_setVerifyCallback));
    cls->addMethod("getStoragePath", SE_ENTRY(js_extension_AssetsManagerEx_getStoragePath));
    cls->addMethod("update", SE_ENTRY(js_extension_AssetsManagerEx_update));
    cls->addMethod("setEventCallback", SE_ENTRY(js_extension_AssetsManagerEx_setEventCallback));
    cls->addMethod("setVersionCompareHandle", SE_ENTRY(js_extension_AssetsManagerEx_setVersionCompareHandle));
    cls->addMethod("setMaxConcurrentTask", SE_ENTRY(js_extension_AssetsManagerEx_setMaxConcurrentTask));
    cls->addMethod("getDownloadedBytes", SE_ENTRY(js_extension_AssetsManagerEx_getDownloadedBytes));
    cls->addMethod("getLocalManifest", SE_ENTRY(js_extension_AssetsManagerEx_getLocalManifest));
    cls->addMethod("loadLocalManifest", SE_ENTRY(js_extension_AssetsManagerEx_loadLocalManifest));
    cls->addMethod("getRemoteManifest", SE_ENTRY(js_extension_AssetsManagerEx_getRemoteManifest));
    cls->addMethod("prepareUpdate", SE_ENTRY(js_extension_AssetsManagerEx_prepareUpdate));
    cls->addMethod("downloadFailedAssets", SE_ENTRY(js_extension_AssetsManagerEx_downloadFailedAssets));
    cls->addMethod("isResuming", SE_ENTRY(js_extension_AssetsManagerEx_isResuming));
    cls->addStaticMethod("create", SE_ENTRY(js_extension_AssetsManagerEx_create));
    cls->setFinalizer(SE_ENTRY(js_extension_AssetsManagerEx_finalize));
    cls->publish();
    // Records the class under the native type's typeid name before the class and prototype
    // pointers are stored.
    jsb_class_registry_insert(typeid(AssetsManagerEx).name(), cls);
    __jsb_engine_extension_AssetsManagerEx_proto = cls->prototypeObject();
    __jsb_engine_extension_AssetsManagerEx_class = cls;
    // Reports any exception left pending by defining the class, so it does not surface in a later,
    // unrelated call.
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

// --- EventAssetsManager ---------------------------------------------------------------

JSB_AUTO_METHOD(js_extension_EventAssetsManagerEx_getAssetsManagerEx, EventAssetsManagerEx, getAssetsManagerEx)
JSB_AUTO_METHOD(js_extension_EventAssetsManagerEx_getDownloadedFiles, EventAssetsManagerEx, getDownloadedFiles)
JSB_AUTO_METHOD(js_extension_EventAssetsManagerEx_getTotalFiles, EventAssetsManagerEx, getTotalFiles)
JSB_AUTO_METHOD(js_extension_EventAssetsManagerEx_getAssetId, EventAssetsManagerEx, getAssetId)
JSB_AUTO_METHOD_PACKED(js_extension_EventAssetsManagerEx_getTotalBytes, EventAssetsManagerEx, getTotalBytes,
                       jsb_pack_double)
JSB_AUTO_METHOD(js_extension_EventAssetsManagerEx_getCURLECode, EventAssetsManagerEx, getCURLECode)
JSB_AUTO_METHOD(js_extension_EventAssetsManagerEx_getMessage, EventAssetsManagerEx, getMessage)
JSB_AUTO_METHOD(js_extension_EventAssetsManagerEx_getCURLMCode, EventAssetsManagerEx, getCURLMCode)
JSB_AUTO_METHOD_PACKED(js_extension_EventAssetsManagerEx_getDownloadedBytes, EventAssetsManagerEx,
                       getDownloadedBytes, jsb_pack_double)
JSB_AUTO_METHOD(js_extension_EventAssetsManagerEx_getPercentByFile, EventAssetsManagerEx, getPercentByFile)
JSB_AUTO_METHOD(js_extension_EventAssetsManagerEx_getEventCode, EventAssetsManagerEx, getEventCode)
JSB_AUTO_METHOD(js_extension_EventAssetsManagerEx_getPercent, EventAssetsManagerEx, getPercent)
JSB_AUTO_METHOD(js_extension_EventAssetsManagerEx_isResuming, EventAssetsManagerEx, isResuming)

static bool js_extension_EventAssetsManagerEx_constructor(se::State& s)
{
    // Missing arguments read as undefined; a missing code then refuses the
    // construction like any other failed conversion.
    const auto& args = s.arguments();
    // A default se::Value, held in a local so that a reference to it stays valid for the reads
    // below.
    const se::Value undefined;
    const se::Value& nameArg = args.size() > 0 ? args[0] : undefined;
    const se::Value& managerArg = args.size() > 1 ? args[1] : undefined;
    const se::Value& codeArg = args.size() > 2 ? args[2] : undefined;
    std::string eventName;
    AssetsManagerEx* manager = nullptr;
    int32_t code = 0;
    // All three conversions run even after one fails, and ok keeps the combined result.
    bool ok = jsb_unpack_string(nameArg, &eventName);
    ok &= jsb_unwrap_native(managerArg, &manager);
    ok &= jsb_unpack_int32(codeArg, &code);
    SE_CHECK_ARGS(ok);
    const int eventCode = code;
    // The manager pointer comes from the script, and the event is built with it and the code.
    auto* cobj = new (std::nothrow) EventAssetsManagerEx(eventName, manager, eventCode);
    if (!cobj)
        return false;
    // As with the other classes, the script object owns this reference and its finalizer drops it.
    s.scriptThis()->bindNative(cobj);
    return true;
}
SE_CONSTRUCTOR(js_extension_EventAssetsManagerEx_constructor, __jsb_engine_extension_EventAssetsManagerEx_class)

static bool js_extension_EventAssetsManagerEx_finalize(se::State& s)
{
    // Events have no script-side state here, so finalizing only drops the reference.
    dropNative<EventAssetsManagerEx>(s);
    return true;
}
SE_FINALIZER(js_extension_EventAssetsManagerEx_finalize)

bool js_register_extension_EventAssetsManagerEx(se::Object* ns)
{
    // Registered without static methods: events are made by the constructor or wrapped from native
    // events in makeEventBridge.
    auto* cls = se::Class::make("EventAssetsManager", ns, nullptr,
                                SE_ENTRY(js_extension_EventAssetsManagerEx_constructor));
    cls->addMethod("getAssetsManagerEx", SE_ENTRY(js_extension_EventAssetsManagerEx_getAssetsManagerEx));
    cls->addMethod("getDownloadedFiles", SE_ENTRY(js_extension_EventAssetsManagerEx_getDownloadedFiles));
    cls->addMethod("getTotalFiles", SE_ENTRY(js_extension_EventAssetsManagerEx_getTotalFiles));
    cls->addMethod("getAssetId", SE_ENTRY(js_extension_EventAssetsManagerEx_getAssetId));
    cls->addMethod("getTotalBytes", SE_ENTRY(js_extension_EventAssetsManagerEx_getTotalBytes));
    cls->addMethod("getCURLECode", SE_ENTRY(js_extension_EventAssetsManagerEx_getCURLECode));
    cls->addMethod("getMessage", SE_ENTRY(js_extension_EventAssetsManagerEx_getMessage));
    cls->addMethod("getCURLMCode", SE_ENTRY(js_extension_EventAssetsManagerEx_getCURLMCode));
    cls->addMethod("getDownloadedBytes", SE_ENTRY(js_extension_EventAssetsManagerEx_getDownloadedBytes));
    cls->addMethod("getPercentByFile", SE_ENTRY(js_extension_EventAssetsManagerEx_getPercentByFile));
    cls->addMethod("getEventCode", SE_ENTRY(js_extension_EventAssetsManagerEx_getEventCode));
    cls->addMethod("getPercent", SE_ENTRY(js_extension_EventAssetsManagerEx_getPercent));
    cls->addMethod("isResuming", SE_ENTRY(js_extension_EventAssetsManagerEx_isResuming));
    cls->setFinalizer(SE_ENTRY(js_extension_EventAssetsManagerEx_finalize));
    cls->publish();
    jsb_class_registry_insert(typeid(EventAssetsManagerEx).name(), cls);
    __jsb_engine_extension_EventAssetsManagerEx_proto = cls->prototypeObject();
    __jsb_engine_extension_EventAssetsManagerEx_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

// --- Manifest --------------------------------------------------------------------------

JSB_AUTO_METHOD(js_extension_Manifest_getManifestRoot, Manifest, getManifestRoot)
JSB_AUTO_METHOD(js_extension_Manifest_setUpdating, Manifest, setUpdating)
JSB_AUTO_METHOD(js_extension_Manifest_getManifestFileUrl, Manifest, getManifestFileUrl)
JSB_AUTO_METHOD(js_extension_Manifest_isVersionLoaded, Manifest, isVersionLoaded)
JSB_AUTO_METHOD(js_extension_Manifest_parseFile, Manifest, parseFile)
JSB_AUTO_METHOD(js_extension_Manifest_isLoaded, Manifest, isLoaded)
JSB_AUTO_METHOD(js_extension_Manifest_getPackageUrl, Manifest, getPackageUrl)
JSB_AUTO_METHOD(js_extension_Manifest_isUpdating, Manifest, isUpdating)
JSB_AUTO_METHOD(js_extension_Manifest_getVersion, Manifest, getVersion)
JSB_AUTO_METHOD(js_extension_Manifest_parseJSONString, Manifest, parseJSONString)
JSB_AUTO_METHOD(js_extension_Manifest_getVersionFileUrl, Manifest, getVersionFileUrl)
JSB_AUTO_METHOD(js_extension_Manifest_getSearchPaths, Manifest, getSearchPaths)

static bool js_extension_Manifest_constructor(se::State& s)
{
    // Zero arguments give a manifest with an empty URL; one gives a URL; two give the content and
    // its root. Three or more are reported and refused.
    const auto& args = s.arguments();
    Manifest* cobj = nullptr;
    if (args.empty()) {
        cobj = new (std::nothrow) Manifest(std::string());
    } else if (args.size() == 1) {
        std::string manifestUrl;
        jsb_unpack_string(args[0], &manifestUrl);
        cobj = new (std::nothrow) Manifest(manifestUrl);
    } else if (args.size() == 2) {
        std::string content, manifestRoot;
        jsb_unpack_string(args[0], &content);
        jsb_unpack_string(args[1], &manifestRoot);
        cobj = new (std::nothrow) Manifest(content, manifestRoot);
    } else {
        SE_REPORT_WRONG_ARGC_ONLY(args.size());
        return false;
    }
    // Allocation failure ends the constructor with false, and nothing is bound.
    if (!cobj)
        return false;
    s.scriptThis()->bindNative(cobj);
    return true;
}
SE_CONSTRUCTOR(js_extension_Manifest_constructor, __jsb_engine_extension_Manifest_class)

static bool js_extension_Manifest_finalize(se::State& s)
{
    dropNative<Manifest>(s);
    return true;
}
SE_FINALIZER(js_extension_Manifest_finalize)

bool js_register_extension_Manifest(se::Object* ns)
{
    auto* cls = se::Class::make("Manifest", ns, nullptr, SE_ENTRY(js_extension_Manifest_constructor));
    cls->addMethod("getManifestRoot", SE_ENTRY(js_extension_Manifest_getManifestRoot));
    cls->addMethod("setUpdating", SE_ENTRY(js_extension_Manifest_setUpdating));
    cls->addMethod("getManifestFileUrl", SE_ENTRY(js_extension_Manifest_getManifestFileUrl));
    cls->addMethod("isVersionLoaded", SE_ENTRY(js_extension_Manifest_isVersionLoaded));
    cls->addMethod("parseFile", SE_ENTRY(js_extension_Manifest_parseFile));
    cls->addMethod("isLoaded", SE_ENTRY(js_extension_Manifest_isLoaded));
    cls->addMethod("getPackageUrl", SE_ENTRY(js_extension_Manifest_getPackageUrl));
    cls->addMethod("isUpdating", SE_ENTRY(js_extension_Manifest_isUpdating));
    cls->addMethod("getVersion", SE_ENTRY(js_extension_Manifest_getVersion));
    cls->addMethod("parseJSONString", SE_ENTRY(js_extension_Manifest_parseJSONString));
    cls->addMethod("getVersionFileUrl", SE_ENTRY(js_extension_Manifest_getVersionFileUrl));
    cls->addMethod("getSearchPaths", SE_ENTRY(js_extension_Manifest_getSearchPaths));
    cls->setFinalizer(SE_ENTRY(js_extension_Manifest_finalize));
    cls->publish();
    jsb_class_registry_insert(typeid(Manifest).name(), cls);
    __jsb_engine_extension_Manifest_proto = cls->prototypeObject();
    __jsb_engine_extension_Manifest_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

bool register_hotupdate_classes(se::Object* global)
{
    se::Value jsbValue;
    // A missing "jsb" and a "jsb" that is not an object are treated alike: both are replaced by a
    // new plain object.
    if (!global->readProperty("jsb", &jsbValue) || !jsbValue.isObject()) {
        se::Object* made = se::Object::makePlainObject();
        jsbValue.assignObject(made, true);
        // Drops the creation reference, leaving the value and the global's property to keep the
        // new object.
        made->releaseRef();
        global->writeProperty("jsb", jsbValue);
    }
    se::Object* ns = jsbValue.asObject();
    // The three classes are registered in this fixed order. Their results are ignored, so the
    // function returns true whatever they report.
    js_register_extension_AssetsManagerEx(ns);
    js_register_extension_EventAssetsManagerEx(ns);
    js_register_extension_Manifest(ns);
    // Installs the pre-cleanup hook that gives back the managers' roots before the context goes.
    se::ScriptEngine::shared()->addPreCleanupHook(releaseKeptManagers);
    return true;
}

// Reads the running total of bytes reported for managers; it never falls when they are finalized.
size_t jsb_extension_reportedExtraMemory() { return reportedExtraMemory.load(); }
